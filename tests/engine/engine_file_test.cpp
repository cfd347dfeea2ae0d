// Making and opening files: what createFile makes, and every kind of file openFile refuses
// without writing a byte to it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "contacts/record_engine.h"
#include "contacts/record_file.h"
#include "engine_test_support.h"

using contacts::RecordEngine;
using engine_test::ScratchDirectory;

namespace {

// The records are sampleRecord(1) up to sampleRecord(records), so the same count gives the same
// contacts. The engine is local to this function, so callers read, cut or edit the file after that
// engine is gone.
std::string makeContactFile(const ScratchDirectory& dir, int records) {
    const std::string path = dir.file("ming.edb");
    RecordEngine engine;
    const auto fields = contacts::contactFields();
    // createFile makes the file but doesn't open it, so openFile has to follow before a record can
    // be added. An ASSERT macro can't stand in a function that returns a value; the exception ends
    // the calling test instead.
    if (!engine.createFile(path, fields) || !engine.openFile(path)) {
        throw std::runtime_error(engine.lastErrorText());
    }
    for (int k = 1; k <= records; ++k) {
        engine.addRecord(engine_test::sampleRecord(k));
    }
    return path;
}

TEST(CreateFileTest, MakesAMarkedFileWithTheFieldDescriptions) {
    ScratchDirectory dir;
    const std::string path = dir.file("ming.edb");
    RecordEngine engine;
    const auto fields = contacts::contactFields();
    ASSERT_TRUE(engine.createFile(path, fields)) << engine.lastErrorText();
    // The whole set of names is compared, so a leftover journal would fail here just as a
    // temporary file would.
    EXPECT_EQ(dir.names(), std::set<std::string>{"ming.edb"}) << "no temporary file is left";
    // The engine is never asked to open its new file in this test. The marks are read from the
    // path with SQL, so they are checked as stored.
    EXPECT_EQ(engine_test::queryInt(path, "PRAGMA application_id"),
              contacts::recordFileApplicationId);
    EXPECT_EQ(engine_test::queryInt(path, "PRAGMA user_version"), contacts::recordFileVersion);
    // Both conditions must hold in the same row, so one field with another type or length brings
    // the count to 6.
    EXPECT_EQ(engine_test::queryInt(
                  path, "SELECT count(*) FROM fields WHERE type = 10 AND max_length = 60"),
              7);
    // Ties the number to the name: fields stored in another order, or a name whose characters were
    // changed on the way, give 0.
    EXPECT_EQ(engine_test::queryInt(
                  path, "SELECT count(*) FROM fields WHERE number = 5 AND name = 'QQ号'"),
              1);
    EXPECT_EQ(engine_test::queryInt(path, "SELECT count(*) FROM records"), 0);
}

TEST(CreateFileTest, NeverReplacesAnExistingFile) {
    ScratchDirectory dir;
    // Three records make this file differ from a newly made one, so replacing it with a valid
    // empty file would show in the bytes.
    const std::string path = makeContactFile(dir, 3);
    const std::string before = engine_test::readBytes(path);
    // A fresh engine has no earlier error text, so the text checked below belongs to the refused
    // createFile.
    RecordEngine engine;
    const auto fields = contacts::contactFields();
    EXPECT_FALSE(engine.createFile(path, fields));
    EXPECT_NE(engine.lastErrorText().find("已经存在"), std::string::npos);
    EXPECT_EQ(engine_test::readBytes(path), before);
    EXPECT_EQ(dir.names(), std::set<std::string>{"ming.edb"});
}

TEST(CreateFileTest, FailsWithATextWhereNoFileCanBeMade) {
    ScratchDirectory dir;
    RecordEngine engine;
    const auto fields = contacts::contactFields();
    // The folder "missing" doesn't exist, which stops root as well; a folder closed by permission
    // bits would not stop root.
    EXPECT_FALSE(engine.createFile(dir.file("missing/ming.edb"), fields));
    EXPECT_FALSE(engine.lastErrorText().empty());
    // An empty directory also shows that the parent folder was not made on the way.
    EXPECT_TRUE(dir.names().empty());
}

TEST(CreateFileTest, RefusesUnusableFieldDescriptions) {
    ScratchDirectory dir;
    RecordEngine engine;
    std::vector<contacts::FieldInfo> none;
    EXPECT_FALSE(engine.createFile(dir.file("a.edb"), none));
    std::vector<contacts::FieldInfo> untyped(1);  // type 0, as a new descriptor has
    // A second name keeps the two refusals apart: had the first call left a.edb behind, this one
    // still couldn't fail because its file exists.
    EXPECT_FALSE(engine.createFile(dir.file("b.edb"), untyped));
    EXPECT_FALSE(engine.lastErrorText().empty());
    EXPECT_TRUE(dir.names().empty());
}

// A file openFile must refuse; make builds it in the directory and answers its path.
struct RefusedCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold just
    // ASCII letters, digits or underscores, as GoogleTest requires.
    std::string name;
    // Runs in the parent process with the rights the tests were started with, so it can still
    // change owners and modes before the child gives up root.
    std::function<std::string(const ScratchDirectory&)> make;
    // A piece of the expected error text, searched for as a substring. An empty string would match
    // any text and check nothing.
    std::string errorPart;
    // The default lets table rows leave out the fourth value. True makes the child drop root
    // before it opens the file, because permission bits don't hold root back.
    bool asOtherUser = false;
};

