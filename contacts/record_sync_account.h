// The keys of sync_account: one row per field of SyncAccount, and the number of the last batch
// committed, by which a commit that reported an error is settled.
#pragma once

#include "contacts/record_file.h"

namespace contacts::account_keys {

// In the order of SyncAccount's texts: url, user, displayName, certificate, syncToken, lastSync,
// lastOutcome.
inline constexpr const char* texts[] = {"url",        "user",      "display_name", "certificate",
                                        syncTokenKey, "last_sync", "last_outcome"};
inline constexpr const char* everyMinutes = "every_minutes";
inline constexpr const char* passwordInKeyring = "password_in_keyring";
inline constexpr const char* keyringId = "keyring_id";
inline constexpr const char* authScheme = "auth_scheme";
inline constexpr const char* noSyncCollection = "no_sync_collection";
inline constexpr const char* batch = "batch";

}  // namespace contacts::account_keys
