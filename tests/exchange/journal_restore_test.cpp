// A journal beside the contact file that is not the file's own: copied with the file before it
// is rolled back, told once, and either state restored from the copy.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "contacts/contact_record.h"
#include "contacts/record_backup.h"
#include "contacts/record_engine.h"
#include "contacts/record_file.h"
#include "tests/exchange/scratch_folder.h"
#include "tests/support/ended_run_journal.h"
#include "tests/support/integrity_check.h"

namespace {

using namespace exchange;

// sqlite3_exec runs every statement in the string, so the many INSERTs of insertSql() need one
// call. A failed ASSERT leaves only this function; the caller goes on with the failure recorded.
void runSql(const std::string& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Both ends are included: insertSql(1, 9) adds nine records, 人1 to 人9. The seven values must match
// the seven columns asked for, or SQLite rejects the statement.
std::string insertSql(int from, int to) {
    std::string sql;
    for (int k = from; k <= to; ++k) {
        sql += "INSERT INTO records (" + contacts::recordColumnList(7) + ") VALUES ('人" +
               std::to_string(k) + "', '', '', '', '', '', '');";
    }
    return sql;
}

// Opening file_ with a RecordEngine is what sets off the copy and the rollback. SetUp therefore
// doesn't open it again once the journal lies there, and each test chooses the call that opens it
// first.
class JournalTest : public exchangetest::ScratchFolder {
  protected:
    // ming.edb with 40 records, and beside it the journal of a run ended while it added the
    // last 31 to the file's earlier state of 9: what a folder copied back, or the file restored
    // by hand beside a killed run's journal, leaves.
    void SetUp() override {
        ScratchFolder::SetUp();
        file_ = path("ming.edb");
        {
            // The engine has a scope of its own, so it is gone before runSql() opens the file over
            // a separate connection.
            contacts::RecordEngine engine;
            ASSERT_TRUE(engine.createFile(file_, contacts::contactFields()));
        }
        runSql(file_, insertSql(1, 9));
        journal_ = support::leaveEndedRunJournal(file_, insertSql(10, 40));
        // Read as plain bytes after the journal was left, so this is the state with 40 records
        // that a copy must match.
        fileBytes_ = read(file_);
        // SQLite rolls back only a journal with a valid header, which begins with these bytes;
        // without them the tests would have nothing to roll back.
        ASSERT_EQ(journal_.substr(0, 4), "\xd9\xd5\x05\xf9");
    }

    // Opening would itself roll back a journal still beside the file, so the tests call this only
    // after a restore.
    std::int64_t records() const {
        contacts::RecordEngine engine;
        EXPECT_TRUE(engine.openFile(file_)) << engine.lastErrorText();
        return engine.recordCount();
    }

    // The copy is named by its number in the list or by its path; an empty text only lists the
    // copies.
    Outcome restore(const std::string& copy, bool withJournal) const {
        RestoreOptions options;
        options.contactFile = file_;
        options.copy = copy;
        options.yes = true;
        options.withJournal = withJournal;
        return restoreContacts(options);
    }

    std::string file_;
    // The journal's bytes, not its path.
    std::string journal_;
    std::string fileBytes_;
};

TEST_F(JournalTest, TheFileAndTheJournalAreCopiedBeforeTheRollbackAndToldOnce) {
    contacts::RecordEngine engine;
    ASSERT_TRUE(engine.openFile(file_)) << engine.lastErrorText();
    EXPECT_EQ(engine.recordCount(), 9) << "SQLite rolls the journal back, as ever";
    const auto copies = contacts::listBackups(file_);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].cause, "journal");
    // Compared inside EXPECT_TRUE so that a failure doesn't print whole binary files.
    EXPECT_TRUE(read(copies[0].path) == fileBytes_) << "the file as it was before the rollback";
    EXPECT_TRUE(read(copies[0].journal) == journal_);
    // 40 and not 9: the copy is counted as it stands, without applying the journal kept with it.
    EXPECT_EQ(contacts::backupRecordCount(copies[0].path), 40);
    const std::string notice = engine.takeRepairNotice();
    EXPECT_NE(notice.find("撤销"), std::string::npos) << notice;
    EXPECT_NE(notice.find(copies[0].path), std::string::npos) << notice;
    EXPECT_EQ(engine.takeRepairNotice(), "") << "told once";
    engine.closeFile();

