// backup and restore at the command, and the copy an import leaves before it writes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "contacts/record_backup.h"
#include "contacts/record_engine.h"
#include "contacts/record_file_reader.h"
#include "tests/exchange/scratch_folder.h"

namespace {

using namespace exchange;

// Drives the commands through one contact file, ming.edb in the scratch folder. The helpers keep
// no state of their own: what one call leaves in that file and in the backups folder is what the
// next call finds, so the order of calls within a test is part of what it checks.
class BackupCommandTest : public exchangetest::ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        file_ = path("ming.edb");
    }

    Outcome import(const std::string& csv, bool dryRun = false) const {
        ImportOptions options;
        options.contactFile = file_;
        options.inputs = {write("in.csv", csv)};
        options.dryRun = dryRun;
        return importContacts(options);
    }

    // Reads the file with the record file reader, so no engine has to be opened on it. Each name
    // is copied into a string inside the callback and so does not depend on the reader's views
    // afterwards. A failed read marks the test as failed but still returns the names collected so
    // far.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        std::vector<contacts::FieldInfo> fields;
        std::string error;
        EXPECT_TRUE(contacts::readRecordFile(
            file_, fields,
            [&](std::span<const std::string_view> texts) { all.emplace_back(texts[0]); }, error))
            << error;
        return all;
    }

    // The copy may be empty to get the list, a number from that list, or the path of a copy. With
    // neither yes nor ask there is no way to confirm, and a restore that would discard changes
    // ends in exitRefused.
    Outcome restore(const std::string& copy, bool yes, const AskToConfirm& ask = nullptr) const {
        RestoreOptions options;
        options.contactFile = file_;
        options.copy = copy;
        options.yes = yes;
        return restoreContacts(options, ask);
    }

    std::string file_;
};

