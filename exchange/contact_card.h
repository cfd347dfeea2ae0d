// One card read from an import file: the seven field texts and where the card was found.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "contacts/contact_record.h"

namespace exchange {

struct ContactCard {
    std::array<std::string, contacts::contactFieldCount> fields;  // field k at fields[k - 1]
    std::string place;    // for the person: 文件“…”第 N 行
    std::string problem;  // why the card cannot be imported as read; empty when it can
};

// What one input file gave.
struct ReadCards {
    std::vector<ContactCard> cards;
    std::vector<std::string> notes;  // said to the person, e.g. the columns that were ignored
    std::string error;               // non-empty: the file as a whole cannot be used
};

}  // namespace exchange