// The path exists but is no regular file, so the expected text must name a folder and not a
// missing file.
std::string makeDirectory(const ScratchDirectory& dir) {
    std::filesystem::create_directory(dir.file("ming.edb"));
    return dir.file("ming.edb");
}

// The length travels with the string, so zero bytes inside it count as content. makeTruncated and
// makeDamaged use this to put changed bytes over the file they have just made.
std::string makeBytes(const ScratchDirectory& dir, const std::string& bytes) {
    engine_test::writeBytes(dir.file("ming.edb"), bytes);
    return dir.file("ming.edb");
}

std::string makeTruncated(const ScratchDirectory& dir) {
    // With 300 records the file covers many pages. The first half keeps the header with its
    // application mark, while pages that the header counts are gone, so the answer must be
    // "damaged" and not "not ours".
    const std::string path = makeContactFile(dir, 300);
    const std::string bytes = engine_test::readBytes(path);
    return makeBytes(dir, bytes.substr(0, bytes.size() / 2));
}

std::string makeDamaged(const ScratchDirectory& dir) {
    const std::string path = makeContactFile(dir, 300);
    std::string bytes = engine_test::readBytes(path);
    // Garbage over the schema that follows the header on the first page.
    for (std::size_t at = 100; at < 4096; ++at) {
        // The cast keeps the low eight bits: at 100 the product 700 leaves 188, at 101 it leaves
        // 195. Bytes 0 to 99 stay as they were, so the header still marks the file as a contact
        // file. The file must hold at least 4096 bytes, since the index isn't checked.
        bytes[at] = static_cast<char>(at * 7);
    }
    return makeBytes(dir, bytes);
}

std::string makeForeign(const ScratchDirectory& dir) {
    // A sound SQLite database that never had its application_id set, so it reads 0. It must be
    // refused with the same text as a file that isn't SQLite at all.
    engine_test::runSql(dir.file("ming.edb"),
                        "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('hello');");
    return dir.file("ming.edb");
}

// Cards kept in a form the program does not know: nothing may be dropped to repair it.
std::string makeForeignCardsTable(const ScratchDirectory& dir) {
    const std::string path = makeContactFile(dir, 2);
    // The new table has the expected name but its own columns. The marks, the version and the
    // records stay as the engine wrote them, so the form of this table is what must cause the
    // refusal.
    engine_test::runSql(path,
                        "DROP TRIGGER records_card_removed; DROP TABLE cards;"
                        " CREATE TABLE cards (record INTEGER PRIMARY KEY, card BLOB);");
    return path;
}

// Sync links kept in a form the program does not know: refused, as the cards are.
std::string makeForeignSyncTable(const ScratchDirectory& dir) {
    const std::string path = makeContactFile(dir, 2);
    engine_test::runSql(path,
                        "DROP TRIGGER records_sync_removed; DROP TABLE sync_links;"
                        " CREATE TABLE sync_links (record INTEGER PRIMARY KEY, uid TEXT);");
    return path;
}

std::string makeNewerVersion(const ScratchDirectory& dir) {
    const std::string path = makeContactFile(dir, 2);
    engine_test::runSql(path,
                        "PRAGMA user_version = " + std::to_string(contacts::recordFileVersion + 1));
    return path;
}

std::string makeUnreadable(const ScratchDirectory& dir) {
    // The file has to be finished first: once the modes below are set, an ordinary user could no
    // longer write the records.
    const std::string path = makeContactFile(dir, 2);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(path.c_str(), 0600);  // another user's private file
    // Run as root, the file stays root's with mode 0600 and the child, as another user, can't read
    // it. An ordinary user has no second account to turn to, so mode 0 takes away the owner's own
    // right.
    if (!engine_test::runningAsRoot()) {
        ::chmod(path.c_str(), 0);
    }
    return path;
}

