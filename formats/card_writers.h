// The export formats: each appends one file's text to out, piece by piece.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/contact_card.h"

namespace exchange {

enum class VCardVersion { v30, v40 };

// UTF-8 with a byte order mark, CRLF, our seven captions as the header, RFC 4180 quoting; a cell
// that a spreadsheet would take as a formula (= + - @ tab CR), or that begins with an apostrophe,
// gets one apostrophe in front, which reading a file with our header drops again.
void appendCsvHeader(std::string& out);
void appendCsvRow(std::string& out, std::span<const std::string_view> fields);

// One card of the seven fields; lines end in CRLF and are folded at 75 octets. VERSION is
// followed by PRODID:ownProductId (whole_card.h), by which the readers know the card for ours.
void appendVCard(std::string& out, std::span<const std::string_view> fields, VCardVersion version);

// The properties appendVCard writes for field number `field` (1..7) holding value, in its order;
// none for an empty field but the name. For laying a new field over a stored card, and for
// telling a card of ours from one that carries more.
void appendOwnProperties(std::vector<CardProperty>& out, int field, std::string_view value,
                         VCardVersion version);

// A text value in vCard 3.0 escaping: backslash, comma, semicolon, and each line break (CR LF,
// CR or LF) as \n.
std::string vcardEscaped(std::string_view text);

// One content line and its CRLF, folded at 75 octets, never inside a UTF-8 character.
void appendFoldedLine(std::string& out, std::string_view line);

}  // namespace exchange
