// Text helpers shared by the readers and writers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "contacts/failure_text.h"

namespace exchange {

// A field is one line: CR LF, CR, LF, U+2028 and U+2029 become one space each, and so does every
// other C0 control character but the tab, which the engine keeps as a character of its line.
std::string oneLine(std::string_view text);

// A name from its parts: family then given without a space when both are Han characters, else
// given, one space, family; one part alone when the other is empty.
std::string joinName(std::string_view given, std::string_view family);

// A name taken apart again for N, as family and given name: a Chinese name by its family name,
// one character or a compound one (欧阳, 司马 …) kept whole; any other by its last word.
struct NameParts {
    std::string family;
    std::string given;
};
NameParts splitName(std::string_view name);

// A tel: URI as the number a person dials: tel:+1-555-0100;ext=42 as +1-555-0100 ext. 42; its
// other parameters (phone-context, isub) are no part of what is shown.
std::string telephoneOfUri(std::string_view uri);

// True when text holds a Han character (CJK ideographs, their extensions and compatibility forms).
bool hasHan(std::string_view text);
bool isAllHan(std::string_view text);

// The path or name in the quotes the program uses.
using contacts::inQuotes;

// A value or line in those quotes, cut to its first 40 characters and "…" when longer: a
// refusal must not repeat a value of megabytes.
std::string inShortQuotes(std::string_view text);

// Where a card was found, for the person: 文件“…”第 N 行.
std::string placeInFile(const std::string& fileName, std::size_t line);
// The same for many lines of one file, its name quoted once.
class PlacesInFile {
  public:
    explicit PlacesInFile(const std::string& fileName)
        : start_("文件" + inQuotes(fileName) + "第 ") {}
    std::string operator()(std::size_t line) const { return start_ + std::to_string(line) + " 行"; }

  private:
    std::string start_;
};

// Without the spaces and tabs at either end.
std::string trimmed(std::string_view text);
// Without white space at either end: also line breaks, no-break and ideographic spaces, as other
// programs leave them around values.
std::string trimmedSpace(std::string_view text);
std::string_view trimmedSpaceView(std::string_view text);

// ASCII-only case folding, for property names, parameters and headers.
std::string lowerAscii(std::string_view text);
std::string upperAscii(std::string_view text);

// Converts bytes in the named charset to UTF-8, strictly: nothing when a byte sequence is not
// valid in it or is cut short. "GB2312", "GBK" and "CP936" are decoded as GB18030, their
// superset, since phones write GBK-only characters under those labels; Shift_JIS and Big5 as the
// Windows code pages that extend them; "ANSI", which names no charset, and labels unknown here
// as decodeGuessed.
std::optional<std::string> decodeCharset(std::string_view bytes, std::string_view charset);

// Bytes of no known charset: UTF-8 when they are, else GB18030 when they read as Chinese, else
// windows-1252.
std::optional<std::string> decodeGuessed(std::string_view bytes);

// True when bytes are GB18030 and read as Chinese rather than as Western single-byte text: most
// of their two-byte characters have a second byte above 0x7F, where a Western letter after an
// accented one (M\xFCller) gives an ASCII second byte.
bool looksLikeChinese(std::string_view bytes);
// The same, gathered over the lines of a file.
struct ChineseEvidence {
    bool valid = true;  // every sequence is GB18030 in form
    std::size_t highSecond = 0, asciiSecond = 0;
    void add(std::string_view bytes);
    bool chinese() const { return valid && highSecond > asciiSecond; }
};
// True when bytes are windows-1252 text: none of the five bytes it leaves undefined.
bool isWindows1252(std::string_view bytes);

bool isUtf8(std::string_view text);

// The UTF-8 sequence that starts at bytes[k] (k < bytes.size()): how many bytes it takes, whether
// it is whole and valid, and whether an invalid one was only cut short by the end of bytes. An
// invalid sequence takes the bytes up to the first that shows it so, for one U+FFFD to stand for.
struct Utf8Step {
    std::size_t bytes = 1;
    bool valid = true;
    bool cutAtEnd = false;
};
inline Utf8Step utf8StepAt(std::string_view bytes, std::size_t k) {
    const auto lead = static_cast<unsigned char>(bytes[k]);
    if (lead < 0x80) {
        return {};
    }
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    std::size_t n = 1;
    for (; length != 0 && n < length && k + n < bytes.size(); ++n) {
        const auto next = static_cast<unsigned char>(bytes[k + n]);
        // The second byte's range rules out overlong forms, surrogates and past U+10FFFF.
        const unsigned char low = n == 1 && lead == 0xE0   ? 0xA0
                                  : n == 1 && lead == 0xF0 ? 0x90
                                                           : 0x80;
        const unsigned char high = n == 1 && lead == 0xED   ? 0x9F
                                   : n == 1 && lead == 0xF4 ? 0x8F
                                                            : 0xBF;
        if (next < low || next > high) {
            break;
        }
    }
    const bool valid = length != 0 && n == length;
    return {n, valid, !valid && length != 0 && k + n == bytes.size()};
}

}  // namespace exchange