std::string makeInUnwritableDirectory(const ScratchDirectory& dir) {
    const std::string path = makeContactFile(dir, 2);
    // In both branches the file itself stays writable to the child and just the folder doesn't.
    // SQLite creates its journal beside the database, so a check of the file's own mode would not
    // be enough.
    if (engine_test::runningAsRoot()) {
        ::chmod(dir.path().c_str(), 0755);
        ::chown(path.c_str(), 65534, 65534);  // the user's own file, in a folder they may not write
    } else {
        ::chmod(dir.path().c_str(), 0555);
    }
    return path;
}

// ming.edb is a link to a file in a folder the user may not write, where SQLite would keep its
// journal: the link's own folder is writable, the target's is not.
std::string makeLinkIntoUnwritableDirectory(const ScratchDirectory& dir) {
    std::filesystem::create_directory(dir.file("locked"));
    const std::string target = dir.file("locked/ming.edb");
    // makeContactFile always writes to ming.edb in the scratch directory, so its bytes are copied
    // to the target here.
    engine_test::writeBytes(target, engine_test::readBytes(makeContactFile(dir, 2)));
    // create_symlink fails on a name that is taken, so the first file must go before the link gets
    // its name.
    std::filesystem::remove(dir.file("ming.edb"));
    std::filesystem::create_symlink(target, dir.file("ming.edb"));
    if (engine_test::runningAsRoot()) {
        ::chmod(dir.path().c_str(), 0777);
        ::chown(target.c_str(), 65534, 65534);
    } else {
        ::chmod(dir.file("locked").c_str(), 0555);
    }
    return dir.file("ming.edb");
}

// A journal left by an interrupted change that the user may not write.
std::string makeUnwritableJournal(const ScratchDirectory& dir) {
    const std::string path = makeContactFile(dir, 2);
    // SQLite looks for a journal under the database's name with "-journal" added, so this exact
    // suffix is needed for the file to count as one.
    engine_test::writeBytes(path + "-journal", std::string(512, '\0'));
    // File and folder stay writable, which leaves the journal as the obstacle. Root keeps the
    // journal and lets others just read it; an ordinary user gets the same effect from 0444 on a
    // file of their own.
    if (engine_test::runningAsRoot()) {
        ::chmod(dir.path().c_str(), 0777);
        ::chown(path.c_str(), 65534, 65534);
        ::chmod((path + "-journal").c_str(), 0644);
    } else {
        ::chmod((path + "-journal").c_str(), 0444);
    }
    return path;
}

// A file of version 1 needs its upgrade, which a file the user may not write cannot take.
std::string makeUnwritableVersionOne(const ScratchDirectory& dir) {
    const std::string path = dir.file("ming.edb");
    // The macro must expand to a string literal, as it is joined to the file name at compile time.
    // copy_file also takes over the fixture's permission bits, so the mode is set after the copy.
    std::filesystem::copy_file(LINGKABU_ENGINE_FIXTURES "/version1.edb", path);
    ::chmod(dir.path().c_str(), 0777);
    ::chmod(path.c_str(), engine_test::runningAsRoot() ? 0644 : 0444);  // as root: another's
    return path;
}

class RefusedFileTest : public ::testing::TestWithParam<RefusedCase> {};

// The parent builds the file and notes its bytes and neighbours, a child tries to open it, and the
// parent then compares. The checks stand in the parent because a failure recorded in the child
// would be lost with it.
TEST_P(RefusedFileTest, IsRefusedWithATextAndLeftUntouched) {
    ScratchDirectory dir;
    const std::string path = GetParam().make(dir);
    // Taken after make, so a journal or a folder that belongs to the case counts as already there.
    const std::string before = engine_test::readBytes(path);
    const auto namesBefore = dir.names();

    const bool asOtherUser = GetParam().asOtherUser;
    // Dropping root can't be undone within a process, so it happens in a child and the parent
    // keeps the rights it needs for the later cases.
    const auto child = engine_test::runInChild([&](int reportFd) {
        if (asOtherUser) {
            engine_test::dropPrivilegesIfRoot();
        }
        RecordEngine engine;
        const bool opened = engine.openFile(path);
        // The error text lives in the child's memory, so it has to be sent before the child ends.
        engine_test::sendReport(reportFd, engine.lastErrorText());
        // Turned round on purpose of the check below: 0 means refused as expected, 1 means the
        // file was opened.
        return opened ? 1 : 0;
    });

    EXPECT_EQ(child.exitCode, 0) << "the file was opened";
    EXPECT_NE(child.report.find(GetParam().errorPart), std::string::npos) << child.report;
    EXPECT_EQ(engine_test::readBytes(path), before) << "a byte of the file changed";
    EXPECT_EQ(dir.names(), namesBefore) << "a file was made beside it";
}

