// A password held in a QString, overwritten once used.
#pragma once

#include <QString>

namespace cardsync {

// Overwritten in place when this is the text's only holder (a shared one is left to its last
// holder, as writing to it would copy it first); emptied either way.
void wipeSecret(QString& secret);

}  // namespace cardsync
