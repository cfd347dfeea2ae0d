// The account's password as the sync takes it from the keyring: the file's own entry, or the
// shared user@url entry of an account set up before files had their own, which the first use
// copies into the file's own.
#pragma once

#include "contacts/record_engine.h"
#include "contacts/record_sync.h"
#include "sync/password_store.h"

namespace cardsync {

// Reads only: the file's own entry, else the shared one.
KeyringAnswer readAccountPassword(const contacts::SyncAccount& account);

// The same, and a password found only in the shared entry is written to the file's own (the id
// made and kept in the file first, when it has none). The shared entry stays: another file set
// up before may still need it at its own first use, and no file can tell whether one does.
// A file or keyring that takes nothing still gives the password for this sync.
KeyringAnswer takeAccountPassword(contacts::RecordEngine& engine, contacts::SyncAccount& account);

}  // namespace cardsync
