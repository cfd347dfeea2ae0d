// Uploads confirmed in batches. Until its batch commits, an upload done on the server is in the
// file as it was before: a new card's link names the href and UID it was sent to, with no ETag;
// a changed card's link names its earlier ETag and base. A sync killed there finds the card at
// that href at its next listing and links it again over the server's version (which holds the
// fields sent, so nothing merges into a conflict), and a new card's If-None-Match: * can never
// make it twice. So a batch lost costs requests again, never a card.
#include "sync/sync_run_state.h"

#include <utility>

namespace cardsync::run {

namespace {

constexpr std::size_t confirmBatch = 50;
constexpr qint64 confirmDelayMs = 100;

}  // namespace

bool SyncRun::confirmLater(Unconfirmed done) {
    if (unconfirmed_.empty()) {
        firstUnconfirmed_.start();
    }
    unconfirmed_.push_back(std::move(done));
    return confirmWhenDue();
}

bool SyncRun::confirmWhenDue() {
    if (unconfirmed_.size() < confirmBatch &&
        (unconfirmed_.empty() || firstUnconfirmed_.elapsed() < confirmDelayMs)) {
        return true;
    }
    return confirmUploads();
}

bool SyncRun::confirmUploads() {
    if (unconfirmed_.empty()) {
        return true;
    }
    const std::vector<Unconfirmed> batch = std::move(unconfirmed_);
    unconfirmed_.clear();
    return inTransaction([&] {
        for (const Unconfirmed& done : batch) {
            // The record as it is now: an edit made since the upload stays, and the next sync
            // sends it, since it differs from the base.
            SyncRecord now;
            if (!readRecord(done.record, now)) {
                if (!report_.fileFailure.empty()) {
                    return false;
                }
                // Deleted since: its tombstone names the card the upload made.
                if (!state_.updateTombstoneEtag(done.link.uid, done.link.href, done.link.etag)) {
                    return fileFailed();
                }
                continue;
            }
            if (!state_.updateRecord(done.record, now.fields, done.card.value_or(now.card),
                                     done.link)) {
                return fileFailed();
            }
        }
        return true;
    });
}

}  // namespace cardsync::run
