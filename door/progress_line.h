// The line that tells an import's progress, on a terminal and in the progress window alike.
#pragma once

#include <string>

#include "door/import_contacts.h"

namespace exchange {

// The line for this progress: the cards read, and with the size known the percent of bytes and
// the time left.
std::string progressLine(const ImportProgress& progress);

}  // namespace exchange
