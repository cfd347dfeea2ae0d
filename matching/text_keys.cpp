/*
 * Turns texts and telephone numbers into forms that can be compared. Text is folded only when a
 * quick look at its bytes says folding may change it, and pure ASCII is folded without ICU. Both
 * number functions gather digits, remember a leading plus, and share one step that drops the
 * country code.
 */
#include "matching/text_keys.h"

#include <unicode/unistr.h>

namespace matching {

namespace {

// Whether folding can change the text: an ASCII capital, or a character below U+3000 beyond
// ASCII (Latin, Greek, Cyrillic … have cases; the Han characters and their punctuation do not,
// save the full-width Latin capitals from U+FF21).
bool mayFold(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        // Continuation bytes are 0x80 to 0xBF and match no test here, so the walk can go byte by
        // byte: 李 (E6 9D 8E) passes through as unchanged.
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c < 0xE3)) {
            return true;
        }
        if (c == 0xEF && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0xBC) {
            return true;
        }
        if (c == 0xF0) {
            return true;  // beyond the first plane: let ICU decide
        }
    }
    return false;
}

}  // namespace

std::string foldText(std::string_view text) {
    if (!mayFold(text)) {
        return std::string(text);
    }
    bool ascii = true;
    for (const char c : text) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    std::string folded;
    if (ascii) {
        folded.reserve(text.size());
        for (const char c : text) {
            folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return folded;
    }
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Full folding can change the length (ß becomes ss), so offsets into the text do not hold for
    // the result.
    unicode.foldCase();
    unicode.toUTF8String(folded);
    return folded;
}

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // A sequence cut off at the end gives a shorter last piece. The pieces are views into the
        // text's own bytes and last no longer than they do.
        length = std::min(length, text.size() - at);
        pieces.push_back(text.substr(at, length));
        at += length;
    }
    return pieces;
}

namespace {

// 86 is dropped only after a plus: without one, "8613800138000" stays whole, as those digits may
// be the number's own.
std::string withoutCountryCode(std::string digits, bool plus) {
    if (plus && digits.starts_with("86")) {
        return digits.substr(2);
    }
    if (!plus && digits.starts_with("0086")) {
        return digits.substr(4);
    }
    return digits;
}

}  // namespace

std::string numberDigits(std::string_view number) {
    std::string digits;
    bool plus = false;
    for (const char c : number) {
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c == '+' && digits.empty()) {
            plus = true;
        }
    }
    return withoutCountryCode(std::move(digits), plus);
}

std::string typedDigits(std::string_view typed) {
    std::string digits;
    bool plus = false;
    for (const char c : typed) {
        if (c >= '0' && c <= '9') {
            digits += c;
        } else if (c == '+' && digits.empty() && !plus) {
            plus = true;
        } else if (c != ' ' && c != '-' && c != '.' && c != '(' && c != ')') {
            return {};
        }
    }
    digits = withoutCountryCode(std::move(digits), plus);
    // Counted after the country code is gone: "+86 13" leaves two digits and gives nothing.
    return digits.size() >= 3 ? digits : std::string();
}

}  // namespace matching
