// How a dialog tells the window behind it that the record under the cursor changed (a save, a
// hit, a refused add that moved the cursor back): the program binds its card's drawing once, so
// that no dialog reaches up into the card's code.
#pragma once

namespace dialogs {

using RecordChangedHandler = void (*)();

// The handler the dialogs call from now on; nullptr for none.
void onCurrentRecordChanged(RecordChangedHandler handler);

// Called by a dialog after it moved the cursor or changed the current record.
void currentRecordChanged();

}  // namespace dialogs