TEST_F(BackupCommandTest, AnImportThatWritesLeavesACopyFirst) {
    struct Case {
        const char* label;
        bool existing;
        bool dryRun;
        const char* csv;
        bool copied;
    };
    const Case cases[] = {
        {"new cards into a file", true, false, "姓名\n乙\n", true},
        {"into no file yet", false, false, "姓名\n乙\n", false},
        {"a dry run", true, true, "姓名\n乙\n", false},
        {"nothing to add", true, false, "姓名\n甲\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Both the copies and the file go before each case, since a copy left by an earlier one
        // would be counted below. Neither call minds a path that does not exist.
        std::filesystem::remove_all(dir_ + "/backups");
        std::filesystem::remove(file_);
        if (c.existing) {
            // This seeding import starts from no file, so it leaves no copy itself, as the second
            // case checks. Any copy found later comes from the import under test.
            ASSERT_EQ(import("姓名\n甲\n").exitCode, exitDone);
        }
        ASSERT_EQ(import(c.csv, c.dryRun).exitCode, exitDone);
        const auto copies = contacts::listBackups(file_);
        ASSERT_EQ(copies.size(), c.copied ? 1u : 0u);
        if (c.copied) {
            EXPECT_EQ(copies[0].cause, "import");
            // The file held only 甲 before the import and holds 甲 and 乙 after it, so a count of 2
            // would mean the copy was taken too late.
            EXPECT_EQ(contacts::backupRecordCount(copies[0].path), 1) << "the file before";
        }
    }
    // Without its copy the import writes nothing.
    std::filesystem::remove_all(dir_ + "/backups");
    // An ordinary file now occupies the folder's name, so the copy cannot be stored. The contact
    // file is still that of the last case, with 甲 alone.
    write("backups", "a file where the folder goes");
    const Outcome refused = import("姓名\n丙\n");
    EXPECT_EQ(refused.exitCode, exitCannotRun);
    EXPECT_NE(refused.message.find("导入前无法在文件夹"), std::string::npos) << refused.message;
    EXPECT_NE(refused.message.find("没有导入任何联系人"), std::string::npos) << refused.message;
    EXPECT_EQ(names(), std::vector<std::string>{"甲"});
}

TEST_F(BackupCommandTest, RestoreListsSaysWhatItDiscardsAndAsks) {
    ASSERT_EQ(import("姓名\n甲\n").exitCode, exitDone);
    EXPECT_NE(restore("", false).message.find("还没有副本"), std::string::npos);
    const Outcome made = backupContacts({file_, "manual"});
    ASSERT_EQ(made.exitCode, exitDone) << made.message;
    const std::string copy = contacts::listBackups(file_).at(0).path;
    EXPECT_TRUE(made.message.ends_with("\n" + copy + "\n")) << "the path alone on the last line";
    ASSERT_EQ(import("姓名\n乙\n").exitCode, exitDone);

    // The import made no copy of its own: the newest, the manual one, held the same.
    const Outcome listed = restore("", false);
    EXPECT_EQ(listed.exitCode, exitDone);
    EXPECT_NE(listed.message.find("1. "), std::string::npos) << listed.message;
    EXPECT_NE(listed.message.find("手动，1 位联系人"), std::string::npos) << listed.message;
    EXPECT_EQ(listed.message.find("2. "), std::string::npos) << listed.message;
    // 乙 came in after the first copy, so the file differs from it and a second copy is made. The
    // list runs newest first: number 1 now holds 甲 and 乙, number 2 only 甲.
    const Outcome again = backupContacts({file_, "manual"});
    ASSERT_EQ(again.exitCode, exitDone) << again.message;
    ASSERT_EQ(contacts::listBackups(file_).size(), 2u);
    const Outcome same = backupContacts({file_, "manual"});
    EXPECT_NE(same.message.find("没有再复制"), std::string::npos) << same.message;
    EXPECT_TRUE(same.message.ends_with("\n" + contacts::listBackups(file_).at(0).path + "\n"));
    EXPECT_EQ(contacts::listBackups(file_).size(), 2u) << "an identical copy made again";

    // Going back to number 2 loses 乙 and nothing else: 1 added, 0 changed and 0 deleted, which
    // makes the 1 change in total.
    const std::string discards =
        "会丢弃此后的 1 处修改：此后新增的 1 位联系人将不复存在，修改过的 0 位恢复原样，删除的 0 "
        "位重新出现";
    const Outcome unasked = restore("2", false);
    EXPECT_EQ(unasked.exitCode, exitRefused);
    EXPECT_NE(unasked.message.find(discards), std::string::npos) << unasked.message;
    EXPECT_NE(unasked.message.find("--yes"), std::string::npos) << unasked.message;
    std::string question;
    const Outcome declined = restore("2", false, [&](const std::string& text) {
        question = text;
        return false;
    });
    EXPECT_EQ(declined.exitCode, exitRefused);
    EXPECT_NE(question.find(discards), std::string::npos) << question;
    EXPECT_EQ(names(), (std::vector<std::string>{"甲", "乙"}));
    // Only two copies exist. As yes is given, the failure comes from the number and not from a
    // missing confirmation, hence exitCannotRun and not exitRefused.
    EXPECT_EQ(restore("9", true).exitCode, exitCannotRun);

    const Outcome restored = restore("2", false, [](const std::string&) { return true; });
    EXPECT_EQ(restored.exitCode, exitDone) << restored.message;
    EXPECT_NE(restored.message.find("已恢复第 2 份副本"), std::string::npos) << restored.message;
    EXPECT_EQ(names(), (std::vector<std::string>{"甲"}));
    const auto copies = contacts::listBackups(file_);
    // The file restored over held what the newest copy holds: that one stands for it, renamed
    // to be kept as long as a copy before a restore is.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].cause, "restore");
    EXPECT_NE(restored.message.find(copies[0].path), std::string::npos) << restored.message;
    // And by the copy's file: the restore undone.
    EXPECT_EQ(restore(copies[0].path, true).exitCode, exitDone);
    EXPECT_EQ(names(), (std::vector<std::string>{"甲", "乙"}));
}

// The only copy that holds twenty contacts deleted since outlives any number of imports that
// were refused: none of them wrote, so none made a copy.
TEST_F(BackupCommandTest, RefusedImportsKeepTheCopyThatMatters) {
    std::string csv = "姓名\n";
    for (int k = 1; k <= 20; ++k) {
        csv += "人" + std::to_string(k) + "\n";
    }
    ASSERT_EQ(import(csv).exitCode, exitDone);
    ASSERT_EQ(backupContacts({file_, "manual"}).exitCode, exitDone);
    {
        contacts::RecordEngine engine;
        ASSERT_TRUE(engine.openFile(file_));
        // Each round deletes the first record and purges it, so the count really falls, from 20 to
        // 1 in nineteen rounds. Moving to the first record again gives the next deletion a current
        // record.
        for (engine.goFirst(); engine.recordCount() > 1; engine.goFirst()) {
            engine.deleteRecord();
            ASSERT_TRUE(engine.purgeDeleted()) << engine.lastErrorText();
        }
    }
    for (int k = 0; k < 6; ++k) {
        // The quote before 辛 is never closed. The two sound rows ahead of it must not be written
        // either, as the whole import is refused.
        const Outcome refused = import("姓名,电话\n己,1\n庚,2\n\"辛,3\n");
        ASSERT_EQ(refused.exitCode, exitRefused) << refused.message;
    }
    const auto copies = contacts::listBackups(file_);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(contacts::backupRecordCount(copies[0].path), 20);
}

TEST_F(BackupCommandTest, RefusedWhileTheProgramHoldsTheFile) {
    ASSERT_EQ(import("姓名\n甲\n").exitCode, exitDone);
    ASSERT_EQ(backupContacts({file_, "manual"}).exitCode, exitDone);
    contacts::RecordEngine program;
    ASSERT_TRUE(program.openFile(file_));
    // Both commands run while the list is being built, before the first check, with the engine
    // still holding the file. The restore has its yes, so only the open file can stop it.
    for (const Outcome& outcome : {backupContacts({file_, "remove-data"}), restore("1", true)}) {
        EXPECT_EQ(outcome.exitCode, exitCannotRun);
        EXPECT_NE(outcome.message.find("请先关闭翎卡簿"), std::string::npos) << outcome.message;
    }
    EXPECT_EQ(contacts::listBackups(file_).size(), 1u) << "a copy was made";
    EXPECT_TRUE(program.addRecord(std::vector<std::string>(7, "丁"))) << "the holder works on";
}

TEST(BackupCommandLineTest, ReadsBackupAndRestore) {
    using Command = CommandLine::Command;
    // The second argument is the contact file used when the command line names none with --file.
    const auto parse = [](std::vector<std::string> arguments) {
        return parseCommandLine(arguments, "/p/ming.edb");
    };
    CommandLine line = parse({"backup", "--reason", "remove-data", "--file", "x.edb"});
    EXPECT_EQ(line.command, Command::backup);
    EXPECT_EQ(line.backup.cause, "remove-data");
    EXPECT_EQ(line.backup.contactFile, "x.edb");
    EXPECT_EQ(parse({"backup"}).backup.cause, "manual");
    line = parse({"restore", "2", "--yes"});
    EXPECT_EQ(line.command, Command::restore);
    EXPECT_EQ(line.restore.copy, "2");
    EXPECT_TRUE(line.restore.yes);
    EXPECT_FALSE(line.restore.withJournal);
    EXPECT_TRUE(parse({"restore", "--with-journal", "1"}).restore.withJournal);
    // Here line still holds the result of the restore parsed without --file, so the default path
    // shows.
    EXPECT_EQ(line.restore.contactFile, "/p/ming.edb");
    EXPECT_TRUE(parse({"restore"}).restore.copy.empty());
    // In turn: a reason the command line does not accept, a stray word after backup, and a second
    // copy for restore. Each row needs at least two words, because the failure message prints the
    // second.
    for (const auto& wrong : std::vector<std::vector<std::string>>{
             {"backup", "--reason", "upgrade"}, {"backup", "x"}, {"restore", "1", "2"}}) {
        EXPECT_FALSE(parse(wrong).error.empty()) << wrong[0] << " " << wrong[1];
    }
}

}  // namespace
