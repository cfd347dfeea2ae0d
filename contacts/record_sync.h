// What the contact file keeps to stay in step with an address book on a CardDAV server (format
// version 4): the account, the server's sync token, and per record the card's UID, its href and
// ETag and the server's card as last synced, which is the base of every three-way merge. A
// record deleted in the program leaves a tombstone until the server confirms the deletion.
//
// Every change here goes into the open file in one durable transaction together with the
// record change it belongs to, so that a sync killed at any point finds the file and its state
// agreeing. Nothing here knows HTTP or vCard: the texts are stored and handed back as they are.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"

namespace contacts {

using SyncFields = std::array<std::string, contactFieldCount>;

// The account, one per file. Empty url: none is set up.
struct SyncAccount {
    std::string url;  // the address book's collection URL, ending in "/"
    std::string user;
    std::string displayName;  // the address book's name on the server, for the person
    int everyMinutes = 15;
    std::string certificate;  // a pinned SHA-256 of the server's DER certificate, hex; or empty
    bool passwordInKeyring = false;
    std::string syncToken;    // RFC 6578's, empty when none is known
    std::string lastSync;     // ISO 8601 UTC of the last sync that ran to its end, or empty
    std::string lastOutcome;  // its report, or why the last attempt could not run
    // The file's own part of its keyring entry's key, made at setup and kept in the file, so
    // that the entry follows the file when it is moved and no other file shares it. Empty for an
    // account set up before files had one: its entry is still the shared user@url one.
    std::string keyringId;
    // What the server showed of itself, kept until the next setup so that a sync need not ask
    // again: the authentication it asked for ("basic", "digest"; empty while unknown, as in a file
    // from before this was kept), and whether its address book refused sync-collection.
    std::string authScheme;
    bool noSyncCollection = false;
};

// One record's link to its card on the server.
struct SyncLink {
    std::int64_t record = 0;  // the record's rowid
    std::string uid;          // the card's UID, unique in the file
    // Its path on the server (percent-encoded as the server gave it); for a card not yet on the
    // server, the path its upload will use.
    std::string href;
    // The ETag last seen; empty while an upload with If-None-Match: * has not been confirmed
    // (the link is written before the request, so that a retry after a kill finds the same
    // href and UID and can never duplicate the card).
    std::string etag;
    // The server's card as last synced (vCard text as received) and the seven fields derived
    // from it; both empty before the first confirmed upload or download.
    std::string base;
    SyncFields baseFields;
    // The server's card while a conflict waits for the person, with its ETag; empty when none.
    std::string conflict;
    std::string conflictEtag;
};

struct SyncTombstone {
    std::string uid;
    std::string href;
    std::string etag;  // empty when the deleted record's upload was never confirmed
};

// A record as the sync reads it: the link is absent for a record never synced. A field another
// tool stored as a number reads as SQLite's text of it; one of bytes or NULL reads empty (a
// record with such a field is always a local change).
struct SyncRecord {
    std::int64_t record = 0;
    SyncFields fields;
    StoredCard card;
    std::optional<SyncLink> link;
    // The hash (record_card_hash.h) of the card as the sync last left it in step with the server;
    // empty while unknown (a link from before hashes were kept, one never in step).
    std::string syncedCardHash;
    // The whole card changed since the sync last left it in step (known only once it was).
    bool cardChanged() const;
};

// The engine's sync state, over the engine's open file (the file must stay open while this is
// used). Every call that can fail answers bool with the engine's lastError set. Every call is
// refused (ErrorKind::refused) while no file is open, while a streamed import is open, and for a
// file whose fields are not the seven of a contact file.
class RecordSync {
  public:
    explicit RecordSync(RecordEngine& engine);
    // Rolls back a batch this began and did not commit; the engine must outlive it.
    ~RecordSync();
    RecordSync(const RecordSync&) = delete;
    RecordSync& operator=(const RecordSync&) = delete;

    bool readAccount(SyncAccount& account);
    // Writes the account's settings and its token and outcome, in one durable transaction (a
    // batch of its own: refused while a batch is open).
    bool writeAccount(const SyncAccount& account);
    // Forgets the account, every link and every tombstone; the records and their cards stay.
    // One durable transaction, as writeAccount.
    bool forgetAccount();

    // Lookups, each one indexed read.
    bool findByHref(const std::string& href, std::optional<SyncLink>& link);
    bool findByUid(const std::string& uid, std::optional<SyncLink>& link);
    // Among links never synced (empty base), the first in rowid order whose record's fields are
    // exactly these: at the first sync a server card equal in its seven fields links to it.
    bool findUnsyncedWithFields(const SyncFields& fields, std::optional<SyncLink>& link);
    // Every record whose name (field 1) is exactly name, in rowid order, by the name index.
    bool forEachNamed(const std::string& name, const std::function<bool(const SyncRecord&)>& each);
    // Whether any link was never synced (empty base): only then can a server card link to a
    // record by its name.
    bool anyNeverSynced(bool& any);
    // Whether keepUnknownCardHashes has anything to do.
    bool cardHashesToKeep(bool& any);
    // found is false when no record has that rowid; the answer is then true.
    bool readRecord(std::int64_t record, SyncRecord& out, bool& found);

