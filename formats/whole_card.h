// The whole card kept beside a record: cutting fields to their length, the texts the contact
// file keeps, and the card written back with the record's fields laid over it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/record_engine.h"
#include "formats/card_writers.h"
#include "formats/contact_card.h"

namespace exchange {

// The PRODID of the cards this program writes.
inline constexpr std::string_view ownProductId = "-//lingkabu//lingkabu-contacts//ZH";

// Cuts each field to its first 60 characters, the whole value kept in card.whole.sources.
// Answers the numbers (1..7) of the fields that were cut.
std::vector<int> shortenFields(ContactCard& card);

// The texts the contact file keeps for the card (their forms: docs/design.md, "The whole
// card"); empty when the record alone gives the card back (a card of ours with nothing more, a
// CSV row of the seven columns) and no field was cut.
contacts::StoredCard storedCardOf(const ContactCard& card);

// The stored texts taken apart again: the properties, each field's source and whole value (set
// only when it was cut), and the fields as first stored. False, whatever whole holds then, when
// they are not a stored card.
bool wholeCardOf(std::string_view vcard, std::string_view derived, WholeCard& whole,
                 std::array<std::string, contacts::contactFieldCount>& derivedFields);

// What the card keeps that the seven fields do not show, one short kind per property in card
// order, repeated kinds kept (第二个电话, 备注, 生日, 照片 …); empty when nothing. The fields'
// sources, their second forms (the QQ number written both ways, an address's label) and
// bookkeeping (FN, N, PRODID, UID, REV …) are not counted.
std::vector<std::string> keptAside(const WholeCard& whole);

// The record's card for export: its stored card with the fields laid over it (a field equal to
// the value first derived gives back its whole original property; a changed field gives the new
// value in the property it came from, with that property's parameters; every other property as
// it came in), or, with no stored card or one that cannot be read, the card this program makes
// of the seven fields. In 4.0 the stored properties are kept but for the forms 4.0 reads
// otherwise (docs/design.md).
void appendRecordVCard(std::string& out, std::span<const std::string_view> fields,
                       std::string_view storedVCard, std::string_view storedDerived,
                       VCardVersion version);
// The record's CSV row: each field's whole value while it equals the value first derived.
void appendRecordCsvRow(std::string& out, std::span<const std::string_view> fields,
                        std::string_view storedVCard, std::string_view storedDerived);

}  // namespace exchange
