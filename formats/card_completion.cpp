#include "formats/card_completion.h"

#include <algorithm>
#include <iterator>

#include "formats/stored_card.h"
#include "formats/whole_card.h"

namespace exchange {

namespace {

// What says something about the card rather than the person: never more, never copied (the
// record keeps its own), but for a UID the record lacks.
bool isBookkeeping(const std::string& name) {
    static const char* const names[] = {
        "FN",   "N",       "VERSION", "PRODID",      "REV",          "KIND",   "CLASS",
        "NAME", "PROFILE", "SOURCE",  "SORT-STRING", "CLIENTPIDMAP", "MAILER", "X-ABLABEL"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The stored texts taken apart; a card with none, or one that cannot be read, has no properties.
WholeCard wholeOf(const contacts::StoredCard& stored) {
    WholeCard whole;
    std::array<std::string, contacts::contactFieldCount> derived;
    if (stored.empty() || !wholeCardOf(stored.vcard, stored.derived, whole, derived)) {
        return {};
    }
    return whole;
}

// The index of an equal property in the card, appended when there is none.
int placeOf(WholeCard& whole, const CardProperty& property) {
    const std::string line = propertyLine(property);
    for (std::size_t k = 0; k < whole.properties.size(); ++k) {
        if (propertyLine(whole.properties[k]) == line) {
            return static_cast<int>(k);
        }
    }
    whole.properties.push_back(property);
    return static_cast<int>(whole.properties.size() - 1);
}

}  // namespace

Completion completionOf(std::span<const std::string> recordFields,
                        const contacts::StoredCard& recordCard,
                        std::span<const std::string> cardFields,
                        const contacts::StoredCard& cardCard) {
    Completion completion;
    std::copy_n(recordFields.begin(), std::min(recordFields.size(), completion.fields.size()),
                completion.fields.begin());
    WholeCard result = wholeOf(recordCard);
    if (!recordCard.empty() && result.properties.empty()) {
        // A stored card this build cannot read is kept as it is: only the fields complete.
        completion.card = recordCard;
    }
    const bool readable = completion.card.empty();
    const WholeCard incoming = wholeOf(cardCard);
    if (!cardCard.empty() && incoming.properties.empty() && recordCard.empty()) {
        // A card this build cannot read, beside a record without one: kept whole, not lost.
        completion.card = cardCard;
        completion.more = true;
        return completion;
    }
    std::array<bool, 1024> isSource{};
    for (std::size_t k = 0; k < completion.fields.size() && k < cardFields.size(); ++k) {
        const int source = incoming.sources[k].property;
        if (source >= 0 && static_cast<std::size_t>(source) < isSource.size()) {
            isSource[static_cast<std::size_t>(source)] = true;
        }
        if (!completion.fields[k].empty() || cardFields[k].empty()) {
            continue;
        }
        completion.fields[k] = cardFields[k];
        completion.more = true;
        if (readable && source >= 0) {
            result.sources[k] = {placeOf(result, incoming.properties[source]),
                                 incoming.sources[k].whole};
        }
    }
    const bool hasUid = std::any_of(result.properties.begin(), result.properties.end(),
                                    [](const CardProperty& p) { return p.name == "UID"; });
    for (std::size_t k = 0; readable && k < incoming.properties.size(); ++k) {
        const CardProperty& property = incoming.properties[k];
        if ((k < isSource.size() && isSource[k]) || isBookkeeping(property.name) ||
            (property.name == "UID" && hasUid)) {
            continue;
        }
        const std::size_t before = result.properties.size();
        placeOf(result, property);
        completion.more =
            completion.more || (result.properties.size() > before && property.name != "UID");
    }
    if (completion.more && readable) {
        ContactCard card;
        card.fields = completion.fields;
        card.whole = std::move(result);
        completion.card = storedCardOf(card);
    }
    return completion;
}

}  // namespace exchange
