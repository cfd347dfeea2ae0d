// Restores and imports on a disk that fails: a restore says whether the file was restored by
// what the file then holds, and an import that writes nothing leaves no copy behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "contacts/contact_record.h"
#include "contacts/record_backup.h"
#include "contacts/record_engine.h"
#include "contacts/record_file.h"
#include "tests/exchange/scratch_folder.h"
#include "tests/faults/fault_injection.h"
#include "tests/support/ended_run_journal.h"
#include "tests/support/integrity_check.h"

namespace {

using contacts::RecordEngine;

std::vector<std::string> recordFor(const std::string& name) {
    return {name, "职务", "单位", "地址", "10001", "010-1", name + "@example.com"};
}

class BackupFaults : public exchangetest::ScratchFolder {
  protected:
    // ming.edb of five records, and a copy of it when it held the first three.
    void SetUp() override {
        ScratchFolder::SetUp();
        file = path("ming.edb");
        copy = path("three.edb");
        RecordEngine engine;
        ASSERT_TRUE(engine.createFile(file, contacts::contactFields()));
        ASSERT_TRUE(engine.openFile(file));
        for (const char* name : {"张三", "李四", "王五", "赵六", "孙七"}) {
            ASSERT_TRUE(engine.addRecord(recordFor(name)));
            if (std::string(name) == "王五") {
                std::string made;
                ASSERT_TRUE(engine.backupFile("manual", made));
                std::filesystem::rename(made, copy);
            }
        }
        engine.closeFile();
        fiveBytes = read(file);
    }
    void TearDown() override {
        faults::heal();
        ScratchFolder::TearDown();
    }

    // The file of five again, with no journal and no copies.
    void remake() const {
        std::filesystem::remove_all(path("backups"));
        std::filesystem::remove(file + "-journal");
        write("ming.edb", fiveBytes);
    }

    std::int64_t recordsNow() const {
        RecordEngine engine;
        EXPECT_TRUE(engine.openFile(file)) << engine.lastErrorText();
        return engine.recordCount();
    }