    // Streams, in rowid order from the first record after afterRecord (tombstones in uid order
    // after afterUid), flat in memory. The callback answers false to stop, and must not change
    // the file: a caller that changes it takes a page, stops, changes, and goes on after the
    // page's last record.
    // Every linked record (for a PROPFIND comparison of ETags).
    bool forEachLink(std::int64_t afterRecord, const std::function<bool(const SyncLink&)>& each);
    // Records without a link, which the sync gives a UID and a planned href before anything else
    // (the card's own UID when it has one that no other record has, else a new UUID).
    bool forEachUnlinked(std::int64_t afterRecord,
                         const std::function<bool(const SyncRecord&)>& each);
    // Linked records whose fields differ from their link's base fields, whose whole card changed
    // since the sync last left it in step, or whose link was never synced (empty base): what the
    // sync has to send. Records with a conflict waiting are given
    // too; the caller decides.
    bool forEachLocalChange(std::int64_t afterRecord,
                            const std::function<bool(const SyncRecord&)>& each);
    bool forEachTombstone(const std::string& afterUid,
                          const std::function<bool(const SyncTombstone&)>& each);
    // How many sends forEachLocalChange would give (those with a conflict waiting left out), the
    // tombstones, and the links with a conflict waiting, for sync --status.
    bool countWaiting(std::int64_t& changes, std::int64_t& deletions, std::int64_t& conflicts);

    // Changes, grouped: begin, any number of the calls below, commit. One durable transaction
    // holds them all and the record changes they carry; a failure or destruction without
    // commit rolls everything back. The engine's count and cursor follow at the commit: the
    // cursor stays on its record (with its new values), or, when that record was removed, goes
    // where it goes after a deletion. While a batch is open the engine's own changes (add,
    // modify, purge, import, backup, restore) are refused; reads see the batch's changes.
    // A call that is refused (ErrorKind::refused: fields that do not fit, no record of that
    // rowid, a UID or href another link has) changes nothing and leaves the batch open; any other
    // failure (the disk, SQLite) ends the batch, rolled back. Answers false, refused, when no
    // batch of this RecordSync is open.
    bool begin();
    // A new record with its card and its link (link.record is set to the new rowid). Fields are
    // checked as the engine's addRecord checks them.
    bool addRecord(const SyncFields& fields, const StoredCard& card, SyncLink& link);
    // The record's fields and card replaced (card empty: none kept), and its link written (for
    // this record, whatever link.record says). With no conflict waiting in the link the card is
    // in step with the server: its hash is kept for the link (so does addRecord).
    // inStep: the card in step with the server when it is not the one stored (a card kept with
    // what was added here, to be sent at the next upload).
    bool updateRecord(std::int64_t record, const SyncFields& fields, const StoredCard& card,
                      const SyncLink& link, const StoredCard* inStep = nullptr);
    // Writes the link alone (insert or replace, by link.record, which must be a record's).
    bool writeLink(const SyncLink& link);
    // Drops a record's link; the record stays, and is then sent again as new.
    bool dropLink(std::int64_t record);
    // Removes the record and its link, leaving no tombstone: the server deleted it.
    bool removeRecord(std::int64_t record);
    bool dropTombstone(const std::string& uid);
    // The ETag of the tombstone of that UID and href, when there is one: an upload confirmed
    // after its record was deleted, so that the deletion is sent over the card it made.
    bool updateTombstoneEtag(const std::string& uid, const std::string& href,
                             const std::string& etag);
    // Links in step (synced, no conflict) with no card hash yet, as in a file from before they
    // were kept: their cards as they are now taken for the ones in step, so that a later change
    // is sent but none is sent for the upgrade alone. Hashes of UIDs no link has are dropped.
    bool keepUnknownCardHashes();
    bool setSyncToken(const std::string& token);
    // The account's authScheme and noSyncCollection, as writeAccount writes them.
    bool setServerTraits(const std::string& authScheme, bool noSyncCollection);
    // A commit that reports an I/O error is settled as the engine's changes are: true with the
    // engine's diskWarningText when the batch is in the file, else false. The batch is over
    // whatever the answer.
    bool commit();
    // Ends the open batch, nothing of it kept; with none open, does nothing.
    void rollback();

  private:
    RecordEngine& engine_;
};

}  // namespace contacts
