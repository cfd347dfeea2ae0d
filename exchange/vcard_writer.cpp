#include "exchange/card_writers.h"

#include "contacts/contact_record.h"

namespace exchange {

namespace {

// In bytes, without the line break.
constexpr std::size_t foldAt = 75;

std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case ',':
                out += "\\,";
                break;
            case ';':
                out += "\\;";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Tells the later bytes of a UTF-8 character (10xxxxxx) from its first, so that folding does not
// split one.
bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// One content line, folded: no line passes 75 octets, and no UTF-8 character is split.
void appendLine(std::string& out, std::string_view line) {
    std::size_t room = foldAt;
    while (line.size() > room) {
        std::size_t cut = room;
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

void appendProperty(std::string& out, std::string_view name, std::string_view value) {
    if (!value.empty()) {
        appendLine(out, std::string(name) + ":" + escaped(value));
    }
}

}  // namespace

void appendVCard(std::string& out, std::span<const std::string_view> fields, VCardVersion version) {
    using namespace contacts;
    const bool v4 = version == VCardVersion::v40;
    const auto field = [&](int number) { return fields[static_cast<std::size_t>(number - 1)]; };
    out += "BEGIN:VCARD\r\n";
    out += v4 ? "VERSION:4.0\r\n" : "VERSION:3.0\r\n";
    appendLine(out, "FN:" + escaped(field(fieldName)));
    appendLine(out, "N:" + escaped(field(fieldName)) + ";;;;");
    appendProperty(out, "TITLE", field(fieldPosition));
    appendProperty(out, "ORG", field(fieldWorkUnit));
    if (!field(fieldAddress).empty()) {
        appendLine(out, std::string(v4 ? "ADR;TYPE=home" : "ADR;TYPE=HOME") + ":;;" +
                            escaped(field(fieldAddress)) + ";;;;");
    }
    // A telephone field may hold any text, so 4.0 says it is text rather than a tel: URI.
    appendProperty(out, v4 ? "TEL;VALUE=text;TYPE=cell" : "TEL;TYPE=CELL", field(fieldTelephone));
    appendProperty(out, v4 ? "EMAIL" : "EMAIL;TYPE=INTERNET", field(fieldEmail));
    // The QQ number both ways, so that readers of either keep it.
    appendProperty(out, "X-QQ", field(fieldQq));
    if (!field(fieldQq).empty()) {
        appendLine(out, "IMPP;X-SERVICE-TYPE=QQ:qq:" + escaped(field(fieldQq)));
    }
    out += "END:VCARD\r\n";
}

}  // namespace exchange
