#include "formats/file_encoding.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>

#include "formats/card_text.h"
#include "formats/charset_decoder.h"

namespace exchange {

namespace {

bool isAsciiLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// UTF-8 sequences of two bytes or more, and the bytes that start no valid sequence.
struct Utf8Count {
    std::size_t sequences = 0, invalid = 0;
    bool cutAtEnd = false;
};

Utf8Count countUtf8(std::string_view bytes) {
    Utf8Count count;
    for (std::size_t k = 0; k < bytes.size();) {
        const Utf8Step step = utf8StepAt(bytes, k);
        if (step.valid && step.bytes > 1) {
            ++count.sequences;
        } else if (step.cutAtEnd) {
            count.cutAtEnd = true;
        } else if (!step.valid) {
            ++count.invalid;
        }
        k += step.bytes;
    }
    return count;
}

// GB18030 in form, with how many of its two-byte characters are GB2312's: its symbols and its
// 6,763 Han characters, the ones names and addresses are written in.
struct Gb18030Count {
    bool valid = true;
    std::size_t characters = 0, common = 0;
};

Gb18030Count countGb18030(std::string_view bytes, bool complete) {
    Gb18030Count count;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (std::size_t k = 0; k < bytes.size();) {
        const unsigned char lead = at(k);
        if (lead < 0x80) {
            ++k;
            continue;
        }
        if (k + 1 >= bytes.size()) {
            count.valid = count.valid && !complete;
            break;
        }
        const unsigned char second = at(k + 1);
        if (lead == 0x80 || lead == 0xFF) {
            count.valid = false;
            break;
        }
        if (second >= 0x30 && second <= 0x39) {
            if (k + 3 >= bytes.size()) {
                count.valid = count.valid && !complete;
                break;
            }
            if (at(k + 2) < 0x81 || at(k + 2) == 0xFF || at(k + 3) < 0x30 || at(k + 3) > 0x39) {
                count.valid = false;
                break;
            }
            k += 4;  // outside the BMP or rare: weighs neither way
            continue;
        }
        if (second < 0x40 || second == 0x7F || second == 0xFF) {
            count.valid = false;
            break;
        }
        ++count.characters;
        const bool gb2312 =
            second >= 0xA1 && ((lead >= 0xA1 && lead <= 0xA9) || (lead >= 0xB0 && lead <= 0xF7));
        count.common += gb2312 ? 1 : 0;
        k += 2;
    }
    return count;
}

// What a byte above 0x7F is in a single-byte Western charset.
enum Kind : char {
    lower = 'l',    // a small letter
    upper = 'u',    // a capital
    opening = 'o',  // an opening quote
    closing = 'c',  // a closing quote, or the apostrophe inside a word
    dash = 'd',     // a dash, an ellipsis or a bullet
    other = '.',    // a symbol
    none = 'x',     // no character
};

// 0x80 … 0xFF, sixteen a row.
constexpr std::string_view windows1252Kinds =
    ".xolod....uouxux"
    "xococddd..lclxlu"
    "...........o...."
    "...........c...."
    "uuuuuuuuuuuuuuuu"
    "uuuuuuu.uuuuuuul"
    "llllllllllllllll"
    "lllllll.llllllll";
constexpr std::string_view macRomanKinds =
    "uuuuuuulllllllll"
    "llllllllllllllll"
    ".....d.l......uu"
    "..............ll"
    ".......ocd.uuuul"
    "ddococ..lu..ocll"
    "..oo.uuuuuuuuuuu"
    ".uuuul..........";
static_assert(windows1252Kinds.size() == 128 && macRomanKinds.size() == 128);

// How well the bytes read in a charset: a letter beside the letters of its word, a capital that
// starts one, a quote or a dash where text puts them; a byte that is no character counts hard
// against it.
long westernScore(std::string_view bytes, std::string_view kinds) {
    long score = 0;
    const auto kindAt = [&](std::size_t k) -> char {
        const auto c = static_cast<unsigned char>(bytes[k]);
        return c < 0x80 ? '\0' : kinds[c - 0x80];
    };
    const auto letterAt = [&](std::size_t k, bool before) {
        if (before ? k == 0 : k + 1 >= bytes.size()) {
            return false;
        }
        const std::size_t at = before ? k - 1 : k + 1;
        const char kind = kindAt(at);
        return isAsciiLetter(static_cast<unsigned char>(bytes[at])) || kind == lower ||
               kind == upper;
    };
    const auto spaceAt = [&](std::size_t k, bool before) {
        if (before ? k == 0 : k + 1 >= bytes.size()) {
            return true;
        }
        const auto c = static_cast<unsigned char>(bytes[before ? k - 1 : k + 1]);
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';' ||
               c == ':' || c == '.';
    };
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const char kind = kindAt(k);
        const bool letterBefore = letterAt(k, true), letterAfter = letterAt(k, false);
        switch (kind) {
            case lower:
                score += letterBefore || letterAfter ? 2 : 0;
                break;
            case upper:
                score += !letterBefore && letterAfter ? 1 : 0;
                break;
            case opening:
                score += spaceAt(k, true) && !spaceAt(k, false) ? 1 : 0;
                break;
            case closing:
                score += letterBefore && letterAfter              ? 2
                         : !spaceAt(k, true) && spaceAt(k, false) ? 1
                                                                  : 0;
                break;
            case dash:
                score += spaceAt(k, true) || spaceAt(k, false) ? 1 : 0;
                break;
            case none:
                score -= 8;
                break;
            default:
                break;
        }
    }
    return score;
}

bool isIndented(std::string_view line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

int hexValue(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : -1;
}

// A quoted-printable value's bytes, written at to (which may be the value itself: never ahead of
// what is read); a soft line break's "=" dropped. Answers how many were written.
std::size_t decodeQuotedPrintable(std::string_view value, char* to) {
    std::size_t written = 0;
    for (std::size_t k = 0; k < value.size(); ++k) {
        if (value[k] == '=' && k + 2 < value.size() && hexValue(value[k + 1]) >= 0 &&
            hexValue(value[k + 2]) >= 0) {
            to[written++] = static_cast<char>(hexValue(value[k + 1]) * 16 + hexValue(value[k + 2]));
            k += 2;
        } else if (!(value[k] == '=' && k + 1 == value.size())) {
            to[written++] = value[k];
        }
    }
    return written;
}

// Whether bytes are text in charset, decoded a piece at a time so that no copy of them is made.
bool readsIn(std::string_view bytes, const std::string& charset) {
    CharsetDecoder decoder;
    if (!decoder.open(charset.c_str())) {
        return false;
    }
    constexpr std::size_t piece = 1 << 14;
    std::string out;
    for (std::size_t k = 0; k < bytes.size(); k += piece) {
        out.clear();
        if (!decoder.decode(bytes.substr(k, piece), out)) {
            return false;
        }
    }
    return decoder.finished();
}

}  // namespace

std::string shownCharsetName(std::string_view charset) {
    if (charset == "CP1252") {
        return "windows-1252";
    }
    if (charset == "MACINTOSH") {
        return "Mac Roman";
    }
    if (charset == "CP950") {
        return "Big5";
    }
    if (charset == "CP932") {
        return "Shift_JIS";
    }
    return std::string(charset);
}

std::string charsetOfLabel(std::string_view label) {
    std::string name = lowerAscii(trimmed(label));
    std::erase(name, '_');
    std::erase(name, '-');
    std::erase(name, ' ');
    if (name == "utf8" || name == "ascii" || name == "usascii") {
        return "UTF-8";
    }
    if (name == "utf16le" || name == "utf16be") {
        return name == "utf16le" ? "UTF-16LE" : "UTF-16BE";
    }
    if (name == "gb18030" || name == "gbk" || name == "gb2312" || name == "cp936" ||
        name == "euccn" || name == "xgbk") {
        return "GB18030";
    }
    if (name == "windows1252" || name == "cp1252" || name == "latin1" || name == "iso88591" ||
        name == "xansi") {
        return "CP1252";
    }
    if (name == "macroman" || name == "macintosh" || name == "mac" || name == "xmacroman") {
        return "MACINTOSH";
    }
    if (name == "big5" || name == "cp950" || name == "xxbig5") {
        return "CP950";
    }
    if (name == "shiftjis" || name == "sjis" || name == "xsjis" || name == "cp932" ||
        name == "mskanji") {
        return "CP932";
    }
    return {};
}

std::string utf16ByNulBytes(std::string_view start) {
    const std::size_t pairs = std::min<std::size_t>(start.size(), 1024) / 2;
    std::size_t evenNuls = 0, oddNuls = 0;
    for (std::size_t k = 0; k < pairs; ++k) {
        evenNuls += start[2 * k] == '\0' ? 1 : 0;
        oddNuls += start[2 * k + 1] == '\0' ? 1 : 0;
    }
    // Text of these formats is mostly ASCII: half of each such pair is NUL, always the same half.
    const std::size_t nuls = evenNuls + oddNuls;
    if (pairs < 2 || nuls * 4 < pairs || std::min(evenNuls, oddNuls) * 20 > nuls) {
        return {};
    }
    return oddNuls > evenNuls ? "UTF-16LE" : "UTF-16BE";
}

bool isWorkbook(std::string_view start) {
    return start.starts_with("PK\x03\x04") || start.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
}

FileEncoding encodingOfBytes(std::string_view sample, bool complete) {
    const Utf8Count utf8 = countUtf8(sample);
    if (utf8.invalid == 0 && (complete ? !utf8.cutAtEnd : true)) {
        return {"UTF-8", EncodingBasis::bytes};
    }
    const Gb18030Count gb = countGb18030(sample, complete);
    if (gb.valid && gb.characters > 0 && gb.common * 4 >= gb.characters * 3) {
        return {"GB18030", EncodingBasis::guessed};
    }
    if (utf8.sequences > 0 && utf8.sequences >= utf8.invalid) {
        // UTF-8 with a few bytes that are not: those become U+FFFD and are listed.
        return {"UTF-8", EncodingBasis::bytes};
    }
    const bool mac = westernScore(sample, macRomanKinds) > westernScore(sample, windows1252Kinds);
    return {mac ? "MACINTOSH" : "CP1252", EncodingBasis::guessed};
}

FileEncoding encodingOfVCard(std::span<char> start, bool complete) {
    // The values without a label are gathered at the front of start itself, never past what has
    // been read: the sample costs no memory of its own.
    char* const data = start.data();
    std::size_t written = 0;
    const auto put = [&](std::string_view bytes) {
        std::memmove(data + written, bytes.data(), bytes.size());
        written += bytes.size();
    };
    std::set<std::string> declared;
    bool labelled = false, quotedPrintable = false, softBreak = false;
    for (std::size_t from = 0; from < start.size();) {
        const std::string_view rest(data + from, start.size() - from);
        const std::size_t length = std::min(rest.find_first_of("\r\n"), rest.size());
        const std::string_view line = rest.substr(0, length);
        const bool lineBreak = length < rest.size();
        from += length + 1;
        const bool continued = isIndented(line) || softBreak;
        if (!continued) {
            const std::size_t colon = line.find(':');
            const std::string head = upperAscii(line.substr(0, colon));
            const std::size_t at = head.find("CHARSET=");
            labelled = false;
            if (at != std::string::npos) {
                const std::size_t valueEnd = head.find_first_of(";:", at);
                const std::string label = trimmed(std::string_view(head).substr(
                    at + 8, valueEnd == std::string::npos ? std::string::npos : valueEnd - at - 8));
                // A label no charset answers to ("ANSI": the writer's code page) is the file's.
                const std::string charset = charsetOfLabel(label);
                labelled = !charset.empty() || CharsetDecoder().open(label.c_str());
                if (labelled) {
                    declared.insert(charset.empty() ? label : charset);
                }
            }
            quotedPrintable = head.find("QUOTED-PRINTABLE") != std::string::npos;
        }
        const bool softBreakNext = quotedPrintable && line.ends_with('=');
        if (labelled) {
            // Its bytes are its label's.
        } else if (quotedPrintable) {
            const std::size_t colon = continued ? std::string_view::npos : line.find(':');
            written += decodeQuotedPrintable(
                line.substr(colon == std::string_view::npos ? 0 : colon + 1), data + written);
        } else {
            put(line.substr(continued && isIndented(line) ? 1 : 0));
        }
        softBreak = softBreakNext;
        if (lineBreak) {
            data[written++] = '\n';
        }
    }
    const std::string_view undeclared(data, written);
    // One label for the whole file, whose other values read in it too.
    if (declared.size() == 1) {
        const std::string& charset = *declared.begin();
        if (charset == "UTF-8" ? countUtf8(undeclared).invalid == 0
                               : readsIn(undeclared, charset)) {
            return {charset, EncodingBasis::declared};
        }
    }
    return encodingOfBytes(undeclared, complete);
}

}  // namespace exchange
