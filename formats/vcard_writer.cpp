/*
 * Turns contact fields into vCard 3.0 or 4.0, either as finished text or as separate properties.
 * appendVCard appends one complete card to a string, while appendOwnProperties gives the
 * properties of a single field with name, parameters and value apart and nothing folded. Both
 * escape the field's text first and add the structural semicolons afterwards, so a semicolon typed
 * in a field stays data. Folding comes last, on the finished line, because its limit counts the
 * property name and the escapes too.
 */
#include "formats/card_writers.h"

#include "contacts/contact_record.h"
#include "formats/whole_card.h"

namespace exchange {

namespace {

constexpr std::size_t foldAt = 75;

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

void appendProperty(std::string& out, std::string_view name, std::string_view value) {
    // An empty field leaves no line at all, rather than a property without a value.
    if (!value.empty()) {
        appendFoldedLine(out, std::string(name) + ":" + vcardEscaped(value));
    }
}

}  // namespace

std::string vcardEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;  // runs without a character to escape are copied whole
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        // A line break must become the two characters \n, since a raw one would end the property.
        // The text "a,b" followed by CR LF and "c" comes out as a\,b\nc.
        if (c == '\\' || c == ',' || c == ';' || c == '\n' || c == '\r') {
            out.append(text.substr(start, k - start));
            out += '\\';
            out += c == '\n' || c == '\r' ? 'n' : c;
            // CR LF is one line break.
            k += c == '\r' && k + 1 < text.size() && text[k + 1] == '\n' ? 1 : 0;
            start = k + 1;
        }
    }
    out.append(text.substr(start));
    return out;
}

// Lengths are in bytes, without the line break. An ASCII line of 160 bytes becomes pieces of 75,
// 74 and 11 bytes, the last two each behind a space.
void appendFoldedLine(std::string& out, std::string_view line) {
    std::size_t room = foldAt;
    while (line.size() > room) {
        std::size_t cut = room;
        // The byte at cut would begin the next piece, so it must not lie inside a UTF-8 character.
        // With a three-byte character at 74 to 76, cut moves from 75 back to 74 and the character
        // goes whole to the next line.
        while (cut > 0 && isContinuationByte(line[cut])) {
            --cut;
        }
        out += line.substr(0, cut);
        out += "\r\n ";
        line.remove_prefix(cut);
        room = foldAt - 1;  // the leading space counts
    }
    out += line;
    out += "\r\n";
}

void appendVCard(std::string& out, std::span<const std::string_view> fields, VCardVersion version) {
    using namespace contacts;
    const bool v4 = version == VCardVersion::v40;
    // Field numbers count from 1 and the span from 0, so fields must hold an entry for each number
    // used below.
    const auto field = [&](int number) { return fields[static_cast<std::size_t>(number - 1)]; };
    out += "BEGIN:VCARD\r\n";
    out += v4 ? "VERSION:4.0\r\n" : "VERSION:3.0\r\n";
    out += "PRODID:";
    out += ownProductId;
    out += "\r\n";
    appendFoldedLine(out, "FN:" + vcardEscaped(field(fieldName)));
    // The name is not split: all of it goes in the first of N's five components. FN and N are
    // written even when the name is empty.
    appendFoldedLine(out, "N:" + vcardEscaped(field(fieldName)) + ";;;;");
    appendProperty(out, "TITLE", field(fieldPosition));
    appendProperty(out, "ORG", field(fieldWorkUnit));
    if (!field(fieldAddress).empty()) {
        // The address fills the third of ADR's seven components, the street, with the other six
        // left empty.
        appendFoldedLine(out, std::string(v4 ? "ADR;TYPE=home" : "ADR;TYPE=HOME") + ":;;" +
                                  vcardEscaped(field(fieldAddress)) + ";;;;");
    }
    // A telephone field may hold any text, so 4.0 says it is text rather than a tel: URI.
    appendProperty(out, v4 ? "TEL;VALUE=text;TYPE=cell" : "TEL;TYPE=CELL", field(fieldTelephone));
    appendProperty(out, v4 ? "EMAIL" : "EMAIL;TYPE=INTERNET", field(fieldEmail));
    // The QQ number both ways, so that readers of either keep it.
    appendProperty(out, "X-QQ", field(fieldQq));
    // The value always holds at least "qq:", so the field itself has to be tested for being empty.
    if (!field(fieldQq).empty()) {
        appendFoldedLine(out, "IMPP;X-SERVICE-TYPE=QQ:qq:" + vcardEscaped(field(fieldQq)));
    }
    out += "END:VCARD\r\n";
}

// The same properties as appendVCard, one field at a time; the two are checked against each other
// by the tests.
void appendOwnProperties(std::vector<CardProperty>& out, int field, std::string_view value,
                         VCardVersion version) {
    using namespace contacts;
    const bool v4 = version == VCardVersion::v40;
    const auto add = [&](std::string name,
                         std::vector<std::pair<std::string, std::string>> parameters,
                         std::string text) {
        out.push_back({"", std::move(name), std::move(parameters), std::move(text)});
    };
    // Handled ahead of the empty test, so that an empty name still gives FN and N, as in
    // appendVCard.
    if (field == fieldName) {
        add("FN", {}, vcardEscaped(value));
        add("N", {}, vcardEscaped(value) + ";;;;");
        return;
    }
    if (value.empty()) {
        return;
    }
    switch (field) {
        case fieldPosition:
            add("TITLE", {}, vcardEscaped(value));
            break;
        case fieldWorkUnit:
            add("ORG", {}, vcardEscaped(value));
            break;
        case fieldAddress:
            add("ADR", {{"TYPE", v4 ? "home" : "HOME"}}, ";;" + vcardEscaped(value) + ";;;;");
            break;
        case fieldTelephone:
            if (v4) {
                add("TEL", {{"VALUE", "text"}, {"TYPE", "cell"}}, vcardEscaped(value));
            } else {
                add("TEL", {{"TYPE", "CELL"}}, vcardEscaped(value));
            }
            break;
        case fieldEmail:
            if (v4) {
                add("EMAIL", {}, vcardEscaped(value));
            } else {
                add("EMAIL", {{"TYPE", "INTERNET"}}, vcardEscaped(value));
            }
            break;
        case fieldQq:
            add("X-QQ", {}, vcardEscaped(value));
            add("IMPP", {{"X-SERVICE-TYPE", "QQ"}}, "qq:" + vcardEscaped(value));
            break;
        default:
            break;
    }
}

}  // namespace exchange
