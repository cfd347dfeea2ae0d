// "合并重复联系人": the groups of records that are probably one person, one at a time, the
// records side by side with a choice per field (the fuller value chosen at first); 合并 merges
// them into the first, 跳过 goes on to the next group, 以后再说 closes the window.
#pragma once

#include <string>

#include "contacts/record_engine.h"
#include "door/import_contacts.h"

namespace dialogs {

inline constexpr const char* duplicatesWindowName = "DuplicatesWindow";
// The most records a group shows side by side; the rest of a larger group are offered again at
// the window's next opening.
inline constexpr int duplicatesColumns = 3;

// Runs the window modally on the file the engine holds, numbers read in region. A copy goes to
// backups/ before the first merge. The outcome says how many groups were merged (empty when
// none), or why none could be found or merged.
exchange::Outcome runDuplicatesWindow(contacts::RecordEngine& engine, const std::string& region);

}  // namespace dialogs
