// The sync state changed: a batch of calls in one durable transaction, each call under a
// savepoint of its own so that a refused one undoes itself alone. The commit numbers the batch
// in sync_account, so that a commit that reported an error is settled by the number the file
// then carries.
#include <algorithm>
#include <charconv>

#include "contacts/engine_inside.h"
#include "contacts/failure_text.h"
#include "contacts/record_card_hash.h"
#include "contacts/record_file.h"
#include "contacts/record_file_repair.h"
#include "contacts/record_find_index.h"
#include "contacts/record_sync.h"
#include "contacts/record_sync_account.h"
#include "contacts/record_sync_rows.h"

namespace contacts {

namespace {

// begin and commit report the refused text when a step fails before the commit itself. The pair
// goes to settleFailedCommit, whose second text is for a commit of which nobody can tell whether
// it reached the file.
constexpr ChangeTexts syncTexts{"无法保存同步的修改。", "不能确定同步的修改是否已经保存："};
// The lead-ins are handed to inBatch, which puts them before SQLite's message for a constraint and
// gives them to failWith for other failures.
constexpr const char* stateLeadIn = "无法保存同步状态。";
constexpr const char* modifyLeadIn = "无法修改记录。";
constexpr const char* removeLeadIn = "无法删除记录。";

// A call's own refusal, found by the call rather than by SQLite.
constexpr int missingRecord = -1;

// The conflict clause lets one statement serve a first write and a later one, so no caller has to
// know whether the key already has a row.
constexpr const char* upsertAccount =
    "INSERT INTO sync_account (key, value) VALUES (?1, ?2)"
    " ON CONFLICT (key) DO UPDATE SET value = excluded.value";

// Plain decimal text, the form that readBatch parses back; both have to change together.
std::string batchText(std::int64_t batch) {
    return std::to_string(batch);
}

// The number of the last batch committed, read in the batch's own transaction; 0 before the
// first.
int readBatch(sqlite3* db, std::int64_t& batch) {
    // Zero is set first because from_chars leaves its target alone when the text does not parse,
    // so a row without a readable number counts as 0, just as a missing row does.
    batch = 0;
    sqlite::Statement select;
    int rc = select.prepare(db, "SELECT value FROM sync_account WHERE key = ?1");
    if (rc == SQLITE_OK) {
        rc = select.bindText(1, account_keys::batch);
    }
    if (rc == SQLITE_OK && (rc = select.step()) == SQLITE_ROW) {
        const std::string text = select.columnText(0);
        std::from_chars(text.data(), text.data() + text.size(), batch);
    }
    // SQLITE_DONE means that there is no such row, which is an answer and not a failure; batch is
    // then still 0.
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// The batch is in the file when the file carries its number.
ChangeOutcome batchInFile(sqlite3* db, std::int64_t batch) {
    // The number is written in the same transaction as the changes, so it stands for all of them.
    // If the file carried 7, the batch is 8: reading 8 afterwards means saved, reading 7 means
    // that nothing of it was kept. A failed read decides neither.
    std::int64_t now = 0;
    if (readBatch(db, now) != SQLITE_OK) {
        return ChangeOutcome::unknown;
    }
    return now == batch ? ChangeOutcome::saved : ChangeOutcome::notSaved;
}

// One statement run to its end with what bind binds; SQLite's code, SQLITE_OK when done.
int run(sqlite3* db, const std::string& sql, const std::function<int(sqlite::Statement&)>& bind) {
    sqlite::Statement statement;
    int rc = statement.prepare(db, sql);
    if (rc == SQLITE_OK) {
        rc = bind(statement);
    }
    if (rc == SQLITE_OK) {
        rc = statement.step();
    }
    // The statement is stepped once only, so a row counts as success too. SQL passed here must be
    // a single statement that does its whole work in one step.
    return rc == SQLITE_DONE ? SQLITE_OK : (rc == SQLITE_ROW ? SQLITE_OK : rc);
}

int putAccount(sqlite3* db, const char* key, const std::string& value) {
    return run(db, upsertAccount, [&](sqlite::Statement& statement) {
        const int rc = statement.bindText(1, key);
        return rc == SQLITE_OK ? statement.bindText(2, value) : rc;
    });
}

// Inserts the link, or replaces the one of the same record: a UID or href of another link is a
// constraint failure, and a record that is not there writes nothing (missingRecord).
int putLink(sqlite3* db, std::int64_t record, const SyncLink& link) {
    // The order of these names is the order in which bindLink has to bind the link's values,
    // beginning at parameter 2. With seven fields, uid is ?2, base ?5, b1 to b7 are ?6 to ?12, and
    // conflict_etag is ?14. A column added here needs its value at the same place there.
    std::vector<std::string> columns = {"uid", "href", "etag", "base"};
    for (int number = 1; number <= contactFieldCount; ++number) {
        columns.push_back("b" + std::to_string(number));
    }
    columns.insert(columns.end(), {"conflict", "conflict_etag"});
    std::string names;
    std::string values;
    std::string sets;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        // Only the SET list needs a first entry without a comma; names and values follow record
        // and ?1, so each of their entries starts with one.
        const std::string comma = k == 0 ? "" : ", ";
        names += ", " + columns[k];
        values += ", ?" + std::to_string(k + 2);
        sets += comma + columns[k] + " = excluded." + columns[k];
    }
    // Selecting from a WHERE EXISTS makes the insert write no row when the record is gone. The
    // upsert covers a clash on record alone, so a UID or href that another link holds still fails
    // as a constraint, which inBatch turns into a refusal.
    const int rc =
        run(db,
            "INSERT INTO sync_links (record" + names + ") SELECT ?1" + values +
                " WHERE EXISTS (SELECT 1 FROM records WHERE rowid = ?1)"
                " ON CONFLICT (record) DO UPDATE SET " +
                sets,
            [&](sqlite::Statement& statement) {
                const int bound = statement.bindInt64(1, record);
                return bound == SQLITE_OK ? sync_rows::bindLink(statement, 2, link) : bound;
            });
    // An upsert that replaces a link counts as one change even when its values are the same, so
    // zero changes can only mean that the EXISTS test found no record.
    return rc == SQLITE_OK && sqlite3_changes(db) == 0 ? missingRecord : rc;
}

int putCard(sqlite3* db, std::int64_t record, const StoredCard& card) {
    // An empty card is kept as no row at all. Deleting where there is none also succeeds, so
    // callers need not check first.
    if (card.empty()) {
        return run(db, "DELETE FROM cards WHERE record = ?1",
                   [&](sqlite::Statement& statement) { return statement.bindInt64(1, record); });
    }
    return run(db, "INSERT OR REPLACE INTO cards (record, vcard, derived) VALUES (?1, ?2, ?3)",
               [&](sqlite::Statement& statement) {
                   int rc = statement.bindInt64(1, record);
                   if (rc == SQLITE_OK) {
                       rc = statement.bindText(2, card.vcard);
                   }
                   return rc == SQLITE_OK ? statement.bindText(3, card.derived) : rc;
               });
}

// The card as it is now is the one in step with the server, for the link's UID.
int putCardHash(sqlite3* db, const SyncLink& link, const StoredCard& card) {
    // While a conflict waits, the stored card is not in step with the server, so a hash kept
    // earlier is left as it was and the call still succeeds.
    if (!link.conflict.empty()) {
        return SQLITE_OK;
    }
    // The row is keyed by UID and not by record, so the hash belongs to the card's identity on the
    // server; a second call for that UID replaces the first hash.
    return run(db, "INSERT OR REPLACE INTO sync_card_hashes (uid, hash) VALUES (?1, ?2)",
               [&](sqlite::Statement& statement) {
                   const int rc = statement.bindText(1, link.uid);
                   return rc == SQLITE_OK ? statement.bindText(2, cardHash(card)) : rc;
               });
}

int deleteWhere(sqlite3* db, const std::string& sql, std::int64_t record) {
    return run(db, sql,
               [record](sqlite::Statement& statement) { return statement.bindInt64(1, record); });
}

// SQLite's extended codes carry the basic code in their low byte: 2067, a unique constraint, gives
// 19, which is SQLITE_CONSTRAINT. missingRecord needs its own test, since -1 masked gives 255.
bool isRefusal(int rc) {
    return rc == missingRecord || (rc & 0xff) == SQLITE_CONSTRAINT;
}

// The batch's own record changes run through the engine's statements, bound as its own changes
// bind them.
int stepRecord(RecordEngine::Impl& impl, sqlite::Statement& statement, const SyncFields& fields,
               std::int64_t rowid) {
    // bindTexts answers only yes or no, so a code is chosen for its failure. It is not a
    // constraint, so inBatch ends the batch instead of treating it as a refusal.
    int rc = impl.bindTexts(statement, fields) ? SQLITE_OK : SQLITE_RANGE;
    // Rowid 0 marks the insert, which has only the field parameters. For an update the rowid comes
    // after them, at ?8 with seven fields.
    if (rc == SQLITE_OK && rowid != 0) {
        rc = statement.bindInt64(contactFieldCount + 1, rowid);
    }
    if (rc == SQLITE_OK) {
        rc = statement.step();
    }
    // The statement belongs to the open file and serves the next call too, so it is reset on
    // success and failure alike; rc was taken before.
    statement.reset();
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// After the commit: the count from the file, the marks of removed records dropped, and the
// cursor on its record, or where a deletion puts it.
void followCommit(RecordEngine::Impl& impl, const std::vector<std::int64_t>& removed) {
    OpenFile& open = *impl.file;
    for (const std::int64_t record : removed) {
        open.marked.erase(record);
    }
    std::int64_t count = 0;
    // The batch is already in the file at this point, so a failed count must not turn the commit
    // into a failure. The cursor's values are dropped and the state is marked for reading again
    // instead.
    if (countedTotal(open.db.get(), count) != SQLITE_OK) {
        // Read again from the file at the next command that can.
        open.uncertain = true;
        open.current.clear();
        open.currentUnreadable = true;
        return;
    }
    // This has to be worked out from the old count, before the next line replaces it.
    const bool onRecord = open.count > 0 && open.rowid != 0;
    open.count = count;
    if (count == 0) {
        open.clearCursor();
        return;
    }
    if (!onRecord) {
        // With no record under the cursor, its number is brought into the new range: number 5 with
        // 3 records left becomes 3, and number 0 becomes 1. The return for an empty file above
        // keeps the upper bound from falling below 1.
        impl.moveToNumber(std::clamp<std::int64_t>(open.number, 1, count));
        return;
    }
    impl.placeAfterRemoval();
}

// One call of the open batch under its own savepoint. A refusal (a constraint, a missing
// record) is undone alone and the batch goes on; any other failure ends the batch, rolled back.
bool inBatch(RecordEngine::Impl& impl, const void* owner, const char* leadIn,
             const std::function<int(sqlite3*)>& body) {
    // The owner is compared so that a second RecordSync over the same engine cannot add to a batch
    // it did not begin. Nothing has touched the database yet, so the other batch goes on
    // undisturbed.
    if (!impl.file || !impl.file->sync || impl.file->sync->owner != owner) {
        impl.error = {ErrorKind::refused, "没有进行中的同步修改。"};
        return false;
    }
    sqlite3* db = impl.file->db.get();
    int rc = sqlite::execute(db, "SAVEPOINT sync_call");
    if (rc == SQLITE_OK) {
        rc = body(db);
    }
    if (rc == SQLITE_OK) {
        // Releasing only merges the call into the surrounding transaction; it becomes durable with
        // the batch's commit.
        rc = sqlite::execute(db, "RELEASE sync_call");
    }
    if (rc == SQLITE_OK) {
        return true;
    }
    // The error is put together before any rollback statement runs, because sqlite3_errmsg speaks
    // of the most recent call on the connection.
    if (rc == missingRecord) {
        impl.error = {ErrorKind::refused, "这条记录在联系人文件中找不到了。"};
    } else if ((rc & 0xff) == SQLITE_CONSTRAINT) {
        impl.error = {ErrorKind::refused, std::string(leadIn) +
                                              "同步状态里已经有另一条记录用着这个 UID 或地址。（" +
                                              sqlite3_errmsg(db) + "）"};
    } else {
        impl.failWith(leadIn);
    }
    // Some failures make SQLite roll back the whole transaction by itself, and autocommit is then
    // on again, so there is no batch left to go on with. ROLLBACK TO undoes the call but leaves
    // the savepoint open, hence the RELEASE after it. If any of this fails, the batch ends below.
    if (isRefusal(rc) && sqlite3_get_autocommit(db) == 0 &&
        sqlite::execute(db, "ROLLBACK TO sync_call") == SQLITE_OK &&
        sqlite::execute(db, "RELEASE sync_call") == SQLITE_OK) {
        return false;
    }
    impl.file->sync.reset();
    // The batch is over: no caller may take this for a refusal to go on from.
    if (impl.error.kind == ErrorKind::refused) {
        impl.error.kind = ErrorKind::io;
    }
    return false;
}

}  // namespace

bool RecordSync::begin() {
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    if (!sync_rows::ready(impl) || !impl.beginChange()) {
        return false;
    }
    sqlite3* db = impl.file->db.get();
    // The session stays local until every step has worked, so an early return destroys it and its
    // transaction with it. Only the move into the file at the end makes the batch visible to
    // inBatch.
    auto session = std::make_unique<SyncSession>(db, this);
    if (session->transaction.begin() != SQLITE_OK || readBatch(db, session->batch) != SQLITE_OK ||
        makeCardHashTable(db) != SQLITE_OK) {
        impl.failWith(syncTexts.refused);
        return false;
    }
    // A file without a number gives batch 1, one that carries 7 gives 8. The number is written
    // only by commit, so a batch rolled back uses none up.
    session->batch += 1;
    impl.file->sync = std::move(session);
    return true;
}

bool RecordSync::addRecord(const SyncFields& fields, const StoredCard& card, SyncLink& link) {
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    // The fields are checked only when this object's batch is open; otherwise inBatch gives the
    // refusal for the missing batch. Fields that do not fit are refused before any savepoint, so
    // the batch stays open.
    if (impl.file && impl.file->sync && impl.file->sync->owner == this &&
        !impl.checkTexts(fields)) {
        return false;
    }
    std::int64_t rowid = 0;
    if (!inBatch(impl, this, addTexts.refused, [&](sqlite3* db) {
            int rc = stepRecord(impl, impl.file->insertRow, fields, 0);
            // Taken straight after the insert, because the inserts for the card, link and hash
            // that follow would change what SQLite reports as the last rowid.
            rowid = sqlite3_last_insert_rowid(db);
            if (rc == SQLITE_OK && !card.empty()) {
                rc = putCard(db, rowid, card);
            }
            if (rc == SQLITE_OK) {
                rc = impl.keepKeys(rowid, fields, &card);
            }
            if (rc == SQLITE_OK) {
                rc = putLink(db, rowid, link);
            }
            return rc == SQLITE_OK ? putCardHash(db, link, card) : rc;
        })) {
        return false;
    }
    // Set only once the whole call has held, so a refused call leaves the caller's link as it was.
    // putLink got the rowid as its own argument.
    link.record = rowid;
    return true;
}

bool RecordSync::updateRecord(std::int64_t record, const SyncFields& fields, const StoredCard& card,
                              const SyncLink& link, const StoredCard* inStep) {
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    if (impl.file && impl.file->sync && impl.file->sync->owner == this &&
        !impl.checkTexts(fields)) {
        return false;
    }
    return inBatch(impl, this, modifyLeadIn, [&](sqlite3* db) {
        int rc = stepRecord(impl, impl.file->updateRow, fields, record);
        // The count of changes must be read before the next statement replaces it. No row updated
        // means that the record is gone, and nothing is then written for its card or link.
        if (rc == SQLITE_OK && sqlite3_changes(db) == 0) {
            rc = missingRecord;
        }
        if (rc == SQLITE_OK) {
            rc = putCard(db, record, card);
        }
        if (rc == SQLITE_OK) {
            rc = impl.keepKeys(record, fields, &card);
        }
        if (rc == SQLITE_OK) {
            rc = putLink(db, record, link);
        }
        // With inStep given, the hash kept is that of a card other than the stored one, so the
        // record still counts as changed and is sent at the next upload.
        return rc == SQLITE_OK ? putCardHash(db, link, inStep != nullptr ? *inStep : card) : rc;
    });
}

bool RecordSync::writeLink(const SyncLink& link) {
    return inBatch(EngineInside::of(engine_), this, stateLeadIn,
                   [&](sqlite3* db) { return putLink(db, link.record, link); });
}

bool RecordSync::dropLink(std::int64_t record) {
    // A record without a link is no failure. This statement leaves the hash of the link's UID;
    // keepUnknownCardHashes drops it if no link has that UID by then.
    return inBatch(EngineInside::of(engine_), this, stateLeadIn, [&](sqlite3* db) {
        return deleteWhere(db, "DELETE FROM sync_links WHERE record = ?1", record);
    });
}

// The link goes first, so that the trigger finds none to make a tombstone of.
bool RecordSync::removeRecord(std::int64_t record) {
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    if (!inBatch(impl, this, removeLeadIn, [&](sqlite3* db) {
            int rc = deleteWhere(db, "DELETE FROM sync_links WHERE record = ?1", record);
            if (rc == SQLITE_OK) {
                rc = deleteWhere(db, "DELETE FROM records WHERE rowid = ?1", record);
            }
            // The count is that of the second DELETE, so a record that had no link is removed
            // normally. When the record itself is missing, the refusal also brings back a link
            // deleted just before.
            return rc == SQLITE_OK && sqlite3_changes(db) == 0 ? missingRecord : rc;
        })) {
        return false;
    }
    // Noted only after the removal succeeded. followCommit uses the list to drop marks, and a
    // rolled back batch takes the list with it, so its records keep theirs.
    impl.file->sync->removed.push_back(record);
    return true;
}

bool RecordSync::dropTombstone(const std::string& uid) {
    return inBatch(EngineInside::of(engine_), this, stateLeadIn, [&](sqlite3* db) {
        return run(db, "DELETE FROM sync_tombstones WHERE uid = ?1",
                   [&](sqlite::Statement& statement) { return statement.bindText(1, uid); });
    });
}

bool RecordSync::updateTombstoneEtag(const std::string& uid, const std::string& href,
                                     const std::string& etag) {
    return inBatch(EngineInside::of(engine_), this, stateLeadIn, [&](sqlite3* db) {
        // Both UID and href must match, and a tombstone is never created here: without one the
        // update touches no row and the call still answers true.
        return run(db, "UPDATE sync_tombstones SET etag = ?3 WHERE uid = ?1 AND href = ?2",
                   [&](sqlite::Statement& statement) {
                       int rc = statement.bindText(1, uid);
                       if (rc == SQLITE_OK) {
                           rc = statement.bindText(2, href);
                       }
                       return rc == SQLITE_OK ? statement.bindText(3, etag) : rc;
                   });
    });
}

bool RecordSync::keepUnknownCardHashes() {
    return inBatch(EngineInside::of(engine_), this, stateLeadIn, [&](sqlite3* db) {
        // The NOT EXISTS in the insert keeps known hashes untouched; overwriting one would hide a
        // card change not yet sent. The LEFT JOIN gives a link whose record has no card a row as
        // well, so that a card added later shows as a change.
        return sqlite::execute(
            db,
            "DELETE FROM sync_card_hashes WHERE NOT EXISTS (SELECT 1 FROM sync_links AS l"
            " WHERE l.uid = sync_card_hashes.uid);"
            "INSERT INTO sync_card_hashes (uid, hash) SELECT l.uid, card_hash(c.vcard, c.derived)"
            " FROM sync_links AS l LEFT JOIN cards AS c ON c.record = l.record WHERE l.base <> ''"
            " AND l.conflict = '' AND NOT EXISTS (SELECT 1 FROM sync_card_hashes AS h WHERE"
            " h.uid = l.uid);");
    });
}

bool RecordSync::setSyncToken(const std::string& token) {
    return inBatch(EngineInside::of(engine_), this, stateLeadIn,
                   [&](sqlite3* db) { return putAccount(db, syncTokenKey, token); });
}

bool RecordSync::setServerTraits(const std::string& authScheme, bool noSyncCollection) {
    return inBatch(EngineInside::of(engine_), this, stateLeadIn, [&](sqlite3* db) {
        const int rc = putAccount(db, account_keys::authScheme, authScheme);
        return rc == SQLITE_OK
                   ? putAccount(db, account_keys::noSyncCollection, noSyncCollection ? "1" : "0")
                   : rc;
    });
}

bool RecordSync::commit() {
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    // Cleared first, so that a warning found after this call comes from this commit and not from
    // an earlier change.
    impl.warning.clear();
    if (!impl.file || !impl.file->sync || impl.file->sync->owner != this) {
        impl.error = {ErrorKind::refused, "没有进行中的同步修改。"};
        return false;
    }
    // The batch ends here whatever happens; what is not committed rolls back with the session.
    const std::unique_ptr<SyncSession> session = std::move(impl.file->sync);
    sqlite3* db = impl.file->db.get();
    // The number and the find index go into the same transaction as the batch's changes, so they
    // are kept or lost with them. A failure here comes before the commit is tried, so there is
    // nothing to settle.
    if (putAccount(db, account_keys::batch, batchText(session->batch)) != SQLITE_OK ||
        updateFindIndex(db) != SQLITE_OK) {
        impl.failWith(syncTexts.refused);
        return false;
    }
    // A reported error does not prove that nothing was saved, so the file is asked for its batch
    // number. When the changes turn out to be there, the code goes on as after a plain commit.
    if (session->transaction.commit() != SQLITE_OK &&
        !impl.settleFailedCommit(
            syncTexts, [&](sqlite3* file) { return batchInFile(file, session->batch); })) {
        return false;
    }
    followCommit(impl, session->removed);
    return true;
}

void RecordSync::rollback() {
    RecordEngine::Impl& impl = EngineInside::of(engine_);
    if (impl.file && impl.file->sync && impl.file->sync->owner == this) {
        impl.file->sync.reset();
    }
}

bool RecordSync::writeAccount(const SyncAccount& account) {
    // Paired by position with account_keys::texts: index 4, for example, puts syncToken under
    // syncTokenKey. A text added or moved in one list must be added or moved in the other.
    const std::string* texts[] = {&account.url,         &account.user,      &account.displayName,
                                  &account.certificate, &account.syncToken, &account.lastSync,
                                  &account.lastOutcome};
    if (!begin()) {
        return false;
    }
    const bool written = inBatch(EngineInside::of(engine_), this, stateLeadIn, [&](sqlite3* db) {
        int rc = SQLITE_OK;
        for (std::size_t k = 0; rc == SQLITE_OK && k < std::size(texts); ++k) {
            rc = putAccount(db, account_keys::texts[k], *texts[k]);
        }
        if (rc == SQLITE_OK) {
            rc = putAccount(db, account_keys::everyMinutes, std::to_string(account.everyMinutes));
        }
        if (rc == SQLITE_OK) {
            rc = putAccount(db, account_keys::keyringId, account.keyringId);
        }
        if (rc == SQLITE_OK) {
            rc = putAccount(db, account_keys::authScheme, account.authScheme);
        }
        if (rc == SQLITE_OK) {
            rc = putAccount(db, account_keys::noSyncCollection,
                            account.noSyncCollection ? "1" : "0");
        }
        return rc == SQLITE_OK ? putAccount(db, account_keys::passwordInKeyring,
                                            account.passwordInKeyring ? "1" : "0")
                               : rc;
    });
    // A refused call leaves the batch open, so it has to be ended here. After any other failure
    // inBatch has already ended it, and rollback then does nothing.
    if (!written) {
        rollback();
        return false;
    }
    return commit();
}

bool RecordSync::forgetAccount() {
    if (!begin()) {
        return false;
    }
    const bool forgotten = inBatch(EngineInside::of(engine_), this, stateLeadIn, [&](sqlite3* db) {
        // The batch row is spared because it numbers the file's commits and is no part of the
        // account; the commit below then raises it as usual.
        const std::string sql = std::string("DELETE FROM sync_account WHERE key <> '") +
                                account_keys::batch +
                                "'; DELETE FROM sync_links; DELETE FROM sync_tombstones;"
                                " DELETE FROM sync_card_hashes;";
        return sqlite::execute(db, sql.c_str());
    });
    if (!forgotten) {
        rollback();
        return false;
    }
    return commit();
}

}  // namespace contacts
