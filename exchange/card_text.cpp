/*
 * Flattens, joins, quotes and case-folds the texts of cards, and converts their bytes to UTF-8.
 * The Han tests walk a text by code points through one lenient decoder, and joinName uses them to
 * choose the order of a name. Strict validity is settled apart from that, by isUtf8 or by a
 * CharsetDecoder made for the one call.
 */
#include "exchange/card_text.h"


#include "contacts/utf8_text.h"
#include "exchange/charset_decoder.h"

namespace exchange {

namespace {

// The code point starting at text[k] and its length; invalid bytes count as one.
char32_t codePointAt(std::string_view text, std::size_t k, std::size_t& length) {
    // A stray continuation byte, or a sequence running past the end, yields the raw byte with
    // length 1, so the callers' loops always advance and nothing beyond the text is read.
    const auto lead = static_cast<unsigned char>(text[k]);
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead < 0x80 || lead < 0xC0 || k + length > text.size()) {
        length = 1;
        return lead;
    }
    // For 中 (E4 B8 AD) the length is 3 and the mask 0x0F, and the value grows from 4 to 0x138 to
    // 0x4E2D.
    char32_t value = lead & (0x3F >> (length - 1));
    for (std::size_t n = 1; n < length; ++n) {
        value = (value << 6) | (static_cast<unsigned char>(text[k + n]) & 0x3F);
    }
    return value;
}

bool isHanCodePoint(char32_t c) {
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF);
}

}  // namespace

std::string oneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        const auto byte = static_cast<unsigned char>(text[k]);
        // The pair is consumed together, or CR LF would give two spaces.
        if (byte == '\r' && k + 1 < text.size() && text[k + 1] == '\n') {
            ++k;
            line += ' ';
        } else if (byte < 0x20 && byte != '\t') {
            line += ' ';
        } else if (text.substr(k, 3) == "\u2028" || text.substr(k, 3) == "\u2029") {
            // Either separator is three bytes in UTF-8; the loop's own step passes the third.
            k += 2;
            line += ' ';
        } else {
            line += text[k];
        }
    }
    return line;
}

bool hasHan(std::string_view text) {
    for (std::size_t k = 0, length = 0; k < text.size(); k += length) {
        if (isHanCodePoint(codePointAt(text, k, length))) {
            return true;
        }
    }
    return false;
}

bool isAllHan(std::string_view text) {
    for (std::size_t k = 0, length = 0; k < text.size(); k += length) {
        if (!isHanCodePoint(codePointAt(text, k, length))) {
            return false;
        }
    }
    // The loop finds no fault with an empty text, so that case is answered here.
    return !text.empty();
}

std::string joinName(std::string_view given, std::string_view family) {
    if (given.empty() || family.empty()) {
        return std::string(given.empty() ? family : given);
    }
    // 明 and 王 give 王明, while Ming and 王 give "Ming 王".
    if (isAllHan(given) && isAllHan(family)) {
        return std::string(family) + std::string(given);
    }
    return std::string(given) + " " + std::string(family);
}

std::string inShortQuotes(std::string_view text) {
    constexpr std::size_t shown = 40;
    std::size_t characters = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
        // Counted at each character's first byte, so a character is never cut in two.
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80 && characters++ == shown) {
            return inQuotes(std::string(text.substr(0, k)) + "…");
        }
    }
    return inQuotes(text);
}

std::string placeInFile(const std::string& fileName, std::size_t line) {
    return "文件" + inQuotes(fileName) + "第 " + std::to_string(line) + " 行";
}

std::string trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t");
    // With nothing but blanks first is npos, and substr would throw on it.
    return first == std::string_view::npos ? std::string()
                                           : std::string(text.substr(first, last - first + 1));
}

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        // Bytes from 0x80 up are left alone, which keeps UTF-8 sequences intact whatever the
        // locale.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

std::string upperAscii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

bool isUtf8(std::string_view text) {
    return contacts::countCharacters(text).has_value();
}

std::optional<std::string> decodeCharset(std::string_view bytes, std::string_view charset) {
    const std::string label = lowerAscii(charset);
    if (label == "utf-8" || label == "utf8" || label == "us-ascii") {
        // No conversion is needed, only the check; text labelled us-ascii may therefore hold any
        // valid UTF-8.
        return isUtf8(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
    }
    const bool chinese = label == "gb2312" || label == "gbk" || label == "cp936" ||
                         label == "gb18030" || label == "euc-cn" || label == "x-gbk";
    CharsetDecoder decoder;
    // The temporary name lives only until this condition is evaluated, so the pointer must not be
    // used after open returns.
    if (!decoder.open(chinese ? "GB18030" : std::string(charset).c_str())) {
        return std::nullopt;
    }
    std::string out;
    // Not valid, or cut short at the end.
    if (!decoder.decode(bytes, out) || !decoder.finished()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace exchange
