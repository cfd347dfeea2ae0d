// The two texts the contact file keeps beside a record: the card as a vCard 3.0 text, and how the
// seven fields were derived from it (docs/design.md, "The whole card").
#include "formats/stored_card.h"

#include <charconv>

#include "formats/vcard_property.h"
#include "formats/whole_card.h"

namespace exchange {

namespace {

// The first line of the derived text. parseDerived compares it whole, so a text headed by anything
// else is refused before a field is read.
constexpr std::string_view derivedTag = "lingkabu-derived 1";

// -- the vCard text ----------------------------------------------------------------------------

// The first of ; and : (and = when asked) at or after from. Written out: find_first_of asks the
// set for every byte, and this runs over every stored line of an export.
std::size_t findSeparator(std::string_view line, std::size_t from, bool orEquals = false) {
    for (std::size_t k = from; k < line.size(); ++k) {
        const char c = line[k];
        if (c == ';' || c == ':' || (orEquals && c == '=')) {
            return k;
        }
    }
    return std::string_view::npos;
}

// A caret alone does not call for quotes, because readParameter takes an unquoted value as it
// stands and undoes carets only between quotes. So a^b is written as a^b, while a^b;c needs the
// quotes and becomes "a^^b;c", its own caret doubled so that it cannot be read as the start of an
// escape.
void appendParameterValue(std::string& line, std::string_view value) {
    if (value.find_first_of(";:\"\r\n") == std::string_view::npos) {
        line += value;
        return;
    }
    line += '"';
    for (const char c : value) {
        switch (c) {
            case '^':
                line += "^^";
                break;
            case '"':
                line += "^'";
                break;
            case '\r':
            case '\n':
                line += "^n";
                break;
            default:
                line += c;
        }
    }
    line += '"';
}

// A quoted parameter value from just after its opening quote, RFC 6868's carets undone (into
// value, when given); false when the closing quote is missing.
bool readQuoted(std::string_view line, std::size_t& k, std::string* value) {
    for (; k < line.size() && line[k] != '"'; ++k) {
        if (value == nullptr) {
            continue;  // a caret never stands before a quote: ^' is the quote's own form
        }
        // A caret before anything but ^, ' or n stays a caret. The extra step over the second
        // character keeps it from being read again: ^^n gives a caret and the letter n, not a line
        // break.
        if (line[k] == '^' && k + 1 < line.size()) {
            const char next = line[k + 1];
            if (next == '^' || next == '\'' || next == 'n') {
                *value += next == '^' ? '^' : next == '\'' ? '"' : '\n';
                ++k;
                continue;
            }
        }
        *value += line[k];
    }
    if (k == line.size()) {
        return false;
    }
    ++k;  // the closing quote
    return true;
}

// One parameter from just after its semicolon, to the ; or : after it (into parameter, when
// given).
bool readParameter(std::string_view line, std::size_t& k,
                   std::pair<std::string, std::string>* parameter) {
    // Asking for = as well finds a parameter that has none: in ;HOME: the first separator met is
    // the colon, and the line is refused.
    const std::size_t equals = findSeparator(line, k, true);
    if (equals == std::string_view::npos || line[equals] != '=') {
        return false;
    }
    if (parameter != nullptr) {
        parameter->first = line.substr(k, equals - k);
    }
    k = equals + 1;
    if (k < line.size() && line[k] == '"') {
        ++k;
        // After the closing quote the next character must be ; or :, since the caller goes on from
        // line[k]. A line that ends at the quote, or has "a"b, is refused.
        return readQuoted(line, k, parameter == nullptr ? nullptr : &parameter->second) &&
               k < line.size() && (line[k] == ';' || line[k] == ':');
    }
    // Here = is an ordinary character: X;A=B=C:v has the parameter A with the value B=C.
    const std::size_t end = findSeparator(line, k);
    if (end == std::string_view::npos) {
        return false;
    }
    if (parameter != nullptr) {
        parameter->second = line.substr(k, end - k);
    }
    k = end;
    return true;
}

// A property line checked, and taken apart into property when given; name is the property's
// name without its group.
bool readPropertyLine(std::string_view line, CardProperty* property, std::string_view& name) {
    // With property null nothing is copied, which lets storedPropertyLines check a text cheaply;
    // name is a view into line either way. item1.TEL;TYPE=CELL:123 gives the group item1, the name
    // TEL, one parameter TYPE with CELL, and the value 123.
    std::size_t k = findSeparator(line, 0);
    if (k == std::string_view::npos) {
        return false;
    }
    const std::string_view head = line.substr(0, k);
    const std::size_t dot = head.find('.');
    name = dot == std::string_view::npos ? head : head.substr(dot + 1);
    if (property != nullptr) {
        property->group =
            dot == std::string_view::npos ? std::string() : std::string(head.substr(0, dot));
        property->name = name;
        property->parameters.clear();
    }
    // On success readParameter leaves k on a ; or a :, so line[k] is within the line at each test
    // and the loop ends at the colon before the value.
    while (line[k] == ';') {
        ++k;
        std::pair<std::string, std::string> parameter;
        if (!readParameter(line, k, property == nullptr ? nullptr : &parameter)) {
            return false;
        }
        if (property != nullptr) {
            property->parameters.push_back(std::move(parameter));
        }
    }
    // Everything after that colon is the value, later colons included. The \n that
    // propertyLineWith writes for a line break stays as two characters here.
    if (property != nullptr) {
        property->value = line.substr(k + 1);
    }
    return true;
}

// -- the derived text --------------------------------------------------------------------------

void appendDerivedCell(std::string& out, std::string_view text) {
    // Once escaped, a cell holds no raw tab or line feed, so the reader can split the text into
    // lines and cells first and undo the escapes afterwards. The backslash is doubled to keep a
    // written \t apart from a real tab.
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
}

// A cell of the derived text with its escapes undone; false on one that is never written.
bool derivedCell(std::string_view cell, std::string& text) {
    text.clear();
    for (std::size_t k = 0;;) {
        // Copies the run up to the next backslash, then the character its escape stands for. In
        // the four characters a\tb the escape is at 1: a is copied, a tab added, and k goes on at
        // 3 for the b.
        const std::size_t escape = cell.find('\\', k);
        text.append(cell.substr(k, escape == std::string_view::npos ? escape : escape - k));
        if (escape == std::string_view::npos) {
            return true;
        }
        if (escape + 1 == cell.size()) {
            return false;
        }
        switch (cell[escape + 1]) {
            case '\\':
                text += '\\';
                break;
            case 't':
                text += '\t';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            default:
                return false;
        }
        k = escape + 2;
    }
}

// The text cut at each separator.
std::vector<std::string_view> split(std::string_view text, char separator) {
    // n separators give n + 1 parts, empty ones included, so callers take off the final line end
    // first or they would get an empty last part. The parts are views into text and must not
    // outlive it.
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// One line a field, numbered from 1, with - for a field that came from no property. The fourth
// cell is there only when the whole text differs from the field: a field 3 shortened from property
// 5 gives the cells 3, 5, the short value and the whole one.
std::string derivedText(const ContactCard& card) {
    std::string out(derivedTag);
    out += '\n';
    for (std::size_t k = 0; k < card.fields.size(); ++k) {
        const FieldSource& source = card.whole.sources[k];
        out += std::to_string(k + 1);
        out += '\t';
        out += source.property < 0 ? std::string("-") : std::to_string(source.property);
        out += '\t';
        appendDerivedCell(out, card.fields[k]);
        if (!source.whole.empty() && source.whole != card.fields[k]) {
            out += '\t';
            appendDerivedCell(out, source.whole);
        }
        out += '\n';
    }
    return out;
}

// One line of the derived text: field number, source property, value[, whole].
bool readDerivedLine(std::string_view line, std::size_t number, std::size_t propertyCount,
                     FieldSource& source, std::string& value) {
    const std::vector<std::string_view> cells = split(line, '\t');
    // The number is compared as text, so the lines must come in order and a form such as 01 is
    // refused.
    if ((cells.size() != 3 && cells.size() != 4) || cells[0] != std::to_string(number)) {
        return false;
    }
    if (cells[1] == "-") {
        source.property = -1;
    } else {
        std::size_t index = 0;
        const auto [end, error] =
            std::from_chars(cells[1].data(), cells[1].data() + cells[1].size(), index);
        // An empty cell or a minus sign makes from_chars fail, and the test of end refuses digits
        // with something after them, such as 5x. The bound lets a caller use the source as an
        // index into the card's properties.
        if (error != std::errc() || end != cells[1].data() + cells[1].size() ||
            index >= propertyCount) {
            return false;
        }
        source.property = static_cast<int>(index);
    }
    // An earlier use of source may have left a text here; a line of three cells has to leave it
    // empty.
    source.whole.clear();
    return derivedCell(cells[2], value) &&
           (cells.size() == 3 || derivedCell(cells[3], source.whole));
}

}  // namespace

std::string propertyLine(const CardProperty& property) {
    return propertyLineWith(property,
                            [](std::string& line, std::string_view, std::string_view value) {
                                appendParameterValue(line, value);
                            });
}

bool parsePropertyLine(std::string_view line, CardProperty& property) {
    std::string_view name;
    return readPropertyLine(line, &property, name);
}

// Both results are views into text, matched by index, and text must outlive them. After false they
// may be partly filled.
bool storedPropertyLines(std::string_view text, std::vector<std::string_view>& lines,
                         std::vector<std::string_view>& names) {
    lines.clear();
    names.clear();
    if (!text.ends_with("\r\n")) {
        return false;
    }
    // With the last CRLF gone, the split makes END:VCARD the last part. It is the one line without
    // its \r, which is why the comparisons below differ.
    text.remove_suffix(2);
    lines = split(text, '\n');
    if (lines.size() < 3 || lines.front() != "BEGIN:VCARD\r" || lines[1] != "VERSION:3.0\r" ||
        lines.back() != "END:VCARD") {
        return false;
    }
    lines.pop_back();
    lines.erase(lines.begin(), lines.begin() + 2);
    names.resize(lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
        // The split was at \n alone, so a bare line feed without its carriage return is found
        // here.
        if (!lines[k].ends_with('\r')) {
            return false;
        }
        lines[k].remove_suffix(1);
        if (!readPropertyLine(lines[k], nullptr, names[k])) {
            return false;
        }
    }
    return true;
}

bool parseStoredVCard(std::string_view text, std::vector<CardProperty>& properties) {
    std::vector<std::string_view> lines;
    std::vector<std::string_view> names;
    properties.clear();
    if (!storedPropertyLines(text, lines, names)) {
        return false;
    }
    properties.resize(lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k) {
        // The result can be ignored: storedPropertyLines has already passed the same line through
        // the same reader.
        parsePropertyLine(lines[k], properties[k]);
    }
    return true;
}

bool parseDerived(std::string_view derived, std::size_t propertyCount,
                  std::array<FieldSource, contacts::contactFieldCount>& sources,
                  std::array<std::string, contacts::contactFieldCount>& values) {
    if (!derived.ends_with('\n')) {
        return false;
    }
    derived.remove_suffix(1);
    const std::vector<std::string_view> lines = split(derived, '\n');
    // One line for the tag and one for each field; a text with fewer or more is refused. After a
    // false from a later line, sources and values hold the fields read before it.
    if (lines.size() != values.size() + 1 || lines.front() != derivedTag) {
        return false;
    }
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (!readDerivedLine(lines[k + 1], k + 1, propertyCount, sources[k], values[k])) {
            return false;
        }
    }
    return true;
}

// Gives two empty texts when the fields alone are enough: none was shortened, and the card has no
// properties or is one isOwnCard accepts. The test for a shortened field is the one derivedText
// uses for its fourth cell.
contacts::StoredCard storedCardOf(const ContactCard& card) {
    bool cut = false;
    for (std::size_t k = 0; k < card.fields.size(); ++k) {
        const std::string& whole = card.whole.sources[k].whole;
        cut = cut || (!whole.empty() && whole != card.fields[k]);
    }
    if (!cut && (card.whole.properties.empty() || isOwnCard(card))) {
        return {};
    }
    contacts::StoredCard stored;
    stored.vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
    constexpr std::string_view end = "\r\nEND:VCARD\r\n";
    for (const CardProperty& property : card.whole.properties) {
        const std::string line = propertyLine(property);
        // Room for the end too: a 16 MiB line appended and then a line break would double it.
        stored.vcard.reserve(stored.vcard.size() + line.size() + end.size());
        stored.vcard += line;
        stored.vcard += "\r\n";
    }
    // The text already ends in CRLF, from the last property or from the heading, so the two bytes
    // that begin end are left out.
    stored.vcard += end.substr(2);
    stored.derived = derivedText(card);
    return stored;
}

// Undoes storedCardOf. The vCard has to be read first, because the number of its properties bounds
// the sources in the derived text. The empty texts of a card that needed none give false.
bool wholeCardOf(std::string_view vcard, std::string_view derived, WholeCard& whole,
                 std::array<std::string, contacts::contactFieldCount>& derivedFields) {
    return parseStoredVCard(vcard, whole.properties) &&
           parseDerived(derived, whole.properties.size(), whole.sources, derivedFields);
}

}  // namespace exchange
