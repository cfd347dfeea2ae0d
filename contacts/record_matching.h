// Records as the comparisons of one person see them: the seven texts with their keys beside
// them (record_keys.h), and the groups of records that are probably one person.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contacts/record_engine.h"
#include "contacts/record_keys.h"

namespace contacts {

struct KeyedRecord {
    std::int64_t rowid = 0;
    std::vector<std::string> fields;  // field 1..n at fields[n - 1], as texts
    RecordKeys keys;
    StoredCard card;
};

// Records that are probably one person: they share a telephone number or an e-mail address, or
// their name and a QQ number, work unit or address.
struct DuplicateGroup {
    std::vector<KeyedRecord> records;  // in file order
    int certainty = 0;                 // larger is surer
    std::vector<int> differing;        // the fields (1..7) whose values are not all equal
};

}  // namespace contacts