    std::string file;
    std::string copy;
    std::string fiveBytes;
};

// Each write and sync of the restore fails in turn, the commit's own among them: "restored"
// exactly when the file holds the copy's three, "没有改变" exactly when it holds its five.
TEST_F(BackupFaults, ARestoreTellsWhatTheFileHolds) {
    int cases = 0;
    int restoredDespite = 0;
    int toldWrongly = 0;
    for (const faults::Kind& kind : faults::writeAndSyncFailures) {
        for (int spared = 0;; ++spared) {
            SCOPED_TRACE(std::string(kind.name) + ", calls spared: " + std::to_string(spared));
            remake();
            exchange::RestoreOptions options;
            options.contactFile = file;
            options.copy = copy;
            options.yes = true;
            faults::failFrom(kind.call, kind.error, spared, 1);
            const exchange::Outcome outcome = exchange::restoreContacts(options);
            const int injected = faults::injected();
            faults::heal();
            const bool restored = outcome.exitCode == exchange::exitDone;
            const bool unchanged = outcome.message.find("联系人文件没有改变") != std::string::npos;
            EXPECT_TRUE(restored || unchanged) << outcome.message;
            const std::int64_t now = recordsNow();
            ++cases;
            toldWrongly += now == (restored ? 3 : 5) ? 0 : 1;
            EXPECT_EQ(now, restored ? 3 : 5) << outcome.message;
            EXPECT_EQ(support::integrityCheck(file), "ok");
            if (injected == 0) {
                EXPECT_TRUE(restored) << outcome.message;
                break;
            }
            if (restored && outcome.message.find("磁盘报告了错误") != std::string::npos) {
                ++restoredDespite;
            }
            ASSERT_LT(spared, 1000) << "the restore never stopped failing";
        }
    }
    std::printf(
        "restore fault sweeps: %d failing calls, told wrongly: %d, restored although "
        "the disk reported an error: %d\n",
        cases, toldWrongly, restoredDespite);
    EXPECT_GT(restoredDespite, 0) << "no failing call came after the commit point";
}

// The open of a file with a journal beside it, each sync failing in turn: refused with the file
// and the journal as they were, or the pair copied whole before any rollback (which a failing
// sync may end early: the next open takes it up).
TEST_F(BackupFaults, AJournalIsRolledBackOnlyOnceItsCopyIsWhole) {
    int refused = 0;
    for (int spared = 0;; ++spared) {
        SCOPED_TRACE("syncs spared: " + std::to_string(spared));
        remake();
        const std::string journal = support::leaveEndedRunJournal(
            file,
            "INSERT INTO records (" + contacts::recordColumnList(7) +
                ") VALUES ('周八', '', '', '', '', '', ''), ('吴九', '', '', '', '', '', '');");
        ASSERT_FALSE(journal.empty());
        const std::string before = read(file);
        RecordEngine engine;
        faults::failFrom(faults::Call::Sync, EIO, spared, 1);
        const bool opened = engine.openFile(file);
        const int injected = faults::injected();
        faults::heal();
        const auto copies = contacts::listBackups(file);
        const bool copied = copies.size() == 1 && read(copies[0].path) == before &&
                            read(copies[0].journal) == journal;
        EXPECT_TRUE(copied ||
                    (copies.empty() && read(file) == before && read(file + "-journal") == journal))
            << "rolled back without a whole copy";
        if (!copied) {
            ++refused;
            EXPECT_NE(engine.lastErrorText().find("撤销它之前"), std::string::npos)
                << engine.lastErrorText();
        }
        if (opened) {
            EXPECT_TRUE(copied);
            EXPECT_EQ(engine.recordCount(), 5);
        }
        engine.closeFile();
        EXPECT_EQ(recordsNow(), 5) << "the disk healed, the rollback ends";
        if (injected == 0) {
            EXPECT_TRUE(opened) << engine.lastErrorText();
            break;
        }
        ASSERT_LT(spared, 50);
    }
    EXPECT_GT(refused, 0) << "no sync of the copy failed";
}

// The copies left but those of a journal, which the next open takes of one a disk still
// failing kept from being rolled back.
std::size_t importCopies(const std::string& file) {
    std::size_t count = 0;
    for (const auto& copy : contacts::listBackups(file)) {
        count += copy.cause == "import" ? 1 : 0;
    }
    return count;
}

// An import into the file of five whose writes fail from each call on, once or until healed:
// whenever nothing was imported, no copy is left for it, and a disk that failed once leaves no
// journal for the next open to undo.
TEST_F(BackupFaults, AnImportThatWritesNothingLeavesNoCopy) {
    const std::string csv = write("in.csv", "姓名,电话\n周八,1\n吴九,2\n");
    for (const int times : {1, -1}) {
        int failedImports = 0;
        for (int spared = 0;; ++spared) {
            SCOPED_TRACE("calls spared: " + std::to_string(spared) + ", failing " +
                         std::to_string(times));
            remake();
            exchange::ImportOptions options;
            options.contactFile = file;
            options.inputs = {csv};
            faults::failFrom(faults::Call::Write, ENOSPC, spared, times);
            const exchange::Outcome outcome = exchange::importContacts(options);
            const int injected = faults::injected();
            faults::heal();
            const std::int64_t now = recordsNow();
            EXPECT_EQ(now, outcome.exitCode == exchange::exitDone ? 7 : 5) << outcome.message;
            EXPECT_EQ(importCopies(file), now == 7 ? 1u : 0u) << outcome.message;
            if (times == 1) {
                EXPECT_EQ(contacts::listBackups(file).size(), importCopies(file));
            }
            if (injected == 0) {
                break;
            }
            failedImports += outcome.exitCode == exchange::exitDone ? 0 : 1;
            ASSERT_LT(spared, 200);
        }
        EXPECT_GT(failedImports, 2);
    }
}

}  // namespace
