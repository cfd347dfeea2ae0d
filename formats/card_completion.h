// A card that repeats a record and has more: the record's empty fields take the card's values,
// and what else the card holds joins the record's stored card; nothing of the record is removed.
#pragma once

#include <array>
#include <span>
#include <string>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"

namespace exchange {

struct Completion {
    bool more = false;  // the card adds a field or a property the record lacks
    std::array<std::string, contacts::contactFieldCount> fields;
    contacts::StoredCard card;
};

// What the card (its fields and stored texts) adds to the record (its fields and stored card).
// The fields both hold are taken to be equal (the caller compared them).
Completion completionOf(std::span<const std::string> recordFields,
                        const contacts::StoredCard& recordCard,
                        std::span<const std::string> cardFields,
                        const contacts::StoredCard& cardCard);

}  // namespace exchange
