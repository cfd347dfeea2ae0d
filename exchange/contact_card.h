// One card read from an import file: the seven field texts and where the card was found.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "contacts/contact_record.h"

namespace exchange {

struct ContactCard {
    std::array<std::string, contacts::contactFieldCount> fields;  // field k at fields[k - 1]
    std::string place;    // for the person: 文件“…”第 N 行
    std::string problem;  // why the card cannot be imported as read; empty when it can
};

// Takes each card as soon as it is read, so that a file is never held whole as cards.
using CardSink = std::function<void(ContactCard&& card)>;

// What one input file gave besides its cards.
struct ReadResult {
    std::vector<std::string> notes;  // said to the person, e.g. the columns that were ignored
    std::string error;               // non-empty: the file as a whole cannot be used
};

}  // namespace exchange
