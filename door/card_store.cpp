#include "door/card_store.h"

#include "contacts/contact_record.h"
#include "contacts/record_backup.h"
#include "contacts/record_matching.h"
#include "door/outcome_texts.h"
#include "formats/card_completion.h"
#include "matching/card_uid.h"
#include "matching/phone_key.h"

namespace exchange {

namespace {

// The import has ended, rolled back.
CardVerdict fail(std::string failure) {
    return {CardVerdict::Kind::failed, std::move(failure)};
}

// Whether one field of the card and of the record hold one value: numbers as numbers, e-mail
// addresses without case, the rest trimmed.
bool sameValue(const contacts::KeyedRecord& record, const contacts::RecordKeys& keys,
               const std::string& text, int number) {
    switch (number) {
        case contacts::phoneField:
            return record.keys.phone == keys.phone;
        case contacts::emailField:
            return record.keys.email == keys.email;
        case contacts::qqField:
            return record.keys.qq == keys.qq;
        default:
            return matching::valueKey(record.fields[number - 1]) == matching::valueKey(text);
    }
}

// Every field both hold is one value.
bool agrees(const contacts::KeyedRecord& record, const contacts::RecordKeys& keys,
            const std::vector<std::string>& fields) {
    for (std::size_t k = 0; k < fields.size() && k < record.fields.size(); ++k) {
        const int number = static_cast<int>(k + 1);
        if (!fields[k].empty() && !record.fields[k].empty() &&
            !sameValue(record, keys, fields[k], number)) {
            return false;
        }
    }
    return true;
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
    engine_.setPhoneRegion(rules_.region);
    const std::string& name = card.fields.at(contacts::fieldName - 1);
    CardVerdict verdict;
    if (rules_.skipSameNames && isDuplicate(name, verdict)) {
        return verdict;
    }
    if (!rules_.skipSameNames && !rules_.keepDuplicateNames && settledByRecords(card, verdict)) {
        return verdict;
    }
    if (verdict.kind == CardVerdict::Kind::failed) {
        return verdict;
    }
    const CardVerdict::Kind storedAs = verdict.kind;
    if (!begin(verdict)) {
        return verdict;
    }
    if (!engine_.importRecord(card.fields, card.card)) {
        if (engine_.lastError().kind == contacts::ErrorKind::refused && engine_.importOpen()) {
            return refuse(engine_.lastErrorText());
        }
        return fail(failureMessage(engine_.lastError()));
    }
    return {storedAs, {}};
}

// A file not made yet holds nobody. Its own UID settles it; else the first record of the name
// whose every shared field agrees: a repeat, or completed by the card when it has more. A record
// of the name with a field that differs leaves the card a namesake.
bool CardStore::settledByRecords(const CardToStore& card, CardVerdict& verdict) {
    verdict = {CardVerdict::Kind::stored, {}};
    if (!engine_.isOpen()) {
        return false;
    }
    const auto failed = [&] {
        engine_.rollbackImport();
        verdict = fail(failureMessage(engine_.lastError()));
        return true;
    };
    std::int64_t owner = 0;
    if (!engine_.recordWithUid(matching::cardUid(card.card.vcard), owner)) {
        return failed();
    }
    if (owner != 0) {
        verdict = {CardVerdict::Kind::sameUid, {}};
        return true;
    }
    const std::string& name = card.fields.at(contacts::fieldName - 1);
    bool found = false;
    if (!engine_.hasRecordNamed(name, found)) {
        return failed();
    }
    if (!found) {
        return false;
    }
    std::vector<contacts::KeyedRecord> records;
    if (!engine_.recordsNamed(name, records)) {
        return failed();
    }
    const contacts::RecordKeys keys = contacts::recordKeysOf(card.fields, "", rules_.region);
    for (const contacts::KeyedRecord& record : records) {
        if (!agrees(record, keys, card.fields)) {
            continue;
        }
        const Completion completion =
            completionOf(record.fields, record.card, card.fields, card.card);
        if (!completion.more) {
            verdict = {CardVerdict::Kind::repeat, {}};
            return true;
        }
        if (!begin(verdict)) {
            return true;
        }
        if (!engine_.completeRecord(record.rowid, completion.fields, completion.card)) {
            if (engine_.lastError().kind == contacts::ErrorKind::refused && engine_.importOpen()) {
                verdict = refuse(engine_.lastErrorText());
                return true;
            }
            verdict = fail(failureMessage(engine_.lastError()));
            return true;
        }
        ++completed_;
        verdict = {CardVerdict::Kind::completed, {}};
        return true;
    }
    verdict = {CardVerdict::Kind::namesake, {}};
    return false;
}

ImportFinish CardStore::finish(bool commit) {
    engine_.setPhoneRegion(contacts::defaultPhoneRegion);
    ImportFinish finish;
    finish.imported = doomed_ ? 0 : engine_.importedCount();
    finish.completed = doomed_ ? 0 : completed_;
    // Counted inside the import's transaction, so that a dry run tells the same.
    if (!rules_.keepDuplicateNames && engine_.importOpen() && commit &&
        finish.imported + finish.completed > 0 &&
        !engine_.duplicateGroupCount(finish.duplicateGroups)) {
        finish.duplicateGroups = 0;
    }
    if (rules_.dryRun || !commit) {
        engine_.rollbackImport();
    } else if (engine_.importOpen() && !engine_.commitImport()) {
        finish.ok = false;
        finish.failure = failureMessage(engine_.lastError());
    }
    finish.diskWarning = engine_.diskWarningText();
    const bool wrote =
        finish.ok && !rules_.dryRun && commit && finish.imported + finish.completed > 0;
    if (!wrote) {
        discardCopy();
    }
    return finish;
}

void CardStore::rollback() {
    engine_.setPhoneRegion(contacts::defaultPhoneRegion);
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
