// The export formats: each appends one file's text to out, piece by piece.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace exchange {

enum class VCardVersion { v30, v40 };

// UTF-8 with a byte order mark, CRLF, our seven captions as the header, RFC 4180 quoting; a cell
// that a spreadsheet would take as a formula (= + - @ tab CR), or that begins with an apostrophe,
// gets one apostrophe in front, which reading a file with our header drops again.
void appendCsvHeader(std::string& out);
void appendCsvRow(std::string& out, std::span<const std::string_view> fields);

// One card of the seven fields; lines end in CRLF and are folded at 75 octets.
void appendVCard(std::string& out, std::span<const std::string_view> fields, VCardVersion version);

}  // namespace exchange
