// The record engine's inside, shared by the files that implement it: the open file, its
// prepared statements and the cursor.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "contacts/record_engine.h"
#include "contacts/record_file_repair.h"
#include "contacts/record_keys.h"
#include "contacts/record_ranks.h"
#include "contacts/sqlite_database.h"
#include "contacts/sqlite_statement.h"
#include "contacts/sqlite_transaction.h"

namespace contacts {

struct Scan;

// A streamed import while it is open: its transaction, which rolls back unless committed, and
// what settling its commit needs. Nothing per record: the rows wait in SQLite's own pages.
// A larger page cache while an import runs: the name index takes names in no order, and with
// SQLite's default 2 MiB its pages are written out and read back again and again. The default
// comes back when the import ends.
class ImportCache {
  public:
    explicit ImportCache(sqlite3* db);
    ~ImportCache();
    ImportCache(const ImportCache&) = delete;
    ImportCache& operator=(const ImportCache&) = delete;

  private:
    sqlite3* db_;
    std::int64_t before_ = 0;
    bool set_ = false;
};

struct ImportSession {
    explicit ImportSession(sqlite3* db) : cache(db), transaction(db) {}
    ImportCache cache;  // outlives the transaction
    sqlite::Transaction transaction;
    std::int64_t rowidBefore = 0;  // the largest rowid when it began: its rows come after it
    std::int64_t added = 0;
    std::int64_t lastRowid = 0;
    std::vector<std::string> lastTexts;  // the last record added
    // The last record an import completed (completeRecord), which settles a commit that added
    // none; 0 when none was.
    std::int64_t completedRowid = 0;
    std::vector<std::string> completedTexts;
};

// A batch of sync changes while it is open (RecordSync's begin to commit): its transaction, the
// number the commit gives the batch, by which a failed commit is settled, and the records it
// removed, whose marks go with them.
struct SyncSession {
    SyncSession(sqlite3* db, const void* owner) : transaction(db), owner(owner) {}
    sqlite::Transaction transaction;
    const void* owner;  // the RecordSync that began it
    std::int64_t batch = 0;
    std::vector<std::int64_t> removed;
};

// Everything that exists only while a file is open.
struct OpenFile {
    sqlite::Database db;
    std::vector<FieldInfo> fields;
    std::int64_t count = 0;
    // The cursor: the current record's rowid and number, meaningful when there are records. A
    // rowid of 0 means a move could not find the record with that number; the next move looks
    // it up again.
    std::int64_t rowid = 0;
    std::int64_t number = 0;
    std::vector<FieldValue> current;  // the current record's values, read when the cursor moves
    bool currentUnreadable = false;   // the last read of the current record failed
    bool findFailed = false;          // the last search met a record it could not read
    // A change failed at its commit and a read could not tell whether it reached the file: the
    // count and the cursor are read again from the file at the next command that can.
    bool uncertain = false;
    std::unordered_set<std::int64_t> marked;
    // While findRecord asks its condition: the visited record's field 1, read in place so that
    // a record the condition does not look at costs no copies. Other fields are looked up on
    // demand into current, which scanLoaded then says holds the visited record.
    Scan* scan = nullptr;
    sqlite3_value* scanName = nullptr;
    bool scanLoaded = false;

    sqlite::Statement selectRow;
    sqlite::Statement firstRow;
    sqlite::Statement lastRow;
    sqlite::Statement nextRow;
    sqlite::Statement previousRow;
    sqlite::Statement rowAtOrAfter;
    sqlite::Statement namedRow;
    sqlite::Statement untypedNameRow;
    sqlite::Statement insertRow;
    sqlite::Statement updateRow;
    sqlite::Statement deleteRow;
    sqlite::Statement insertCard;
    sqlite::Statement selectCard;
    sqlite::Statement namedExists;
    sqlite::Statement putKeys;
    // Prepared at their first use: an import asks them for every card.
    sqlite::Statement uidOwner;
    sqlite::Statement keyedNamed;
    RecordRanks ranks;
    // The recount once begun and until it ends; every change finishes it first.
    std::unique_ptr<Recount> recount;
    bool countsChecked = false;  // a recount has ended since the open

