// The whole card kept beside a record: cutting fields to their length, the texts the contact
// file keeps, and the card written back with the record's fields laid over it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/record_engine.h"
#include "exchange/card_writers.h"
#include "exchange/contact_card.h"

namespace exchange {

// The PRODID of the cards this program writes.
inline constexpr std::string_view ownProductId = "-//lingkabu//lingkabu-contacts//ZH";

// Cuts each field to its first 60 characters, the whole value kept in card.whole.sources.
// Answers the numbers (1..7) of the fields that were cut.
std::vector<int> shortenFields(ContactCard& card);

// The texts the contact file keeps for the card; empty when the record alone gives the card
// back (a card of ours with nothing more, a CSV row of the seven columns).
contacts::StoredCard storedCardOf(const ContactCard& card);

// The stored texts taken apart again; false when they are not a stored card.
bool wholeCardOf(std::string_view vcard, std::string_view derived, WholeCard& whole,
                 std::array<std::string, contacts::contactFieldCount>& derivedFields);

// What the card keeps that the seven fields do not show, one short kind per property for the
// import's summary (第二个电话, 备注, 生日, 照片 …); empty when nothing.
std::vector<std::string> keptAside(const WholeCard& whole);

// The record's card for export: its stored card with the fields laid over it (a field equal to
// the value first derived gives back its whole original property; a changed field gives the new
// value in the property it came from, with that property's parameters; every other property as
// it came in), or, with no stored card, the card this program makes of the seven fields.
void appendRecordVCard(std::string& out, std::span<const std::string_view> fields,
                       std::string_view storedVCard, std::string_view storedDerived,
                       VCardVersion version);
// The record's CSV row: each field's whole value while it equals the value first derived.
void appendRecordCsvRow(std::string& out, std::span<const std::string_view> fields,
                        std::string_view storedVCard, std::string_view storedDerived);

}  // namespace exchange
