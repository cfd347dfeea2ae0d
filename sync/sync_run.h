// One two-way sync of the open contact file with its account's address book: the server's
// changes merged in, then the program's changes sent, every write conditional, every change to
// the file in one transaction with the sync state it belongs to.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "contacts/record_engine.h"
#include "contacts/record_sync.h"
#include "sync/carddav_client.h"

namespace cardsync {

// How the conflicts still waiting are settled: none leaves them for the person.
enum class Prefer { none, local, server };

struct SyncRequest {
    QString password;
    Prefer prefer = Prefer::none;
    // Asked between requests; true stops the sync there, what it finished kept.
    std::function<bool()> cancelled;
};

struct SyncReport {
    int uploaded = 0;                // cards created or changed on the server
    int downloaded = 0;              // cards created or changed in the file
    int deleted = 0;                 // deletions, either way
    int conflicts = 0;               // conflicts left for the person after this sync
    std::vector<std::string> notes;  // for the person: a card kept that the other side deleted …
    Failure failure;                 // the server's: the sync stopped there (or a card was refused)
    std::string fileFailure;  // the contact file could not be read or written; the sync stopped
    bool cancelled = false;   // SyncRequest::cancelled stopped it
    int requests = 0;
};

SyncReport runSync(contacts::RecordEngine& engine, const SyncRequest& request);

}  // namespace cardsync
