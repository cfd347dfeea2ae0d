/*
 * Finds a card's UID by scanning its text, without parsing the card as a whole. cardUid takes one
 * unfolded line at a time, reduces what precedes the colon to the bare property name, and stops at
 * the first UID. The position at is shared with unfoldedLine, which moves it past each line it
 * returns.
 */
#include "matching/card_uid.h"

namespace matching {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t k = 0; k < a.size(); ++k) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[k]) != lower(b[k])) {
            return false;
        }
    }
    return true;
}

// One logical line from at: continuation lines (a break then a space or tab) joined.
std::string unfoldedLine(std::string_view text, std::size_t& at) {
    std::string line;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        std::string_view piece =
            text.substr(at, end == std::string_view::npos ? text.npos : end - at);
        // Lines may end in CR LF or in LF alone.
        if (piece.ends_with('\r')) {
            piece.remove_suffix(1);
        }
        line += piece;
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (at >= text.size() || (text[at] != ' ' && text[at] != '\t')) {
            break;
        }
        ++at;  // the fold's own white space
    }
    return line;
}

std::string unescaped(std::string_view value) {
    std::string text;
    for (std::size_t k = 0; k < value.size(); ++k) {
        // A backslash that ends the value has nothing to escape and is kept.
        if (value[k] == '\\' && k + 1 < value.size()) {
            const char next = value[++k];
            text += next == 'n' || next == 'N' ? '\n' : next;
        } else {
            text += value[k];
        }
    }
    return text;
}

}  // namespace

std::string cardUid(std::string_view vcard) {
    for (std::size_t at = 0; at < vcard.size();) {
        const std::string line = unfoldedLine(vcard, at);
        const std::size_t colon = line.find(':');
        // Blank lines end up here; at has already moved on, so the loop still advances.
        if (colon == std::string::npos) {
            continue;
        }
        std::string_view name = std::string_view(line).substr(0, colon);
        // Parameters go before the group, as a dot may also stand in a parameter:
        // "item1.UID;X=a.b" becomes "item1.UID", then "UID".
        name = name.substr(0, name.find(';'));
        if (const std::size_t dot = name.find('.'); dot != std::string_view::npos) {
            name.remove_prefix(dot + 1);
        }
        if (equalsIgnoringCase(name, "UID")) {
            return unescaped(std::string_view(line).substr(colon + 1));
        }
    }
    return {};
}

}  // namespace matching
