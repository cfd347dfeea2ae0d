/*
 * Turns the bytes and values of contact data into one-line UTF-8 text, and takes names and
 * telephone URIs apart for display. The Han tests walk text through codePointAt and decide how
 * joinName and splitName treat a name. For charsets, decodeCharset sends a known label to
 * CharsetDecoder, and an empty or unanswered one to decodeGuessed, which tests the bytes
 * themselves and calls decodeCharset again with a definite name. The functions share no state;
 * only ChineseEvidence gathers counts, from one add to the next.
 */
#include "formats/card_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "contacts/utf8_text.h"
#include "formats/charset_decoder.h"

namespace exchange {

namespace {

// The code point starting at text[k] and its length; invalid bytes count as one.
char32_t codePointAt(std::string_view text, std::size_t k, std::size_t& length) {
    const auto lead = static_cast<unsigned char>(text[k]);
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A stray continuation byte, or a sequence that would run past the end, is taken as one byte.
    // The length is thus at least 1, which the callers' loops need to move on, and no byte outside
    // text is read.
    if (lead < 0x80 || lead < 0xC0 || k + length > text.size()) {
        length = 1;
        return lead;
    }
    // The mask drops the length bits of the lead byte, then each further byte adds six bits. For 李
    // (E6 9D 8E) the value goes 0x6, 0x19D, 0x674E.
    char32_t value = lead & (0x3F >> (length - 1));
    for (std::size_t n = 1; n < length; ++n) {
        value = (value << 6) | (static_cast<unsigned char>(text[k + n]) & 0x3F);
    }
    return value;
}

bool isHanCodePoint(char32_t c) {
    // Kana, hangul and CJK punctuation lie outside these ranges, so a name with kana in it is not
    // all Han and joinName puts a space between its parts.
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF);
}

}  // namespace

std::string oneLine(std::string_view text) {
    // Most texts are one line already: copied whole.
    const auto needsChange = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // 0xE2 starts U+2028 and U+2029 but also much ordinary punctuation, so a hit only sends
        // the text to the slower loop, which looks at all three bytes.
        return (byte < 0x20 && byte != '\t') || byte == 0xE2;
    };
    const auto first = std::find_if(text.begin(), text.end(), needsChange);
    std::string line(text.begin(), first);
    if (first == text.end()) {
        return line;
    }
    line.reserve(text.size());
    // The part before the first hit is already copied, so its length is also the index to go on
    // from.
    for (std::size_t k = line.size(); k < text.size(); ++k) {
        const auto byte = static_cast<unsigned char>(text[k]);
        // The pair is tested before the single control characters, otherwise CR LF would give two
        // spaces instead of one.
        if (byte == '\r' && k + 1 < text.size() && text[k + 1] == '\n') {
            ++k;
            line += ' ';
        } else if (byte < 0x20 && byte != '\t') {
            line += ' ';
        } else if (byte == 0xE2 &&
                   (text.substr(k, 3) == "\u2028" || text.substr(k, 3) == "\u2029")) {
            // Two bytes are skipped here and the loop's own step passes the third.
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
    // The loop finds no fault in an empty text, so it is ruled out here; splitName reads the first
    // character on the strength of this answer.
    return !text.empty();
}

std::string joinName(std::string_view given, std::string_view family) {
    // With both parts empty this gives the empty family name, so no lone space comes out.
    if (given.empty() || family.empty()) {
        return std::string(given.empty() ? family : given);
    }
    if (isAllHan(given) && isAllHan(family)) {
        return std::string(family) + std::string(given);
    }
    return std::string(given) + " " + std::string(family);
}

namespace {

// The compound family names met in practice, longest first would not matter: all are two
// characters.
constexpr std::string_view compoundFamilyNames[] = {
    "欧阳", "司马", "上官", "诸葛", "东方", "皇甫", "尉迟", "公孙", "慕容", "长孙", "宇文",
    "司徒", "司空", "夏侯", "令狐", "轩辕", "端木", "独孤", "南宫", "西门", "百里", "呼延",
    "万俟", "闻人", "澹台", "公羊", "太史", "申屠", "钟离", "赫连", "拓跋", "濮阳", "淳于",
    "单于", "东郭", "左丘", "公冶", "宗政", "鲜于", "闾丘", "第五", "羊舌", "巫马", "漆雕",
};

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t k = 0, length = 0; k < text.size(); k += length) {
        codePointAt(text, k, length);
        ++count;
    }
    return count;
}

}  // namespace

