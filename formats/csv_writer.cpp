#include "formats/card_writers.h"

#include "contacts/contact_record.h"

namespace exchange {

namespace {

bool needsQuotes(std::string_view cell) {
    return cell.find_first_of(",\"\r\n\t") != std::string_view::npos ||
           (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
}

// A spreadsheet takes a cell that begins so as a formula; one apostrophe makes it text. A cell
// that already begins with one gets another, so that reading drops exactly one from every cell.
bool needsApostrophe(std::string_view cell) {
    return !cell.empty() &&
           std::string_view("=+-@\t\r'").find(cell.front()) != std::string_view::npos;
}

void appendCell(std::string& out, std::string_view cell) {
    const std::string_view apostrophe = needsApostrophe(cell) ? "'" : "";
    if (!needsQuotes(cell)) {
        out += apostrophe;
        out += cell;
        return;
    }
    out += '"';
    out += apostrophe;
    for (const char c : cell) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    out += '"';
}

}  // namespace

void appendCsvHeader(std::string& out) {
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
