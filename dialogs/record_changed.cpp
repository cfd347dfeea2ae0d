/*
 * Keeps one handler pointer: binding another replaces it, and with none bound a notification does
 * nothing.
 */
#include "dialogs/record_changed.h"

namespace dialogs {
namespace {

RecordChangedHandler boundHandler = nullptr;

}  // namespace

void onCurrentRecordChanged(RecordChangedHandler handler) {
    boundHandler = handler;
}

void currentRecordChanged() {
    if (boundHandler != nullptr) {
        boundHandler();
    }
}

}  // namespace dialogs
