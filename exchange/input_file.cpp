#include "exchange/input_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "exchange/card_text.h"

namespace exchange {

namespace {

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string firstLine(const std::string& text) {
    const std::size_t end = text.find_first_of("\r\n");
    std::string line = text.substr(0, end);
    const std::size_t first = line.find_first_not_of(" \t");
    const std::size_t last = line.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

}  // namespace

InputFile readInputFile(const std::string& path) {
    InputFile input;
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        input.error = "无法读取文件" + inQuotes(path) + "（" + std::strerror(errno) + "）。";
        return input;
    }
    std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) {
        input.error = "无法读取文件" + inQuotes(path) + "。";
        return input;
    }
    if (startsWith(bytes, "\xEF\xBB\xBF")) {
        bytes.erase(0, 3);
    } else if (startsWith(bytes, "\xFF\xFE") || startsWith(bytes, "\xFE\xFF")) {
        const auto text = decodeCharset(std::string_view(bytes).substr(2),
                                        bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE");
        if (!text) {
            input.error = "文件" + inQuotes(path) + "不是有效的 UTF-16 文本。";
            return input;
        }
        bytes = *text;
        input.utf16 = true;
    }
    if (firstLine(bytes).empty() && bytes.find_first_not_of(" \t\r\n") == std::string::npos) {
        input.error = "文件" + inQuotes(path) + "是空的，没有联系人。";
        return input;
    }
    if (lowerAscii(firstLine(bytes)) == "begin:vcard") {
        input.format = InputFormat::vcard;
        input.text = std::move(bytes);
        return input;
    }
    input.format = InputFormat::csv;
    if (isUtf8(bytes)) {
        input.text = std::move(bytes);
        return input;
    }
    // Without a byte order mark, what is not UTF-8 is what a spreadsheet writes on a Chinese
    // system.
    const auto text = decodeCharset(bytes, "GB18030");
    if (!text) {
        input.error =
            "无法识别文件" + inQuotes(path) + "的文字编码（既不是 UTF-8，也不是 GB18030）。";
        return input;
    }
    input.text = *text;
    return input;
}

}  // namespace exchange