NameParts splitName(std::string_view name) {
    const std::string whole = trimmedSpace(name);
    // The views below point into whole, which must stay alive and unchanged until the parts are
    // copied out.
    const std::string_view text = whole;
    // "Smith, John": the family name first, as a list sorts it.
    if (const std::size_t comma = text.find(','); comma != std::string_view::npos) {
        // Only the first comma divides the name: "Smith, John, Jr." gives the family name Smith
        // and the given name "John, Jr.".
        return {trimmedSpace(text.substr(0, comma)), trimmedSpace(text.substr(comma + 1))};
    }
    const std::size_t space = text.find_first_of(" \t");
    if (space != std::string_view::npos && isAllHan(text.substr(0, space))) {
        // 李 雷: the family name written apart.
        const std::string given = trimmedSpace(text.substr(space));
        // When the rest is not purely Han, as in a Chinese name followed by Latin letters, the
        // name falls through to the last-word rule below.
        if (isAllHan(given)) {
            return {std::string(text.substr(0, space)), given};
        }
    }
    if (isAllHan(text)) {
        std::size_t length = 0;
        codePointAt(text, 0, length);
        // A two-character name is split after its first character even when it spells a compound:
        // 司马 gives 司 and 马, while 司马光 gives 司马 and 光. Lengths are in bytes, so a compound's own
        // size is where the given name starts.
        if (characterCount(text) > 2) {
            for (const std::string_view compound : compoundFamilyNames) {
                if (text.starts_with(compound)) {
                    length = compound.size();
                }
            }
        }
        return {std::string(text.substr(0, length)), std::string(text.substr(length))};
    }
    const std::size_t last = text.find_last_of(" \t");
    if (last == std::string_view::npos) {
        // A single word counts as the family name; joinName gives it back unchanged because the
        // given name is empty.
        return {whole, ""};
    }
    // "Mary Ann Smith" gives Smith and "Mary Ann". The text was trimmed first, so the last word is
    // not empty.
    return {std::string(text.substr(last + 1)), trimmedSpace(text.substr(0, last))};
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Setting bit 0x20 turns A to F into a to f, so one range test serves both cases.
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        // A percent sign without two hex digits after it leaves high or low at -1 and is copied as
        // it stands: "%2B1" becomes "+1", "5%" stays "5%".
        const int high = text[k] == '%' && k + 2 < text.size() ? hexDigit(text[k + 1]) : -1;
        const int low = high >= 0 ? hexDigit(text[k + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            k += 2;
        } else {
            out += text[k];
        }
    }
    return out;
}

}  // namespace

std::string telephoneOfUri(std::string_view uri) {
    // The caller must have checked for the four-character scheme, as it is removed here without a
    // look.
    uri.remove_prefix(4);  // tel:
    const std::size_t semicolon = uri.find(';');
    std::string number = percentDecoded(uri.substr(0, semicolon));
    // Each round takes the parameter between one semicolon and the next; the last one has no next
    // semicolon and runs to the end.
    for (std::size_t at = semicolon; at != std::string_view::npos;) {
        const std::size_t next = uri.find(';', at + 1);
        const std::string_view parameter =
            uri.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
        if (lowerAscii(parameter.substr(0, 4)) == "ext=") {
            number += " ext. " + percentDecoded(parameter.substr(4));
        }
        at = next;
    }
    return number;
}

std::string inShortQuotes(std::string_view text) {
    constexpr std::size_t shown = 40;
    std::size_t characters = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
        // Counted at each character's first byte, so a character is never cut in two.
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80 && characters++ == shown) {
            // Reached only at the 41st character's first byte, so a text of exactly 40 characters
            // is shown whole and without the ellipsis.
            return inQuotes(std::string(text.substr(0, k)) + "…");
        }
    }
    return inQuotes(text);
}

std::string placeInFile(const std::string& fileName, std::size_t line) {
    return "文件" + inQuotes(fileName) + "第 " + std::to_string(line) + " 行";
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

namespace {

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The length of the no-break, ideographic or zero-width no-break space text starts (front) or
// ends with, else 0.
std::size_t wideSpaceAt(std::string_view text, bool front) {
    constexpr std::string_view wide[] = {"\u00A0", "\u3000", "\uFEFF"};
    for (const std::string_view space : wide) {
        if (front ? text.starts_with(space) : text.ends_with(space)) {
            return space.size();
        }
    }
    return 0;
}

}  // namespace

std::string_view trimmedSpaceView(std::string_view text) {
    while (!text.empty()) {
        const auto first = static_cast<unsigned char>(text.front());
        // These are the first bytes of the three wide spaces in UTF-8 (C2 A0, E3 80 80, EF BB BF);
        // the test spares most characters the string comparisons.
        const bool mayBeWide = first == 0xC2 || first == 0xE3 || first == 0xEF;
        const std::size_t wide = mayBeWide ? wideSpaceAt(text, true) : 0;
        if (!isAsciiSpace(text.front()) && wide == 0) {
            break;
        }
        text.remove_prefix(wide > 0 ? wide : 1);
    }
    while (!text.empty()) {
        const auto last = static_cast<unsigned char>(text.back());
        // Other characters can end in these bytes too, so wideSpaceAt still compares the full
        // sequence before anything is removed.
        const bool mayBeWide = last == 0xA0 || last == 0x80 || last == 0xBF;
        const std::size_t wide = mayBeWide ? wideSpaceAt(text, false) : 0;
        if (!isAsciiSpace(text.back()) && wide == 0) {
            break;
        }
        text.remove_suffix(wide > 0 ? wide : 1);
    }
    return text;
}

std::string trimmedSpace(std::string_view text) {
    return std::string(trimmedSpaceView(text));
}

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        // Bytes above 0x7F are left alone, so UTF-8 text passes through intact whatever the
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
    // Asked of every value read: ASCII skipped eight bytes at a time, no code point built.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t k = 0;
    while (k < size) {
        if (k + 8 <= size) {
            std::uint64_t word;
            // Copied with memcpy because bytes + k need not be aligned for a 64-bit read.
            std::memcpy(&word, bytes + k, sizeof word);
            // An ASCII byte has its top bit clear, so a zero result means all eight bytes are
            // ASCII.
            if ((word & 0x8080808080808080ULL) == 0) {
                k += 8;
                continue;
            }
        }
        const Utf8Step step = utf8StepAt(text, k);
        if (!step.valid) {
            return false;
        }
        k += step.bytes;
    }
    return true;
}