    // The rollback used up the journal, so this second open finds an ordinary file.
    ASSERT_TRUE(engine.openFile(file_));
    EXPECT_EQ(engine.takeRepairNotice(), "");
    EXPECT_EQ(contacts::listBackups(file_).size(), 1u) << "no journal now, no copy";
}

TEST_F(JournalTest, TheCopyComesBackAsItWasOrWithItsJournalRolledBack) {
    const Outcome listed = restore("", false);
    EXPECT_EQ(listed.exitCode, exitDone) << listed.message;
    EXPECT_EQ(listed.notice, "") << "the listing opens no file";

    // The restore's open copies the pair first: it is the first in the list.
    const Outcome asItWas = restore("1", false);
    EXPECT_EQ(asItWas.exitCode, exitDone) << asItWas.message;
    EXPECT_EQ(records(), 40);
    // Newest first: the restore saved the rolled-back state of 9 records before replacing it,
    // which moves the journal's copy to second place.
    auto copies = contacts::listBackups(file_);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].cause, "restore");
    EXPECT_EQ(contacts::backupRecordCount(copies[0].path), 9);
    // Dropped from this list only, not from the disk, so that copies[0] is the journal's copy
    // again; its path is used below because its number has changed.
    copies.erase(copies.begin());
    EXPECT_EQ(copies[0].cause, "journal");
    EXPECT_NE(asItWas.notice.find(copies[0].path), std::string::npos) << asItWas.notice;

    const Outcome rolledBack = restore(copies[0].path, true);
    EXPECT_EQ(rolledBack.exitCode, exitDone) << rolledBack.message;
    // This rollback was asked for, so it is not told as a repair.
    EXPECT_EQ(rolledBack.notice, "");
    EXPECT_EQ(records(), 9);
    EXPECT_EQ(support::integrityCheck(file_), "ok");
    EXPECT_TRUE(std::filesystem::exists(copies[0].journal)) << "the copy stays as it was";
    EXPECT_EQ(read(copies[0].path), fileBytes_);

    // Only a copy with its journal rolls one back.
    const Outcome plain = restore(contacts::listBackups(file_).at(0).path, true);
    EXPECT_EQ(plain.exitCode, exitCannotRun);
    EXPECT_NE(plain.message.find("没有连同日志"), std::string::npos) << plain.message;
}

TEST_F(JournalTest, ACopyBeforeRemovingDataTellsTheRollbackToo) {
    // Runs the built program through the shell, with its output and its messages in separate
    // files, as each is checked for itself.
    const std::string command = std::string(LINGKABU_CONTACTS) + " backup --reason remove-data" +
                                " --file " + file_ + " > " + path("out.txt") + " 2> " +
                                path("said.txt");
    ASSERT_EQ(std::system(command.c_str()), 0) << read(path("said.txt"));
    // One backup was asked for and two exist: opening the file first copied it with its journal,
    // then came the copy requested, which is newer and so listed first.
    const auto copies = contacts::listBackups(file_);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].cause, "remove-data");
    EXPECT_EQ(copies[1].cause, "journal");
    EXPECT_EQ(contacts::backupRecordCount(copies[1].path), 40);
    EXPECT_NE(read(path("said.txt")).find(copies[1].path), std::string::npos)
        << read(path("said.txt"));
    // The path stands alone on the last line of the output, where a calling script can take it;
    // the notice goes to standard error and doesn't mix with it.
    EXPECT_TRUE(read(path("out.txt")).ends_with("\n" + copies[0].path + "\n"))
        << read(path("out.txt"));
}

}  // namespace