// The makers are named functions or short lambdas, and the last lambda takes the test name from
// the row. HeaderOnly passes the length 16 because a string built from the literal alone would
// stop at its zero byte. NotSqlite is longer than a database header, so it is refused for its
// content and not for being short.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedFileTest,
    ::testing::Values(
        RefusedCase{"ZeroBytes", [](auto& d) { return makeBytes(d, ""); }, "0 字节"},
        RefusedCase{"NotSqlite",
                    [](auto& d) { return makeBytes(d, std::string(8192, 'x') + "姓名,电话\n"); },
                    "不是本程序的联系人文件"},
        RefusedCase{"HeaderOnly",
                    [](auto& d) { return makeBytes(d, std::string("SQLite format 3\0", 16)); },
                    "不是本程序的联系人文件"},
        RefusedCase{"Truncated", makeTruncated, "已损坏"},
        RefusedCase{"Damaged", makeDamaged, "已损坏"},
        RefusedCase{"OtherProgramsDatabase", makeForeign, "不是本程序的联系人文件"},
        RefusedCase{"NewerVersion", makeNewerVersion, "比本程序能读的版本"},
        RefusedCase{"ForeignCardsTable", makeForeignCardsTable, "保存完整名片的表不正确"},
        RefusedCase{"ForeignSyncTable", makeForeignSyncTable, "保存同步状态的表不正确"},
        RefusedCase{"Directory", makeDirectory, "是一个文件夹"},
        RefusedCase{"Unreadable", makeUnreadable, "权限", true},
        RefusedCase{"UnwritableDirectory", makeInUnwritableDirectory, "不可写", true},
        RefusedCase{"LinkIntoUnwritableDirectory", makeLinkIntoUnwritableDirectory, "所在的文件夹“",
                    true},
        RefusedCase{"UnwritableJournal", makeUnwritableJournal, "日志文件", true},
        RefusedCase{"UnwritableVersionOne", makeUnwritableVersionOne, "权限", true}),
    [](const auto& info) { return info.param.name; });

TEST(OpenFileTest, NeverCreatesAFile) {
    ScratchDirectory dir;
    RecordEngine engine;
    EXPECT_FALSE(engine.openFile(dir.file("ming.edb")));
    EXPECT_NE(engine.lastErrorText().find("找不到联系人文件"), std::string::npos);
    // SQLite's plain sqlite3_open makes a missing file, so a mistyped path could otherwise leave
    // an empty database behind.
    EXPECT_TRUE(dir.names().empty());
}

TEST(OpenFileTest, OpensAndCountsAnExistingFileWithoutWriting) {
    ScratchDirectory dir;
    const std::string path = makeContactFile(dir, 5);
    const std::string before = engine_test::readBytes(path);
    RecordEngine engine;
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    EXPECT_EQ(engine.recordCount(), 5);
    // Opening puts the cursor on the first record, and record numbers start at 1.
    EXPECT_EQ(engine.recordNumber(), 1);
    // Closed before the comparison, so bytes written during the close would be noticed too.
    engine.closeFile();
    EXPECT_EQ(engine_test::readBytes(path), before);
}

// A creation that was killed leaves its temporary file; the next start, which opens the file
// that exists by then, removes it and nothing else.
TEST(OpenFileTest, RemovesWhatAnEndedCreationLeft) {
    ScratchDirectory dir;
    const std::string path = makeContactFile(dir, 2);
    // The first two names have two numbers after ".new-" and must go. The last two share just a
    // beginning with them and must stay, so matching on the prefix "ming.edb.new-" would remove
    // too much.
    for (const char* name : {"ming.edb.new-4242-0", "ming.edb.new-4242-0-journal", "ming.edb.bak",
                             "ming.edb.new-notes"}) {
        engine_test::writeBytes(dir.file(name), "x");
    }
    RecordEngine engine;
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ(dir.names(),
              (std::set<std::string>{"ming.edb", "ming.edb.bak", "ming.edb.new-notes"}));
}

}  // namespace
