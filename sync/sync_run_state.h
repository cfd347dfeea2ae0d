// Inside one sync: the state its phases share, and the phases, each in a file of its own
// (sync_run_links, sync_run_pull, sync_run_push, sync_run_merge) around sync_run.cpp, which runs
// them in order and holds what they all use.
#pragma once

#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/record_engine.h"
#include "contacts/record_sync.h"
#include "sync/carddav_client.h"
#include "sync/server_card.h"
#include "sync/sync_run.h"

namespace cardsync::run {

using contacts::SyncFields;
using contacts::SyncLink;
using contacts::SyncRecord;

// Cards fetched in one addressbook-multiget, and applied in one transaction.
constexpr std::size_t fetchBatch = 100;

// “name”, or “（无名）” for a card without one.
std::string quoted(const std::string& name);
std::string text(const QString& s);
// The note for a card the server gave no valid ETag, which is left for the next sync.
std::string leftAloneText(const std::string& what);

// How a server card without a link found its record at the first sync.
enum class FirstMatch { none, uid, sameFields, namesake };

struct FirstLink {
    FirstMatch match = FirstMatch::none;
    std::int64_t record = 0;
    // The link holding the card's UID, whatever became of it.
    std::optional<SyncLink> holder;
};

class SyncRun {
  public:
    SyncRun(contacts::RecordEngine& engine, const SyncRequest& request, FileGate& gate)
        : engine_(engine), state_(engine), request_(request), gate_(gate) {}

    SyncReport run();

  private:
    // The dry run: what run would do, nothing written (sync_run_plan.cpp).
    SyncReport plan();
    bool planServer();
    bool planServerCard(const FetchedCard& fetched);
    bool planLocalChanges();
    // The cards the server lists whose ETag is not the one last seen, and those of them the file
    // has no link for.
    bool wantedCards(const Changes& changes, std::vector<QString>& wanted,
                     std::vector<QString>& unlinked);
    // Reads the server's cards without a link for their names and keys, so that a card links by
    // its name only when no other card there has that name and value (sync_run_namesakes.cpp).
    // The cards it read are kept for applying, up to a bound; done holds the hrefs it dealt with
    // (kept, or left alone with a note), the others are fetched again.
    bool surveyNamesakes(const std::vector<QString>& hrefs, std::vector<FetchedCard>& kept,
                         QSet<QString>& done);
    // The record a server card without a link is the same person as, if any.
    bool findFirstLink(const FetchedCard& fetched, const ServerCard& card, FirstLink& found);
    bool findNamesake(const FetchedCard& fetched, const ServerCard& card,
                      const std::vector<SyncRecord>& named, FirstLink& found);
    bool assignLinks();
    // The cards of links in step from before card hashes were kept taken as they are now.
    bool keepCardHashes();
    bool pull();
    bool listChanges(Changes& changes, bool& whole);
    bool applyFetched(const std::vector<QString>& hrefs);
    bool fetchApplicable(const std::vector<QString>& hrefs, std::vector<FetchedCard>& cards);
    bool applyCards(const std::vector<FetchedCard>& cards);
    // A card over the one-card bound: noted, and the sync goes on without it.
    bool leftAlone(const QString& href, const Failure& failure);
    bool applyServerCard(const FetchedCard& fetched);
    bool linkFirstTime(const FetchedCard& fetched, const ServerCard& card);
    // againstNothing: a namesake taken for the same person, merged against no base at all, so that
    // each field empty on one side takes the other's value and differing values are a conflict.
    bool mergeServerCard(const SyncRecord& record, SyncLink link, const FetchedCard& fetched,
                         const ServerCard& card, bool againstNothing = false);
    bool applyRemoved(const QString& href);
    // Holds back (or turns into uploads) the removals of a mass deletion; see massDeletion.
    bool settleMissing(std::vector<QString>& removed);
    // The links at these hrefs made new again, so that their cards are sent as new ones.
    bool makeAgain(const std::vector<QString>& hrefs);
    // No ETag and no base: the next upload is an If-None-Match: * of the whole card, moved to a
    // fresh href and UID should another card hold this href.
    bool makeNew(SyncLink& link);
    // No link confirmed on the server: the address book held none of the file's cards.
    bool noneConfirmed(bool& none);
    // A token taken from an empty address book is the token of one deleted and made again empty
    // too, on a server that derives it from the content: once cards went up over it, the next
    // sync lists the whole book instead, and so sees them gone should that happen.
    bool dropTokenOfEmptyBook();
    bool pushDeletions();
    bool pushDeletion(const contacts::SyncTombstone& tombstone);
    // The server has no card of ours at the tombstone's href any more.
    bool forgetTombstone(const contacts::SyncTombstone& tombstone);
    bool pushChanges();
    bool pushChange(SyncRecord record);
    // settled false: the record has no conflict any more, or is gone.
    bool settleWaitingConflict(SyncRecord& record, bool& settled);
    // Sends the record's fields over its link's base; on false the sync stops unless the card
    // alone was refused.
    bool upload(SyncRecord& record);
    bool confirmUpload(SyncRecord& record, const std::string& body, const QByteArray& etag);
    // An upload the server took, whose link waits to be written with the others of its batch.
    struct Unconfirmed {
        std::int64_t record = 0;
        SyncLink link;                             // the link as the upload left it
        std::optional<contacts::StoredCard> card;  // the server's card kept, when readable
    };
    // Uploads are confirmed in batches, one durable commit for up to confirmBatch of them or
    // for what confirmDelayMs gave. A kill before the commit loses nothing: the next sync finds
    // each card at the href its link already names and links it again (sync_run_confirm.cpp).
    bool confirmLater(Unconfirmed done);
    // Commits the batch once it is full or its first upload has waited long enough.
    bool confirmWhenDue();
    // Commits whatever waits; called once the uploads end, however they end.
    bool confirmUploads();
    // The card stays changed, for the next sync to send, and the note says why; the other
    // cards go on.
    bool leaveCard(const std::string& note, const Failure& why);

