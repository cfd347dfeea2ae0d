#include "sync/kept_card.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "formats/stored_card.h"
#include "formats/vcard_property.h"
#include "formats/whole_card.h"
#include "sync/namesake_keys.h"

namespace cardsync {

namespace {

// Each property line of a stored card; none when it is not one.
std::vector<std::string_view> propertyLines(const std::string& vcard) {
    std::vector<std::string_view> lines;
    std::vector<std::string_view> names;
    return exchange::storedPropertyLines(vcard, lines, names) ? lines
                                                              : std::vector<std::string_view>();
}

bool isBookkeeping(const std::string& name) {
    return name == "FN" || name == "N" || name == "PRODID" || name == "UID" || name == "REV" ||
           name == "VERSION" || name == "LABEL";
}

// What the record's own card holds beyond its fields: neither a field's source nor a second form
// of one (the QQ number written both ways, a telephone or address the server's card has in
// another spelling), nor bookkeeping.
std::vector<std::string_view> ownExtras(const contacts::SyncRecord& record, const ServerCard& card,
                                        const std::string& region) {
    exchange::WholeCard whole;
    std::array<std::string, contacts::contactFieldCount> derived;
    const std::vector<std::string_view> lines = propertyLines(record.card.vcard);
    if (!exchange::wholeCardOf(record.card.vcard, record.card.derived, whole, derived) ||
        whole.properties.size() != lines.size()) {
        return {};
    }
    std::vector<bool> source(lines.size(), false);
    for (const exchange::FieldSource& field : whole.sources) {
        if (field.property >= 0 && static_cast<std::size_t>(field.property) < source.size()) {
            source[static_cast<std::size_t>(field.property)] = true;
        }
    }
    const std::vector<std::string> serverKeys = namesakeKeys(card.fields, card.stored, region);
    std::vector<std::string_view> extras;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const exchange::CardProperty& property = whole.properties[k];
        if (source[k] || isBookkeeping(property.name) || exchange::qqNumberOf(property)) {
            continue;
        }
        if (property.name == "TEL" || property.name == "EMAIL") {
            contacts::SyncFields alone{};
            alone[property.name == "TEL" ? 5 : 6] = exchange::unescaped(property.value);
            if (shareKey(namesakeKeys(alone, {}, region), serverKeys)) {
                continue;
            }
        }
        extras.push_back(lines[k]);
    }
    return extras;
}

}  // namespace

contacts::StoredCard withLocalAdditions(const contacts::SyncRecord& record,
                                        const std::string& lastBase, const ServerCard& card,
                                        const std::string& region) {
    if (record.card.empty() || (!lastBase.empty() && !record.cardChanged())) {
        return card.stored;
    }
    const std::vector<std::string_view> lines =
        lastBase.empty() ? ownExtras(record, card, region) : propertyLines(record.card.vcard);
    // The views below point into these texts, which must outlive them.
    const std::string lastServerCard =
        lastBase.empty() ? std::string() : readServerCard(lastBase).stored.vcard;
    const std::vector<std::string_view> had =
        propertyLines(lastBase.empty() ? card.stored.vcard : lastServerCard);
    const std::vector<std::string_view> now = propertyLines(card.stored.vcard);
    std::string added;
    for (const std::string_view line : lines) {
        if (std::find(had.begin(), had.end(), line) == had.end() &&
            std::find(now.begin(), now.end(), line) == now.end()) {
            added.append(line).append("\r\n");
        }
    }
    constexpr std::string_view end = "END:VCARD\r\n";
    if (added.empty() || !card.stored.vcard.ends_with(end)) {
        // A card of ours from the server holds nothing the fields do not: the record's card stays.
        return added.empty() ? card.stored : record.card;
    }
    contacts::StoredCard kept = card.stored;
    kept.vcard.insert(kept.vcard.size() - end.size(), added);
    return kept;
}

}  // namespace cardsync
