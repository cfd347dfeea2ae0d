// One card read from an import file: the seven field texts, the whole card they came from, and
// where the card was found.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "contacts/contact_record.h"

namespace exchange {

// One property of a card as the file keeps it: vCard 3.0, UTF-8, unfolded.
struct CardProperty {
    std::string group;  // without its dot; empty when none
    std::string name;   // upper case
    // In the order written; names upper case, values unquoted. 2.1's bare parameters are
    // filed under TYPE, ENCODING or CHARSET as 3.0 names them; CHARSET and a text's
    // ENCODING are gone, since the value is now UTF-8 and decoded.
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string value;  // in 3.0 escaping; a binary value (PHOTO …) stays base64, ENCODING=b
};

// Where one of the seven fields came from.
struct FieldSource {
    int property = -1;  // index into WholeCard::properties; -1 when no property gave it
    std::string whole;  // the whole value derived, before the field was cut to its 60 characters
};

struct WholeCard {
    // Every property of the card but BEGIN, VERSION and END, in the order written. A CSV row's
    // columns that map to none of the seven fields become properties here (TEL, BDAY, NOTE …,
    // else X-<column>).
    std::vector<CardProperty> properties;
    std::array<FieldSource, contacts::contactFieldCount> sources;
};

struct ContactCard {
    // Field k at fields[k - 1]: one line each. The readers give the whole values; shortenFields
    // (whole_card.h) then cuts each to the field's 60 characters, the whole kept in sources.
    std::array<std::string, contacts::contactFieldCount> fields;
    WholeCard whole;
    // Read from a file this program wrote (its CSV header or its vCard PRODID): read exactly,
    // and kept whole only when it carries more than the seven fields.
    bool ours = false;
    std::string place;    // for the person: 文件“…”第 N 行
    std::string problem;  // why the card cannot be imported as read; empty when it can
    // Bytes that were no text in their charset, now U+FFFD, for the listing: "第 N 行有无法识别的
    // 字节，已经用 � 代替"; empty when none.
    std::string repaired;
};

// Takes each card as soon as it is read, so that a file is never held whole as cards. Answers
// false when nothing more can come of the cards (a cancel, a failure that ends the import): the
// reader then stops.
using CardSink = std::function<bool(ContactCard&& card)>;

// What one input file gave besides its cards.
struct ReadResult {
    std::vector<std::string> notes;  // said to the person, e.g. telephone columns left aside
    std::string error;               // non-empty: the file as a whole cannot be used
};

}  // namespace exchange