    // True, and the sync stops, once the person cancelled it.
    bool stopped();
    // Reads of the file, through the gate. What runs inside inTransaction is on the file's
    // thread already and calls state_ directly.
    bool onFile(const std::function<bool()>& work);
    bool inTransaction(const std::function<bool()>& changes);
    bool fileFailed();
    bool serverFailed(const Failure& failure);
    bool readRecord(std::int64_t id, SyncRecord& record);
    std::string collectionPath() const { return text(book_.path()); }
    // Whether href names a card directly in the address book; told when not.
    bool inBook(const std::string& href, const std::string& name);
    // 4.0 for a card that came as 4.0 from a server that takes it; else 3.0.
    exchange::VCardVersion uploadVersion(std::string_view base);

    contacts::RecordEngine& engine_;
    contacts::RecordSync state_;
    const SyncRequest& request_;
    FileGate& gate_;
    contacts::SyncAccount account_;
    QUrl book_;
    std::unique_ptr<CardDavClient> client_;
    SyncReport report_;
    std::vector<Unconfirmed> unconfirmed_;
    QElapsedTimer firstUnconfirmed_;   // started at the batch's first upload
    bool leftForLater_ = false;        // a server card without a valid ETag was not taken
    bool emptyAtToken_ = false;        // the token pull kept was taken with no card of ours there
    std::optional<bool> takesVCard4_;  // asked once, at the first 4.0 card to go up
    // The server's cards without a link by name, each with its href and keys; only once the
    // survey read them all.
    struct ServerNamesake {
        QString href;
        std::vector<std::string> keys;
    };
    std::map<std::string, std::vector<ServerNamesake>> serverNamesakes_;
    bool namesakesKnown_ = false;
    // Records a server card was linked to in this sync (or would be, in the dry run).
    std::set<std::int64_t> taken_;
};

}  // namespace cardsync::run
