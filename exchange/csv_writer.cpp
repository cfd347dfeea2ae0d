/*
 * Appends CSV text to the caller's string, the header once and then a row per card, leaving it to
 * the caller when to write the buffer out.
 */
#include "exchange/card_writers.h"

#include "contacts/contact_record.h"

namespace exchange {

namespace {

bool needsQuotes(std::string_view cell) {
    // The empty check must come first: front() and back() are undefined on an empty view.
    return cell.find_first_of(",\"\r\n\t") != std::string_view::npos ||
           (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
}

void appendCell(std::string& out, std::string_view cell) {
    if (!needsQuotes(cell)) {
        out += cell;
        return;
    }
    out += '"';
    for (const char c : cell) {
        out += c;
        // A quote inside the cell is doubled, so a"b comes out as "a""b".
        if (c == '"') {
            out += '"';
        }
    }
    out += '"';
}

}  // namespace

void appendCsvHeader(std::string& out) {
    // The UTF-8 byte order mark counts only at the very start of the output.
    out += "\xEF\xBB\xBF";
    for (std::size_t k = 0; k < contacts::contactFieldNames.size(); ++k) {
        out += k == 0 ? "" : ",";
        out += contacts::contactFieldNames[k];
    }
    out += "\r\n";
}

void appendCsvRow(std::string& out, std::span<const std::string_view> fields) {
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k > 0) {
            out += ',';
        }
        appendCell(out, fields[k]);
    }
    out += "\r\n";
}

}  // namespace exchange
