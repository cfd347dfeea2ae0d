// The check of the file's counts after the first card, in slices between the window's events, so
// that the card answers at once at any size; a change the person asks for meanwhile waits for
// the rest of it.
#pragma once

#include <functional>

namespace app {

// At the open, before the first card: from now on the engine finishes the check before any
// change.
void beginCountCheck();
// After the first paint: the check goes on a slice at a time; once it has ended, what it found
// is told and then runs.
void continueCountCheck(std::function<void()> then);
// The rest of the check at once, told before the caller goes on; nothing when it has ended.
void finishCountCheck();
// The file is closing: the rest is dropped, nothing told.
void dropCountCheck();

// The card's commands that change a record, each after the check.
void openEditorForAddChecked();
void openEditorForModifyChecked();

}  // namespace app
