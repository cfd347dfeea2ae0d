// The pieces of the stored vCard text, shared by its writer, its reader and the export.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/contact_card.h"
#include "formats/vcard_property.h"

namespace exchange {

// One property as one unfolded content line, without its line end: group.NAME;P=V:value. A
// parameter value holding ; : " or a line break is quoted, with RFC 6868's ^^ ^' ^n inside the
// quotes; a line break in the value becomes \n, so that the line stays one line.
std::string propertyLine(const CardProperty& property);

// The one shape of such a line, each parameter value written by
// appendValue(line, name, value): the stored form's way, or an export version's.
template <class AppendValue>
std::string propertyLineWith(const CardProperty& property, AppendValue appendValue) {
    std::string line;
    if (!property.group.empty()) {
        line += property.group;
        line += '.';
    }
    line += property.name;
    for (const auto& [name, value] : property.parameters) {
        line += ';';
        line += name;
        line += '=';
        appendValue(line, name, value);
    }
    line += ':';
    line += lineBreaksEscaped(property.value);
    return line;
}

// The line taken apart again; false when it is not one propertyLine could have written.
bool parsePropertyLine(std::string_view line, CardProperty& property);

// The stored vCard text: BEGIN:VCARD, VERSION:3.0, one property a line, END:VCARD, each line
// ending in CRLF. False when the text is not in that form.
bool parseStoredVCard(std::string_view text, std::vector<CardProperty>& properties);
// The same, each property checked but left as its line (without CRLF) and its name: nothing is
// copied, for an export that gives most of them back as they are.
bool storedPropertyLines(std::string_view text, std::vector<std::string_view>& lines,
                         std::vector<std::string_view>& names);

// The derived text: for each field its source (below propertyCount) and the value first stored.
bool parseDerived(std::string_view derived, std::size_t propertyCount,
                  std::array<FieldSource, contacts::contactFieldCount>& sources,
                  std::array<std::string, contacts::contactFieldCount>& values);

// A card of ours (our PRODID) whose properties are exactly those our writer makes of its fields,
// in 3.0 or 4.0, our PRODID aside.
bool isOwnCard(const ContactCard& card);

// The QQ number an X-QQ or a QQ IMPP (qq: or X-SERVICE-TYPE=QQ) holds; nothing for others.
std::optional<std::string> qqNumberOf(const CardProperty& property);

}  // namespace exchange
