/*
 * Runs an import straight on a contact file: open takes the turn, opens the target and builds the
 * CardStore that store and finish then work through. Those two need an open that succeeded,
 * because store_ is empty until then; abandon may also follow a failed one.
 */
#include "door/file_destination.h"

#include <utility>

namespace exchange {

FileDestination::FileDestination(std::string contactFile, TurnWait waitingForTurn)
    : contactFile_(std::move(contactFile)), waitingForTurn_(std::move(waitingForTurn)) {}

bool FileDestination::open(const StoreRules& rules, std::string& failure) {
    rules_ = rules;
    if (!turn_.take(contactFile_, rules.dryRun, waitingForTurn_)) {
        // failure stays untouched here; stoppedWaiting_ is what tells this end from a file that
        // would not open.
        stoppedWaiting_ = true;
        return false;
    }
    if (!target_.open(engine_, contactFile_, rules.dryRun, failure)) {
        return false;
    }
    store_.emplace(engine_, file_, rules_);
    return true;
}

bool FileDestination::store(const std::vector<CardToStore>& cards, const ImportProgress&,
                            std::vector<CardVerdict>& verdicts, bool& cancelled, std::string&) {
    cancelled = false;
    // A card's trouble travels in its verdict, so the call itself reports success.
    store_->store(cards, verdicts);
    return true;
}

ImportFinish FileDestination::finish(bool commit) {
    ImportFinish finish = store_->finish(commit);
    if (!finish.ok || !commit || rules_.dryRun) {
        return finish;
    }
    // With no card to put in, a missing file is still made, as an import always has.
    if (std::string failure; !target_.make(engine_, failure)) {
        return {false, finish.imported, std::move(failure), {}};
    }
    finish.diskWarning = engine_.diskWarningText();
    return finish;
}

void FileDestination::abandon() {
    if (store_) {
        store_->rollback();
    }
    // Rolled back first, so that no import is still open on a made file when it is discarded.
    engine_.rollbackImport();
    if (!rules_.dryRun) {
        target_.discardMade(engine_);
    }
}

std::unique_ptr<CardDestination> fileDestination(const std::string& contactFile) {
    return std::make_unique<FileDestination>(contactFile);
}

}  // namespace exchange
