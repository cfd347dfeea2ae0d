/*
 * Checks field texts byte by byte. countCharacters decodes every UTF-8 sequence in full, taking
 * its length and its smallest allowed value from sequenceShape, and gives up at the first
 * malformed one. isOneLine only looks for byte patterns and does not test whether the text is
 * valid UTF-8.
 */
#include "contacts/utf8_text.h"

namespace contacts {

namespace {

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the sequence that starts with lead, and the smallest code point it may encode.
bool sequenceShape(unsigned char lead, std::size_t& length, char32_t& minimum) {
    if (lead < 0x80) {
        length = 1;
        minimum = 0;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        minimum = 0x10000;
    } else {
        // A continuation byte (80 to BF) or a byte from F8 up cannot start a sequence.
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::size_t> countCharacters(std::string_view text) {
    std::size_t characters = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 0;
        char32_t minimum = 0;
        if (!sequenceShape(lead, length, minimum) || at + length > text.size()) {
            return std::nullopt;
        }
        // The shift leaves the lead's payload bits: 1F, 0F or 07 for lengths 2, 3 and 4. E4 BD A0
        // gives 4, then 0x13D, then 0x4F60, one character.
        char32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[at + k]);
            if (!isContinuation(byte)) {
                return std::nullopt;
            }
            codePoint = (codePoint << 6) | (byte & 0x3F);
        }
        const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
        // The bytes C0 80 decode to 0, below the minimum 0x80 of two-byte sequences, and so fail
        // as overlong.
        if (codePoint < minimum || surrogate || codePoint > 0x10FFFF) {
            return std::nullopt;
        }
        at += length;
        ++characters;
    }
    return characters;
}

bool isOneLine(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 && byte != '\t') {
            return false;
        }
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
        if (byte == 0xE2 && at + 2 < text.size() &&
            static_cast<unsigned char>(text[at + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[at + 2]) & 0xFE) == 0xA8) {
            return false;
        }
    }
    return true;
}

}  // namespace contacts
