#include "exchange/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "contacts/failure_text.h"
#include "exchange/card_text.h"

namespace exchange {

namespace {

constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";
constexpr std::size_t chunk = 1 << 16;

std::string cannotRead(const std::string& path, int cause) {
    return contacts::systemFailureText("无法读取文件" + inQuotes(path) + "。", cause);
}

}  // namespace

bool InputText::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    file_.reset(fd);
    return true;
}

// More of the file after what is left in the buffer; false at its end or on a failed read.
bool InputText::refill() {
    if (!file_.isOpen() || failed()) {
        return false;
    }
    buffer_.erase(0, position_);
    position_ = 0;
    const std::size_t kept = buffer_.size();
    buffer_.resize(kept + chunk);
    ssize_t n;
    do {
        n = ::read(file_.get(), buffer_.data() + kept, chunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error_ = errno;
    }
    buffer_.resize(kept + static_cast<std::size_t>(n > 0 ? n : 0));
    return n > 0;
}

std::string_view InputText::start(std::size_t count) {
    while (buffer_.size() < count && refill()) {
    }
    return std::string_view(buffer_).substr(0, count);
}

bool InputText::restart(std::size_t offset) {
    lineNumber_ = 0;
    if (!file_.isOpen()) {
        position_ = 0;  // a decoded text has no byte order mark to skip
        return true;
    }
    buffer_.clear();
    position_ = 0;
    if (::lseek(file_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        error_ = errno;
        return false;
    }
    return true;
}

bool InputText::readRest(std::string& bytes) {
    while (refill()) {
    }
    bytes = buffer_.substr(position_);
    buffer_.clear();
    position_ = 0;
    file_.reset();
    return !failed();
}

void InputText::replaceWith(std::string text) {
    buffer_ = std::move(text);
    position_ = 0;
}

bool InputText::nextLine(std::string& line) {
    std::size_t searched = 0;  // how much past position_ holds no line break
    for (;;) {
        const std::size_t end = buffer_.find_first_of("\r\n", position_ + searched);
        if (end == std::string::npos) {
            searched = buffer_.size() - position_;
            if (refill()) {
                continue;
            }
            if (searched == 0) {
                line.clear();
                return false;
            }
            line.assign(buffer_, position_);
            position_ = buffer_.size();
            ++lineNumber_;
            return true;
        }
        const std::size_t length = end - position_;
        if (buffer_[end] == '\r' && end + 1 == buffer_.size()) {
            refill();  // to see whether an LF follows
        }
        const std::size_t at = position_ + length;
        line.assign(buffer_, position_, length);
        position_ = at + (buffer_.compare(at, 2, "\r\n") == 0 ? 2 : 1);
        ++lineNumber_;
        return true;
    }
}

// openInputFile's steps, each false with input.error set when the file cannot be used.
class InputOpening {
  public:
    // The byte order mark: skipped, or a UTF-16 file decoded whole. textStart is where the text
    // starts in the file.
    static bool settleEncoding(InputFile& input, const std::string& path, std::size_t& textStart);
    // The format by the first line; a file of nothing but blanks holds no contacts.
    static bool settleFormat(InputFile& input, const std::string& path, std::size_t textStart);
    // CSV without a byte order mark: UTF-8 when every line is (a line break never falls inside
    // a UTF-8 character), else what a spreadsheet writes on a Chinese system.
    static bool settleCsvCharset(InputFile& input, const std::string& path, std::size_t textStart);
};

bool InputOpening::settleEncoding(InputFile& input, const std::string& path,
                                  std::size_t& textStart) {
    InputText& text = input.text;
    if (!text.open(path)) {
        input.error = cannotRead(path, text.error());
        return false;
    }
    const std::string_view start = text.start(3);
    if (text.failed()) {
        input.error = cannotRead(path, text.error());
        return false;
    }
    textStart = start == utf8Mark ? utf8Mark.size() : 0;
    if (!start.starts_with("\xFF\xFE") && !start.starts_with("\xFE\xFF")) {
        text.skip(textStart);
        return true;
    }
    // A spreadsheet's "Unicode text": decoded whole.
    const bool little = start[0] == '\xFF';
    text.skip(2);
    std::string bytes;
    if (!text.readRest(bytes)) {
        input.error = cannotRead(path, text.error());
        return false;
    }
    const auto decoded = decodeCharset(bytes, little ? "UTF-16LE" : "UTF-16BE");
    if (!decoded) {
        input.error = "文件" + inQuotes(path) + "不是有效的 UTF-16 文本。";
        return false;
    }
    text.replaceWith(*decoded);
    input.utf16 = true;
    textStart = 0;
    return true;
}

bool InputOpening::settleFormat(InputFile& input, const std::string& path, std::size_t textStart) {
    InputText& text = input.text;
    std::string first;
    const bool hasFirst = text.nextLine(first);
    std::string line = first;
    bool blank = trimmed(line).empty();
    while (blank && text.nextLine(line)) {
        blank = trimmed(line).empty();
    }
    if (text.failed() || !text.restart(textStart)) {
        input.error = cannotRead(path, text.error());
        return false;
    }
    if (!hasFirst || blank) {
        input.error = "文件" + inQuotes(path) + "是空的，没有联系人。";
        return false;
    }
    input.format =
        lowerAscii(trimmed(first)) == "begin:vcard" ? InputFormat::vcard : InputFormat::csv;
    return true;
}

bool InputOpening::settleCsvCharset(InputFile& input, const std::string& path,
                                    std::size_t textStart) {
    InputText& text = input.text;
    if (!text.readsAsItGoes()) {
        return true;  // decoded from UTF-16 already
    }
    bool utf8 = true;
    std::string line;
    while (utf8 && text.nextLine(line)) {
        utf8 = isUtf8(line);
    }
    if (text.failed() || !text.restart(textStart)) {
        input.error = cannotRead(path, text.error());
        return false;
    }
    if (utf8) {
        return true;
    }
    std::string bytes;
    if (!text.readRest(bytes)) {
        input.error = cannotRead(path, text.error());
        return false;
    }
    const auto decoded = decodeCharset(bytes, "GB18030");
    if (!decoded) {
        input.error =
            "无法识别文件" + inQuotes(path) + "的文字编码（既不是 UTF-8，也不是 GB18030）。";
        return false;
    }
    text.replaceWith(*decoded);
    return true;
}

InputFile openInputFile(const std::string& path) {
    InputFile input;
    std::size_t textStart = 0;
    if (InputOpening::settleEncoding(input, path, textStart) &&
        InputOpening::settleFormat(input, path, textStart) && input.format == InputFormat::csv) {
        InputOpening::settleCsvCharset(input, path, textStart);
    }
    return input;
}

}  // namespace exchange
