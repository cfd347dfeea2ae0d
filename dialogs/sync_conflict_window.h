// The conflict window: one card that both sides changed, its conflicting fields with the local
// and the server's value side by side, and the person's choice. A view only: it settles nothing.
#pragma once

#include <array>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "sync/sync_conflicts.h"

namespace dialogs {

inline constexpr const char* conflictWindowName = "SyncConflictWindow";

struct ConflictAnswer {
    // later: "以后再说", or the window closed; nothing is to change.
    bool settle = false;
    // For each conflicting field, whether the server's value is taken; false elsewhere.
    std::array<bool, contacts::contactFieldCount> takeServer{};
};

// Shows the conflict modally until the person chooses: 保留本地, 采用服务器, 逐项选择 (the
// radio buttons' choice, the local value by default) or 以后再说.
ConflictAnswer openConflictWindow(const cardsync::WaitingConflict& conflict);

// Settles the conflict as answered (a later answer does nothing) and redraws the card. A
// failure is told in a message box; false then. A conflict a sync settled meanwhile is no
// failure.
bool settleFromWindow(contacts::RecordEngine& engine, const cardsync::WaitingConflict& conflict,
                      const ConflictAnswer& answer);

}  // namespace dialogs
