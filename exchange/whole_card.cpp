// Placeholder until the whole card is built: records export as the seven fields.
#include "exchange/whole_card.h"

namespace exchange {

namespace {

// The first count characters of UTF-8 text (all of it when shorter).
std::string firstCharacters(const std::string& text, std::size_t count) {
    // At the first byte of character number count + 1, seen equals count and the loop stops with k
    // on a character boundary. For count 2, "é12" stops at byte 3 and gives "é1".
    std::size_t k = 0;
    for (std::size_t seen = 0; k < text.size(); ++k) {
        // UTF-8 continuation bytes have the form 10xxxxxx; they are passed over without being
        // counted, so the cut cannot fall inside a character.
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80 && seen++ == count) {
            break;
        }
    }
    return text.substr(0, k);
}

}  // namespace

std::vector<int> shortenFields(ContactCard& card) {
    std::vector<int> cut;
    for (std::size_t k = 0; k < card.fields.size(); ++k) {
        std::string& field = card.fields[k];
        const std::string shortened = firstCharacters(field, contacts::contactFieldMaxLength);
        // The shortened text is a prefix of the field, so comparing byte lengths is enough to tell
        // whether anything was cut.
        if (shortened.size() != field.size()) {
            // The whole value must be saved before the next line overwrites it, since field refers
            // into the card itself.
            card.whole.sources[k].whole = field;
            field = shortened;
            cut.push_back(static_cast<int>(k + 1));
        }
    }
    return cut;
}

contacts::StoredCard storedCardOf(const ContactCard&) {
    return {};
}

bool wholeCardOf(std::string_view, std::string_view, WholeCard&,
                 std::array<std::string, contacts::contactFieldCount>&) {
    return false;
}

std::vector<std::string> keptAside(const WholeCard&) {
    return {};
}

void appendRecordVCard(std::string& out, std::span<const std::string_view> fields, std::string_view,
                       std::string_view, VCardVersion version) {
    appendVCard(out, fields, version);
}

void appendRecordCsvRow(std::string& out, std::span<const std::string_view> fields,
                        std::string_view, std::string_view) {
    appendCsvRow(out, fields);
}

}  // namespace exchange
