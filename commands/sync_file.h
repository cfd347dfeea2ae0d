// lingkabu-contacts sync on the contact file it opens itself, when no program holds it.
#pragma once

#include <string>

#include "contacts/record_engine.h"
#include "door/import_contacts.h"
#include "door/import_target.h"
#include "sync/sync_command.h"

namespace cardsync {

// The engine opened on the line's contact file. A missing file is made for a setup and for the
// setup window, whose account goes into it; for the rest it is a failure, nothing being set up.
bool openSyncFile(contacts::RecordEngine& engine, exchange::ImportTarget& target,
                  const SyncCommandLine& line, exchange::Outcome& failure);

// The password: read by the caller (standard input, the terminal) or empty for the keyring.
exchange::Outcome syncCommand(const SyncCommandLine& line, const std::string& typedPassword);

}  // namespace cardsync
