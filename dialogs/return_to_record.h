// Putting the cursor back on the record the card shows, after a scan that moved it off.
#pragma once

#include <cstdint>

namespace dialogs {

// Puts the cursor on record `number`; 0 (an empty file) leaves it alone.
void returnToRecord(std::int64_t number);

}  // namespace dialogs
