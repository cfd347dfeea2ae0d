/*
 * Joins the lines of an InputText into content lines and takes each apart into name, parameters
 * and raw value. PropertyReader::next reads one line past the property it gives, because only that
 * line shows where the property ends, and keeps it for the next call. Values come out undecoded: a
 * caller undoes the transfer encoding first, then the charset, and the backslash escapes last.
 */
#include "exchange/vcard_property.h"

#include <utility>

#include "exchange/card_text.h"

namespace exchange {

namespace {

bool isQuotedPrintable(std::string_view header) {
    return upperAscii(header).find("QUOTED-PRINTABLE") != std::string::npos;
}

// RFC 6868's caret escapes in parameter values.
std::string caretDecoded(const std::string& text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '^' && k + 1 < text.size()) {
            const char next = text[k + 1];
            if (next == 'n' || next == 'N' || next == '\'' || next == '^') {
                out += next == '^' ? '^' : next == '\'' ? '"' : '\n';
                // The second character is used up, so ^^n gives a caret and an n, not a caret and
                // a line break.
                ++k;
                continue;
            }
        }
        out += text[k];
    }
    return out;
}

void addParameter(VCardProperty& property, const std::string& text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
        const std::string bare = upperAscii(text);
        const char* name = bare == "QUOTED-PRINTABLE" || bare == "BASE64" || bare == "8BIT" ||
                                   bare == "7BIT" || bare == "B"
                               ? "ENCODING"
                               : "TYPE";
        property.parameters.emplace(name, text);
        return;
    }
    std::string value = text.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        // Quotes go before the carets are decoded, so a quotation mark written as ^' at either end
        // of the value stays.
        value = value.substr(1, value.size() - 2);
    }
    property.parameters.emplace(upperAscii(text.substr(0, equals)), caretDecoded(value));
}

// Splits "group.NAME;p=v;…:value" at the first colon outside double quotes.
bool parseLine(const std::string& line, std::size_t number, VCardProperty& property) {
    std::vector<std::string> parts{std::string()};
    bool quoted = false;
    std::size_t k = 0;
    for (; k < line.size(); ++k) {
        const char c = line[k];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && c == ':') {
            break;
        } else if (!quoted && c == ';') {
            parts.emplace_back();
            continue;
        }
        parts.back() += c;
    }
    if (k == line.size()) {
        return false;
    }
    // The caller may pass the same object again, so the parameters of the last property must not
    // stay in it.
    property = VCardProperty{};
    property.line = number;
    // parts starts with one element, so parts[0] exists even for a line that opens with its colon;
    // item1.TEL is named TEL.
    const std::string& name = parts[0];
    property.name =
        upperAscii(name.substr(name.rfind('.') == std::string::npos ? 0 : name.rfind('.') + 1));
    for (std::size_t n = 1; n < parts.size(); ++n) {
        addParameter(property, parts[n]);
    }
    property.value = line.substr(k + 1);
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

bool VCardProperty::hasType(const std::string& type) const {
    const std::string wanted = lowerAscii(type);
    const auto [first, last] = parameters.equal_range("TYPE");
    for (auto it = first; it != last; ++it) {
        // TYPE=home,cell is one entry, split here; a repeated TYPE is several entries, covered by
        // the range.
        for (const std::string& one : components(it->second, ',')) {
            if (lowerAscii(one) == wanted) {
                return true;
            }
        }
    }
    return false;
}

// Parameters are stored under upper-case names, so name must be upper case; a missing parameter
// and an empty one look the same.
std::string VCardProperty::parameter(const std::string& name) const {
    const auto found = parameters.find(name);
    return found == parameters.end() ? std::string() : found->second;
}

