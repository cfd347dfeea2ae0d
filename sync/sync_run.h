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

// What becomes of many linked cards gone from the server at once (see massDeletion): ask
// deletes none of them and leaves the question for the person; deleteHere deletes them here
// too; uploadAgain sends them to the server again as new cards.
enum class Missing { ask, deleteHere, uploadAgain };

struct SyncRequest {
    QString password;
    Prefer prefer = Prefer::none;
    Missing missing = Missing::ask;
    // The copy an earlier sync made when it asked about missing cards: asked again, it is told
    // again instead of a new one made each time.
    std::string earlierCopy;
    // Asked between requests and while one waits; true stops the sync there, what it finished
    // kept.
    std::function<bool()> cancelled;
    int timeoutMs = 0;  // per request without a byte either way; 0: the client's own
    // The region telephone numbers without a country code are read in, as two letters.
    std::string region = "CN";
    // Nothing written to the file or the server: the report tells what a sync would do.
    bool dryRun = false;
};

struct SyncReport {
    int uploaded = 0;    // cards created or changed on the server
    int downloaded = 0;  // cards created or changed in the file
    int deleted = 0;     // deletions, either way
    int conflicts = 0;   // conflicts left for the person after this sync
    int linked = 0;  // server cards taken for a record already here, never synced, as one person
    std::vector<std::string> notes;  // for the person: a card kept that the other side deleted …
    Failure failure;                 // the server's: the sync stopped there (or a card was refused)
    std::string fileFailure;  // the contact file could not be read or written; the sync stopped
    bool cancelled = false;   // SyncRequest::cancelled stopped it
    // Linked cards gone from the server that Missing::ask held back, and the copy of the file
    // made before the question. The sync stopped there, before any change but the local
    // deletions it sent first; the next sync asks again.
    int missing = 0;
    std::string missingCopy;
    int requests = 0;
};

// Where the sync reaches the contact file. The command's sync reaches it at once; the open
// card's runs its requests on a thread of its own and hands each read and each change to the
// card's thread, to be done between the card's handlers.
class FileGate {
  public:
    virtual ~FileGate() = default;
    // Runs work on the file's thread and answers its answer; false without running it once the
    // gate is closed (the program ends). changes: work commits changes for the card to show.
    virtual bool run(const std::function<bool()>& work, bool changes) = 0;
    virtual bool closed() const = 0;
};

// gone of the linked cards are no longer on the server: all of them, or more than a tenth and
// more than ten. A server that lost its address book looks the same from here as a phone that
// deleted them all, so neither is deleted here without the person's word.
bool massDeletion(std::int64_t gone, std::int64_t linked);
// "服务器上有 n 位联系人不见了。", without a line break.
std::string missingText(int missing);

// "上传 n，下载 m，删除 k，冲突 c", without a line break.
std::string countsText(const SyncReport& report);
// What a dry run found, without a line break.
std::string planText(const SyncReport& report);
// The sync ran to its end: not stopped by the server, the file or a cancel.
bool ranToEnd(const SyncReport& report);
// Keeps the outcome in the account for sync --status and the setup window: the time of a sync
// that ran to its end, and the counts with why it stopped. On the file's thread.
void keepOutcome(contacts::RecordEngine& engine, const SyncReport& report);

// With no gate the file is reached at once, on the caller's thread.
SyncReport runSync(contacts::RecordEngine& engine, const SyncRequest& request,
                   FileGate* gate = nullptr);

}  // namespace cardsync