    int fieldCount() const { return static_cast<int>(fields.size()); }
    // No records left: no cursor, nothing read.
    void clearCursor() {
        rowid = 0;
        number = 0;
        current.clear();
        currentUnreadable = false;
    }
    bool hasCurrent() const { return count > 0; }

    // Last, so that they roll back before the statements and the connection go.
    std::unique_ptr<ImportSession> import;
    std::unique_ptr<SyncSession> sync;
};

// What the file holds after a change whose transaction failed.
enum class ChangeOutcome { saved, notSaved, unknown };

// A failed SQLite call as it was reported, kept before later calls overwrite the connection's
// error.
struct SqliteFailure {
    int code = SQLITE_OK;
    int systemError = 0;
    std::string message;
};

// Whether a change is in the file, asked through a connection to it.
using InFile = std::function<ChangeOutcome(sqlite3* db)>;

// The texts a failed change is told with: refused, and perhaps made.
struct ChangeTexts {
    const char* refused;
    const char* uncertain;
};

struct RecordEngine::Impl {
    std::unique_ptr<OpenFile> file;
    EngineError error;
    std::string warning;       // set by a change that is saved although the disk reported an error
    std::string repairNotice;  // what the open or a recount repaired, not yet told
    std::string phoneRegion{defaultPhoneRegion};  // the region the keys read numbers in

    bool prepareStatements(OpenFile& open);
    // Puts the cursor on that record and reads it.
    void moveTo(std::int64_t rowid, std::int64_t number);
    // The same by number alone, 1..count.
    void moveToNumber(std::int64_t number);
    // The record of this number could not be found: it reads as an unreadable record.
    void lostRecord(std::int64_t number);
    // After records were removed, with the count already the new one (above 0): the current
    // record if it is kept, else the one that took its place, else the last.
    void placeAfterRemoval();
    void readCurrent();
    bool checkTexts(std::span<const std::string> texts);
    bool bindTexts(sqlite::Statement& statement, std::span<const std::string> texts);
    // The record's keys written beside it, in the transaction that writes it; a card given (an
    // added record's) sets its UID, else the UID already kept stays. SQLite's code.
    int keepKeys(std::int64_t rowid, std::span<const std::string> texts,
                 const StoredCard* card = nullptr);
    void keepTexts(std::span<const std::string> texts);
    void failWith(const std::string& leadIn);
    SqliteFailure lastFailure() const;
    // The change is in the file although the commit reported failure: said as a warning.
    void warnSavedDespite(const SqliteFailure& failure);
    // The change may or may not be in the file: said as a failure, and the cursor and count
    // are read again at the next command.
    void failUncertain(const std::string& leadIn, const SqliteFailure& failure);
    // The count and cursor from the file after an uncertain change, once the file reads again.
    void settleUncertain();
    // Every change starts here: no warning from an earlier change, an uncertain one settled.
    // False when no file is open or an import is (nothing may come between its records).
    bool beginChange();
    // True, with the error set, while an import or a batch of sync changes is open.
    bool refuseDuringImport();
    bool settleFailedCommit(const ChangeTexts& texts, const InFile& inFile);
    // Goes on with the recount until the deadline (begins one when none runs); done once it has
    // ended, the answer then verifyCounts'.
    bool recountUntil(Recount::Clock::time_point deadline, bool& done);
};

// Whether the row with this rowid is in the file as db reads it, and when texts are given,
// holds exactly them.
ChangeOutcome rowHolds(sqlite3* db, int fieldCount, std::int64_t rowid,
                       std::span<const std::string> texts);

// The texts of the changes that add records.
inline constexpr ChangeTexts addTexts{"无法加入记录。", "不能确定记录是否已经加入："};

// One rowid from a statement whose first column is one: SQLITE_ROW with it in rowid, SQLITE_DONE
// when there is none (or it is NULL), else SQLite's error code. The statement is reset after.
int stepRowid(sqlite::Statement& statement, std::int64_t& rowid);

}  // namespace contacts