void ChineseEvidence::add(std::string_view bytes) {
    // Once valid turns false it stays so, and later calls add nothing. A character split between
    // two calls counts as broken, so each call must be given whole characters.
    for (std::size_t k = 0; valid && k < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[k]);
        if (lead < 0x80) {
            ++k;
            continue;
        }
        if (lead == 0x80 || lead == 0xFF || k + 1 >= bytes.size()) {
            valid = false;
            return;
        }
        const auto second = static_cast<unsigned char>(bytes[k + 1]);
        if (second >= 0x30 && second <= 0x39) {  // four bytes
            // With fewer than four bytes left, third becomes 0, which fails the test below before
            // bytes[k + 3] is read.
            const auto third = k + 3 < bytes.size() ? static_cast<unsigned char>(bytes[k + 2]) : 0;
            valid = third >= 0x81 && third != 0xFF && bytes[k + 3] >= 0x30 && bytes[k + 3] <= 0x39;
            k += 4;
            continue;
        }
        if (second < 0x40 || second == 0x7F || second == 0xFF) {
            valid = false;
            return;
        }
        // Four-byte characters add to neither count. "M\xFCller" pairs FC with the letter l and
        // adds to asciiSecond; "\xC4\xE3\xBA\xC3" (你好) adds two to highSecond.
        ++(second >= 0x80 ? highSecond : asciiSecond);
        k += 2;
    }
}

bool looksLikeChinese(std::string_view bytes) {
    ChineseEvidence evidence;
    evidence.add(bytes);
    return evidence.chinese();
}

bool isWindows1252(std::string_view bytes) {
    return bytes.find_first_of(std::string_view("\x81\x8D\x8F\x90\x9D", 5)) ==
           std::string_view::npos;
}

std::optional<std::string> decodeGuessed(std::string_view bytes) {
    // UTF-8 is tried first because its form is strict: text in another charset seldom passes by
    // chance, while UTF-8 bytes could well pass for GB18030.
    if (isUtf8(bytes)) {
        return std::string(bytes);
    }
    if (looksLikeChinese(bytes)) {
        // The form alone is not proof: the decoded text must also hold a Han character, else the
        // bytes go on to the choice below.
        if (auto text = decodeCharset(bytes, "GB18030"); text && hasHan(*text)) {
            return text;
        }
    }
    // "M\xFCller" is not UTF-8 and does not read as Chinese, so it ends here as CP1252 and gives
    // Müller.
    return isWindows1252(bytes) ? decodeCharset(bytes, "CP1252") : decodeCharset(bytes, "GB18030");
}

std::optional<std::string> decodeCharset(std::string_view bytes, std::string_view charset) {
    const std::string label = lowerAscii(trimmed(charset));
    if (label == "utf-8" || label == "utf8" || label == "us-ascii" || label == "ascii") {
        // Both labels return the bytes unchanged, so UTF-8 text under an ASCII label is accepted
        // as well.
        return isUtf8(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
    }
    if (label == "ansi" || label == "default" || label.empty()) {
        return decodeGuessed(bytes);
    }
    const bool chinese = label == "gb2312" || label == "gbk" || label == "cp936" ||
                         label == "gb18030" || label == "euc-cn" || label == "x-gbk";
    const bool japanese = label == "shift_jis" || label == "shift-jis" || label == "sjis" ||
                          label == "x-sjis" || label == "ms_kanji";
    const bool big5 = label == "big5" || label == "big-5" || label == "x-x-big5";
    const bool western = label == "windows-1252" || label == "cp1252" || label == "x-ansi";
    // A label outside the lists goes to the decoder in its own spelling, only trimmed; the
    // lower-case form serves the comparisons alone.
    const std::string name = chinese    ? "GB18030"
                             : japanese ? "CP932"
                             : big5     ? "CP950"
                             : western  ? "CP1252"
                                        : std::string(trimmed(charset));
    CharsetDecoder decoder;
    if (!decoder.open(name.c_str())) {
        return decodeGuessed(bytes);  // a label no charset here answers to: the bytes tell
    }
    std::string out;
    // Not valid, or cut short at the end.
    if (!decoder.decode(bytes, out) || !decoder.finished()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace exchange
