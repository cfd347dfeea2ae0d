#include "door/card_store.h"

#include "contacts/contact_record.h"
#include "contacts/record_backup.h"
#include "door/outcome_texts.h"

namespace exchange {

namespace {

// The import has ended, rolled back.
CardVerdict fail(std::string failure) {
    return {CardVerdict::Kind::failed, std::move(failure)};
}

}  // namespace

CardStore::CardStore(contacts::RecordEngine& engine, StoreFile& file, const StoreRules& rules)
    : engine_(engine), file_(file), rules_(rules), backUp_(file.existed() && !rules.dryRun) {}

CardVerdict CardStore::store(const CardToStore& card) {
    if (!card.problem.empty()) {
        return refuse(card.problem);
    }
    if (doomed_) {
        // Nothing will be imported: the rest is only checked, to list every refusal.
        if (std::string failure; !file_.openForCheck(engine_, failure)) {
            return fail(std::move(failure));
        }
        if (!engine_.checkRecord(card.fields)) {
            return refuse(engine_.lastErrorText());
        }
        return {CardVerdict::Kind::checked, {}};
    }
    const std::string& name = card.fields.at(contacts::fieldName - 1);
    CardVerdict verdict;
    if (isDuplicate(name, verdict)) {
        return verdict;
    }
    if (!begin(verdict)) {
        return verdict;
    }
    if (!engine_.importRecord(card.fields, card.card)) {
        if (engine_.lastError().kind == contacts::ErrorKind::refused && engine_.importOpen()) {
            return refuse(engine_.lastErrorText());
        }
        return fail(failureMessage(engine_.lastError()));
    }
    return {CardVerdict::Kind::stored, {}};
}

ImportFinish CardStore::finish(bool commit) {
    ImportFinish finish;
    finish.imported = doomed_ ? 0 : engine_.importedCount();
    if (rules_.dryRun || !commit) {
        engine_.rollbackImport();
    } else if (engine_.importOpen() && !engine_.commitImport()) {
        finish.ok = false;
        finish.failure = failureMessage(engine_.lastError());
    }
    finish.diskWarning = engine_.diskWarningText();
    const bool wrote = finish.ok && !rules_.dryRun && commit && finish.imported > 0;
    if (!wrote) {
        discardCopy();
    }
    return finish;
}

void CardStore::rollback() {
    engine_.rollbackImport();
    discardCopy();
}

// The copy taken before the first card stands for a change that was never made.
void CardStore::discardCopy() {
    if (!copyMadeNow_.empty()) {
        contacts::discardBackup(copyMadeNow_);
        copyMadeNow_.clear();
    }
}

// A file not made yet holds no names.
bool CardStore::isDuplicate(const std::string& name, CardVerdict& verdict) {
    bool found = false;
    if (!rules_.keepDuplicateNames && engine_.isOpen() && !engine_.hasRecordNamed(name, found)) {
        engine_.rollbackImport();
        verdict = fail(failureMessage(engine_.lastError()));
        return true;  // not to be stored: the import ends
    }
    if (found) {
        verdict = {CardVerdict::Kind::duplicate, {}};
    }
    return found;
}

// The file made, or its copy taken, before the first card goes in.
bool CardStore::begin(CardVerdict& verdict) {
    if (engine_.importOpen()) {
        return true;
    }
    if (std::string failure; !file_.make(engine_, failure)) {
        verdict = fail(std::move(failure));
        return false;
    }
    std::string copy;
    bool madeNow = false;
    if (backUp_ && !engine_.backupFile("import", copy, madeNow)) {
        verdict = fail("导入前" + engine_.lastErrorText() + "没有导入任何联系人。\n");
        return false;
    }
    if (madeNow) {
        copyMadeNow_ = copy;
    }
    backUp_ = false;
    if (!engine_.beginImport()) {
        verdict = fail(failureMessage(engine_.lastError()));
        return false;
    }
    return true;
}

CardVerdict CardStore::refuse(std::string reason) {
    if (rules_.refusalsEndIt && !doomed_) {
        doomed_ = true;
        engine_.rollbackImport();
    }
    return {CardVerdict::Kind::refused, std::move(reason)};
}

void CardStore::store(const std::vector<CardToStore>& cards, std::vector<CardVerdict>& verdicts) {
    verdicts.clear();
    for (const CardToStore& card : cards) {
        verdicts.push_back(store(card));
        if (verdicts.back().kind == CardVerdict::Kind::failed) {
            // The import has ended: the rest share its end.
            verdicts.resize(cards.size(), verdicts.back());
            return;
        }
    }
}

}  // namespace exchange