bool PropertyReader::next(VCardProperty& property) {
    const std::size_t limit = lineLimit();
    for (;;) {
        // Line numbers start at 1, so 0 says that no line is waiting.
        if (pendingNumber_ == 0) {
            if (!text_.nextLine(pending_)) {
                return false;
            }
            pendingNumber_ = text_.lineNumber();
            pendingCut_ = text_.lineCut();
        }
        std::string logical = std::move(pending_);
        const std::size_t number = std::exchange(pendingNumber_, 0);
        bool cut = std::exchange(pendingCut_, false);
        // Whether the line is quoted-printable is settled once its colon is read, so that each
        // continuation costs only its own length.
        std::size_t colon = logical.find(':');
        bool quotedPrintable = colon != std::string::npos &&
                               isQuotedPrintable(std::string_view(logical).substr(0, colon));
        // The last byte read, kept apart from logical, which stops growing at the limit.
        char last = logical.empty() ? '\0' : logical.back();
        std::string line;
        while (text_.nextLine(line)) {
            const bool softBreak = quotedPrintable && last == '=';
            const bool folded = !line.empty() && (line[0] == ' ' || line[0] == '\t');
            if (!softBreak && !folded) {
                pending_ = std::move(line);
                pendingNumber_ = text_.lineNumber();
                pendingCut_ = text_.lineCut();
                break;
            }
            // A soft break wins over a fold: the next line then belongs to the value whole,
            // leading blank included.
            const std::size_t from = softBreak ? 0 : 1;
            // An empty line after a soft break clears last, since its = is used up; a fold holding
            // only its blank leaves last as it was.
            last = line.size() > from ? line.back() : softBreak ? '\0' : last;
            // Once cut, logical may no longer end with the = that was read, so nothing is taken
            // off.
            if (softBreak && !cut) {
                logical.pop_back();
            }
            // With a limit of 100 and 98 bytes held, a fold of 3 more sets cut and adds only 2.
            // Further continuation lines are still read, so that they are not taken for
            // properties.
            cut = cut || text_.lineCut() || logical.size() + (line.size() - from) > limit;
            if (logical.size() < limit) {
                const std::size_t before = logical.size();
                logical.append(line, from, limit - before);
                if (colon == std::string::npos) {
                    colon = logical.find(':', before);
                    quotedPrintable = colon != std::string::npos &&
                                      isQuotedPrintable(std::string_view(logical).substr(0, colon));
                }
            }
        }
        if (parseLine(logical, number, property)) {
            property.cut = cut;
            return true;
        }
        if (cut) {
            // No colon in the part read: named by its start.
            property = VCardProperty{};
            property.name = logical.substr(0, logical.find(';'));
            property.line = number;
            property.cut = true;
            return true;
        }
    }
}

// Other encodings, BASE64 among them, come back as written. The result is bytes in the property's
// charset, not yet text: =E4=BD=A0 gives the three bytes E4 BD A0.
std::string transferDecoded(const VCardProperty& property) {
    if (upperAscii(property.parameter("ENCODING")) != "QUOTED-PRINTABLE") {
        return property.value;
    }
    const std::string& value = property.value;
    std::string out;
    for (std::size_t k = 0; k < value.size(); ++k) {
        // An = without two hex digits after it is kept as it is rather than failing the value.
        if (value[k] == '=' && k + 2 < value.size() && hexDigit(value[k + 1]) >= 0 &&
            hexDigit(value[k + 2]) >= 0) {
            out += static_cast<char>(hexDigit(value[k + 1]) * 16 + hexDigit(value[k + 2]));
            k += 2;
        } else {
            out += value[k];
        }
    }
    return out;
}

std::string unescaped(const std::string& value) {
    std::string out;
    for (std::size_t k = 0; k < value.size(); ++k) {
        if (value[k] == '\\' && k + 1 < value.size()) {
            const char next = value[++k];
            out += next == 'n' || next == 'N' ? '\n' : next;
        } else {
            out += value[k];
        }
    }
    return out;
}

// Escapes are undone in the same pass as the split, since afterwards an escaped separator could
// not be told from a real one: a\;b;;c split at ; gives "a;b", "" and "c". There is at least one
// part, empty for an empty value.
std::vector<std::string> components(const std::string& value, char separator) {
    std::vector<std::string> parts{std::string()};
    for (std::size_t k = 0; k < value.size(); ++k) {
        const char c = value[k];
        if (c == '\\' && k + 1 < value.size()) {
            const char next = value[++k];
            parts.back() += next == 'n' || next == 'N' ? '\n' : next;
        } else if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

}  // namespace exchange
