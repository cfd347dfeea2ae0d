// The copies in backups/: named by time and cause, the newest five kept, made before the format
// upgrade, and brought back saying what they discard; a copy or a restore killed at any moment
// leaves nothing half-made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <thread>

#include "contacts/record_backup.h"
#include "contacts/record_engine.h"
#include "contacts/record_file.h"
#include "contacts/record_file_system_calls.h"
#include "tests/engine/engine_test_support.h"
#include "tests/support/integrity_check.h"

namespace {

using contacts::RecordEngine;
using engine_test::queryInt;
using engine_test::sampleRecord;
using engine_test::ScratchDirectory;

// Reads field 1 of each record in file order. The cursor ends up at the end of the walk, not where
// the caller had it.
std::vector<std::string> names(RecordEngine& engine) {
    std::vector<std::string> all;
    engine.goFirst();
    for (std::int64_t k = 1; k <= engine.recordCount(); ++k, engine.skipRecords(1)) {
        all.push_back(engine.readField(1).text);
    }
    return all;
}

// A file of count sample records, each field but the name padded so that copying takes a while.
std::string makeFile(const ScratchDirectory& dir, int count, int padding = 0) {
    // The name is fixed, so a scratch directory holds one such file. The engine is local: the
    // caller gets the path of a file that is no longer open.
    const std::string path = dir.file("ming.edb");
    RecordEngine engine;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that answers one.
    EXPECT_TRUE(engine.createFile(path, contacts::contactFields())) << engine.lastErrorText();
    EXPECT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    std::vector<std::vector<std::string>> records;
    for (int k = 1; k <= count; ++k) {
        records.push_back(sampleRecord(k));
        // Starts at 1 to leave the name unpadded, so it can still be compared with sampleRecord.
        for (std::size_t field = 1; field < records.back().size(); ++field) {
            records.back()[field] += std::string(static_cast<std::size_t>(padding), 'x');
        }
    }
    EXPECT_TRUE(engine.addRecords(records)) << engine.lastErrorText();
    return path;
}

// The text with every digit an N, to compare its shape.
std::string digitsAsN(std::string text) {
    // Only the ASCII digits match; the bytes of Chinese characters in UTF-8 lie outside that range
    // and are left alone.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }, 'N');
    return text;
}

// Lists every entry in the folder, unlike listBackups, so a difference between the two shows files
// that are not finished copies. The error code makes a missing folder an empty set instead of an
// exception.
std::set<std::string> backupNames(const std::string& path) {
    std::set<std::string> all;
    std::error_code failed;
    for (const auto& entry :
         std::filesystem::directory_iterator(contacts::backupDirectoryOf(path), failed)) {
        all.insert(entry.path().filename().string());
    }
    return all;
}

// Forks a child that opens path and runs body; kills it with SIGKILL after delay. Answers the
// child's exit: true when body had finished before the kill.
bool killDuring(const std::string& path, std::chrono::microseconds delay,
                const std::function<void(RecordEngine&)>& body) {
    // The pipe lets the child say that its file is open, so that the delay is counted from there
    // and not from the fork.
    int ready[2];
    if (::pipe(ready) != 0) {
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        // Made after the fork, so that the child has an engine of its own and shares no open file
        // with the parent.
        RecordEngine engine;
        // Leaving without writing closes the child's end of the pipe, and the parent then reads 0
        // bytes and takes it as not started.
        if (!engine.openFile(path)) {
            ::_exit(2);
        }
        (void)!::write(ready[1], "r", 1);
        // The child leaves by _exit afterwards, so neither the engine's destructor nor the test
        // program's own exit work runs in it.
        body(engine);
        ::_exit(0);
    }
    ::close(ready[1]);
    // The parent had to close its own write end first: while that stayed open, a child that ended
    // without a byte would leave this read waiting forever.
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    // Collects the child whether it was killed or had ended before. A signal sent to a child that
    // has already ended does not change its status, so a finished body still shows as exit 0.
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked after the child is collected, so a failed start leaves no process behind.
    EXPECT_TRUE(started) << "the child could not open the file";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file of count sample records, open in engine.
std::string openedFile(const ScratchDirectory& dir, int count, RecordEngine& engine) {
    const std::string path = makeFile(dir, count);
    EXPECT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    return path;
}

// The clock a test sets: any time, back and forth.
std::time_t fakeNow = 0;
// A plain function handed over as a pointer can carry no state, so the time reaches it through
// fakeNow.
std::time_t fakeClock() {
    return fakeNow;
}

// A clock set back, a jump ahead and a time zone changed between copies: the order is the
// order made, and the newest copy is never the one removed.
TEST(BackupTest, CopiesAreNumberedInTheOrderMadeWhateverTheClock) {
    ScratchDirectory dir;
    RecordEngine engine;
    const std::string path = openedFile(dir, 1, engine);
    std::string made;
    // Both refusals come before any copy exists, so neither may leave one to upset the count
    // further down.
    EXPECT_FALSE(engine.backupFile("other", made)) << "only the known causes";
    EXPECT_FALSE(engine.backupFile("journal", made)) << "only the open copies a journal";
    const char* zone = std::getenv("TZ");
    // Copied into a string at once, because the setenv calls below may make the pointer from
    // getenv invalid.
    const std::string savedZone = zone != nullptr ? zone : "";
    contacts::setBackupClock(fakeClock);
    // Some neighbours share a second and differ in zone alone, others step back by years, so
    // neither the time nor its local form gives the order made.
    const struct {
        std::time_t now;
        const char* zone;
    } clocks[] = {
        {1798000000, "UTC"},          {1798000000, "Asia/Shanghai"},    {1600000000, "UTC"},
        {1900000000, "UTC"},          {1500000000, "America/New_York"}, {1500000000, "UTC"},
        {1400000000, "Asia/Shanghai"}};
    std::vector<std::string> madeInOrder;
    for (const auto& clock : clocks) {
        fakeNow = clock.now;
        ::setenv("TZ", clock.zone, 1);
        ::tzset();
        ASSERT_TRUE(engine.backupFile("import", made)) << engine.lastErrorText();
        // The shape is a six-digit number, the date, the time with a Z, and the cause. Masking the
        // digits lets one text fit every clock in the table.
        EXPECT_NE(digitsAsN(made).find("/ming-NNNNNN-NNNNNNNN-NNNNNNZ-import.edb"),
                  std::string::npos)
            << made;
        // Put in front, so that the list ends up newest first, as listBackups answers.
        madeInOrder.insert(madeInOrder.begin(), made);
        // A further record makes the next copy differ from this one, as an identical copy would
        // not be made. The first round adds sample 2, since the file began with sample 1.
        ASSERT_TRUE(engine.addRecord(sampleRecord(static_cast<int>(madeInOrder.size()) + 1)));
    }
    // Takes the fake clock away again, so that later tests see the real time.
    contacts::setBackupClock(nullptr);
    savedZone.empty() ? ::unsetenv("TZ") : ::setenv("TZ", savedZone.c_str(), 1);
    ::tzset();
    const auto copies = contacts::listBackups(path);
    ASSERT_EQ(copies.size(), contacts::keptBackupCount);
    // The raw folder is counted as well, because listBackups would not show a file left
    // half-written.
    EXPECT_EQ(backupNames(path).size(), contacts::keptBackupCount) << "no partial copy is left";
    for (std::size_t k = 0; k < copies.size(); ++k) {
        EXPECT_EQ(copies[k].path, madeInOrder[k]) << "newest first, by number";
        // The file had one record at the first copy and gained one after each, so the seventh copy
        // holds 7. Newest first this gives 7, 6, 5, 4, 3 for k from 0 to 4.
        EXPECT_EQ(contacts::backupRecordCount(copies[k].path), static_cast<std::int64_t>(7 - k));
        EXPECT_EQ(support::integrityCheck(copies[k].path), "ok");
        EXPECT_EQ(digitsAsN(copies[k].time), "NNNN-NN-NN NN:NN:NN");
    }
    EXPECT_EQ(contacts::backupCauseText("remove-data"), "删除数据前");
}

// The copies an older build named by their local time alone: listed and restorable, older
// than every numbered one, and the first to go.
TEST(BackupTest, CopiesNamedByAnOlderBuildAreOlderThanEveryNumberedOne) {
    ScratchDirectory dir;
    RecordEngine engine;
    const std::string path = openedFile(dir, 2, engine);
    std::string made;
    // Serves as a pattern: its contents are copied under three names of the older form, then it is
    // removed so that no numbered copy is left.
    ASSERT_TRUE(engine.backupFile("manual", made));
    const std::string folder = contacts::backupDirectoryOf(path);
    // The first is dated far in the future, so sorting by time alone would put it before the
    // numbered copy. The last two share a second and are told apart by the 2.
    for (const char* name : {"ming-20991231-235959-manual.edb", "ming-20200101-120000-import.edb",
                             "ming-20200101-120000-2-restore.edb"}) {
        std::filesystem::copy_file(made, folder + "/" + name);
    }
    std::filesystem::remove(made);
    // The file must differ from the older copies, both so that a new copy is made and so that the
    // restore below can be seen.
    ASSERT_TRUE(engine.addRecord(sampleRecord(3)));
    ASSERT_TRUE(engine.backupFile("import", made));
    std::vector<std::string> listed;
    for (const auto& copy : contacts::listBackups(path)) {
        listed.push_back(std::filesystem::path(copy.path).filename().string() + " " + copy.time);
    }
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0], std::filesystem::path(made).filename().string() + " " +
                             contacts::listBackups(path)[0].time);
    EXPECT_EQ(listed[1], "ming-20991231-235959-manual.edb 2099-12-31 23:59:59");
    // Within one second, the copy with the 2 counts as newer than the one without it.
    EXPECT_EQ(listed[2], "ming-20200101-120000-2-restore.edb 2020-01-01 12:00:00");
    EXPECT_EQ(listed[3], "ming-20200101-120000-import.edb 2020-01-01 12:00:00");
    // The oldest copy holds the first two records. After the restore the count is 2 again, not the
    // 3 the file had grown to.
    const std::string old = contacts::listBackups(path)[3].path;
    std::string before;
    ASSERT_TRUE(engine.restoreFromCopy(old, before)) << engine.lastErrorText();
    // A successful restore leaves the engine closed, so the file is opened anew before it is read.
    ASSERT_TRUE(engine.openFile(path));
    EXPECT_EQ(engine.recordCount(), 2);
}

// Which copies are kept: the five newest, and besides them up to five taken before a step that
// removed contacts, ten at most.
TEST(BackupTest, TheNewestFiveAndFiveBeforeRemovalsAreKept) {
    // In the third case the five newest are all imports, so the sixth import goes. Of the six
    // removal copies the five newest stay and the first restore goes, which leaves ten.
    const struct {
        const char* label;
        std::vector<std::string> made;  // in order
        std::vector<std::string> kept;  // newest first
    } cases[] = {
        {"seven imports",
         {"import", "import", "import", "import", "import", "import", "import"},
         {"import", "import", "import", "import", "import"}},
        {"a restore, then six imports",
         {"restore", "import", "import", "import", "import", "import", "import"},
         {"import", "import", "import", "import", "import", "restore"}},
        {"six before removals, then six imports",
         {"restore", "merge", "server-deletion", "remove-data", "restore", "merge", "import",
          "import", "import", "import", "import", "import"},
         {"import", "import", "import", "import", "import", "merge", "restore", "remove-data",
          "server-deletion", "merge"}},
        {"upgrade and manual copies go like imports",
         {"upgrade", "manual", "import", "import", "import", "import", "import"},
         {"import", "import", "import", "import", "import"}},
    };
    for (const auto& one : cases) {
        // Adds the case's label to any failure inside the loop.
        SCOPED_TRACE(one.label);
        ScratchDirectory dir;
        RecordEngine engine;
        const std::string path = openedFile(dir, 1, engine);
        int count = 1;
        for (const std::string& cause : one.made) {
            std::string made;
            ASSERT_TRUE(engine.backupFile(cause, made)) << engine.lastErrorText();
            // Without a change between them, the following copy would be found identical and not
            // made, and the counts of the table would not come out.
            ASSERT_TRUE(engine.addRecord(sampleRecord(++count)));
        }
        std::vector<std::string> kept;
        for (const auto& copy : contacts::listBackups(path)) {
            kept.push_back(copy.cause);
        }
        // Comparing the whole list checks which copies went and the order of the rest, which a
        // count alone would not.
        EXPECT_EQ(kept, one.kept);
        EXPECT_LE(kept.size(), contacts::keptBackupCount + contacts::keptRemovalBackupCount);
    }
}

// A copy that would hold what the newest holds is not made again; one before a step that
// removes contacts takes the newest over, to be kept as long.
TEST(BackupTest, ACopyIdenticalToTheNewestIsNotMadeAgain) {
    ScratchDirectory dir;
    RecordEngine engine;
    const std::string path = openedFile(dir, 3, engine);
    std::string first;
    // Tells a copy made by this call from an older one answered in its place; the call succeeds in
    // both cases.
    bool madeNow = false;
    ASSERT_TRUE(engine.backupFile("import", first, madeNow));
    EXPECT_TRUE(madeNow);
    std::string again;
    // The cause differs but the contents do not, so the first copy is answered and keeps its
    // import name.
    ASSERT_TRUE(engine.backupFile("manual", again, madeNow));
    EXPECT_FALSE(madeNow);
    EXPECT_EQ(again, first);
    ASSERT_TRUE(engine.backupFile("restore", again, madeNow));
    EXPECT_FALSE(madeNow);
    // The one copy now bears the new cause in its name, which puts it among those kept before
    // removals. The old path is no longer valid, so the caller must use the path answered.
    EXPECT_TRUE(again.ends_with("-restore.edb")) << again;
    ASSERT_EQ(contacts::listBackups(path).size(), 1u);
    EXPECT_EQ(contacts::listBackups(path)[0].path, again);

    // One more record is enough for the next request to make a second copy.
    ASSERT_TRUE(engine.addRecord(sampleRecord(4)));
    ASSERT_TRUE(engine.backupFile("import", again, madeNow));
    EXPECT_TRUE(madeNow);
    EXPECT_EQ(contacts::listBackups(path).size(), 2u);
    EXPECT_TRUE(contacts::discardBackup(again));
    EXPECT_EQ(contacts::listBackups(path).size(), 1u);
}

TEST(BackupTest, TheUpgradeCopiesTheFileFirstAndIsRefusedWithoutTheCopy) {
    // Each older format is opened twice: once with room for the copy, and once with the folder's
    // place taken.
    for (const std::int64_t version : {1, 2, 3}) {
        for (const bool folderBlocked : {false, true}) {
            SCOPED_TRACE("version " + std::to_string(version) +
                         (folderBlocked ? ": no folder for the copy" : ": a copy made"));
            ScratchDirectory dir;
            const std::string path = version == 1   ? engine_test::versionOneCopy(dir)
                                     : version == 2 ? engine_test::versionTwoCopy(dir)
                                                    : engine_test::versionThreeCopy(dir);
            if (folderBlocked) {
                // A plain file in the folder's place stops the folder from being made whatever
                // rights the user has, which taking away write permission would not do for root.
                engine_test::writeBytes(dir.file("backups"), "a file where the folder goes");
            }
            // The bytes are taken before the first open, since opening is what starts the upgrade.
            const std::string before = engine_test::readBytes(path);
            RecordEngine engine;
            const bool opened = engine.openFile(path);
            EXPECT_EQ(opened, !folderBlocked) << engine.lastErrorText();
            // Closed before the file and its copies are read from outside; the error text is still
            // read from the engine afterwards.
            engine.closeFile();
            const auto copies = contacts::listBackups(path);
            if (folderBlocked) {
                EXPECT_NE(engine.lastErrorText().find("需要升级到新的格式，升级前无法在文件夹"),
                          std::string::npos)
                    << engine.lastErrorText();
                // Compares inside EXPECT_TRUE, so that a difference does not print two whole
                // binary files.
                EXPECT_TRUE(engine_test::readBytes(path) == before) << "upgraded without a copy";
                continue;
            }
            EXPECT_EQ(queryInt(path, "PRAGMA user_version"), contacts::recordFileVersion);
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(copies[0].cause, "upgrade");
            // The file itself now carries the current version while the copy keeps the old number,
            // which shows that the copy was taken before the upgrade.
            EXPECT_EQ(queryInt(copies[0].path, "PRAGMA user_version"), version)
                << "the copy is the old file";
            EXPECT_EQ(contacts::backupRecordCount(copies[0].path), 5);
            EXPECT_EQ(support::integrityCheck(copies[0].path), "ok");
        }
    }
}

TEST(BackupTest, AKilledCopyLeavesNothingHalfMade) {
    ScratchDirectory dir;
    // Many padded records make a copy last long enough for a kill to land in the middle of it.
    const int count = 20000;
    const std::string path = makeFile(dir, count, 35);
    // How long one copy takes, to spread the kills over it.
    auto start = std::chrono::steady_clock::now();
    {
        RecordEngine engine;
        std::string made;
        ASSERT_TRUE(engine.openFile(path));
        ASSERT_TRUE(engine.backupFile("manual", made)) << engine.lastErrorText();
    }
    const auto once = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    // The fixed seed draws the same delays for the same range, though the moment each kill hits
    // still depends on the machine.
    std::mt19937 random(27);
    // Reaches to three times the measured span, so that kills fall early, late and well after the
    // first call.
    std::uniform_int_distribution<long> spread(0, 3 * once.count());
    const int runs = 30;
    int midCopy = 0;
    std::set<std::string> checked;
    for (int run = 0; run < runs; ++run) {
        killDuring(path, std::chrono::microseconds(spread(random)), [](RecordEngine& engine) {
            std::string made;
            // Keeps calling until the kill comes; a call that fails ends it early.
            while (engine.backupFile("manual", made)) {
            }
        });
        const auto copies = contacts::listBackups(path);
        // More entries in the folder than finished copies means that something broken off was
        // left; the comparison adds 1 for such a run.
        midCopy += backupNames(path).size() > copies.size();
        for (const auto& copy : copies) {
            // A copy seen after an earlier run was already checked, and checking 20000 records
            // again each time would be slow.
            if (!checked.insert(copy.path).second) {
                continue;
            }
            ASSERT_EQ(support::integrityCheck(copy.path), "ok") << copy.path;
            ASSERT_EQ(contacts::backupRecordCount(copy.path), count) << copy.path;
        }
    }
    RecordEngine engine;
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    EXPECT_EQ(engine.recordCount(), count);
    std::string made;
    ASSERT_TRUE(engine.backupFile("manual", made)) << engine.lastErrorText();
    const auto copies = contacts::listBackups(path);
    // The next copy must also clear away what a kill left: every entry in the folder is then a
    // finished copy.
    EXPECT_EQ(backupNames(path).size(), copies.size()) << "a broken-off copy is left";
    std::printf(
        "killed copies: %d runs, %d killed mid-copy, %d finished copies whole; one copy of "
        "%d records (%ju KiB) takes %lld µs\n",
        runs, midCopy, static_cast<int>(checked.size()), count,
        static_cast<std::uintmax_t>(std::filesystem::file_size(path) / 1024),
        static_cast<long long>(once.count()));
    // Without at least one kill in the middle of a copy, the checks above would pass without
    // having tested anything.
    EXPECT_GT(midCopy, 0) << "no kill came during a copy";
}

// What a restore tells, and that it brings the copy back whole, even the oldest of five.
TEST(RestoreTest, SaysWhatItDiscardsAndBringsTheCopyBack) {
    ScratchDirectory dir;
    const std::string path = makeFile(dir, 5);
    RecordEngine engine;
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    const std::vector<std::string> before = names(engine);
    std::string oldest;
    ASSERT_TRUE(engine.backupFile("import", oldest));
    for (int k = 0; k < 4; ++k) {
        std::string made;
        ASSERT_TRUE(engine.backupFile("manual", made));
    }
    // From here the file moves away from the copy: record 2 is changed, record 3 removed and two
    // are added, which leaves 5 - 1 + 2 = 6.
    engine.goFirst();
    engine.skipRecords(1);
    auto changed = sampleRecord(2);
    changed[1] = "总经理";
    ASSERT_TRUE(engine.modifyRecord(changed));
    engine.skipRecords(1);
    engine.deleteRecord();
    // deleteRecord alone does not finish the removal; purging takes the record out of the file, so
    // it counts as removed below.
    ASSERT_TRUE(engine.purgeDeleted());
    ASSERT_TRUE(engine.addRecord(sampleRecord(6)));
    ASSERT_TRUE(engine.addRecord(sampleRecord(7)));
    const std::vector<std::string> after = names(engine);

    RecordEngine::Discarded discarded;
    ASSERT_TRUE(engine.changesSinceCopy(oldest, discarded)) << engine.lastErrorText();
    // Samples 6 and 7 are the added ones. The changed record is counted once, not as one removed
    // and one added.
    EXPECT_EQ(discarded.added, 2);
    EXPECT_EQ(discarded.changed, 1);
    EXPECT_EQ(discarded.removed, 1);

    // Copies that are not whole copies of ours are refused, and nothing changes.
    const std::string notOurs = dir.file("other.edb");
    engine_test::writeBytes(notOurs, std::string(4096, 'x'));
    const std::string truncated = dir.file("truncated.edb");
    // Keeps the genuine first 4096 bytes, so the beginning looks right and the refusal has to come
    // from what is lacking after it.
    engine_test::writeBytes(truncated, engine_test::readBytes(oldest).substr(0, 4096));
    for (const std::string& bad : {notOurs, truncated, dir.file("missing.edb")}) {
        std::string made;
        EXPECT_FALSE(engine.restoreFromCopy(bad, made)) << bad;
        EXPECT_FALSE(engine.lastErrorText().empty());
        // An empty path shows that the refusal came before the restore made a copy of the current
        // state.
        EXPECT_TRUE(made.empty());
        // An ASSERT, because the names can be read only while the file is still open.
        ASSERT_TRUE(engine.isOpen());
        EXPECT_EQ(names(engine), after);
    }

    std::string made;
    ASSERT_TRUE(engine.restoreFromCopy(oldest, made)) << engine.lastErrorText();
    // Success closes the file, whereas a refusal leaves it open; the caller has to open it again
    // to go on.
    EXPECT_FALSE(engine.isOpen());
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    EXPECT_EQ(names(engine), before);
    EXPECT_EQ(engine.readField(2).text, sampleRecord(1)[1]);
    // The state it replaced is itself a copy, and the copy restored is still there.
    EXPECT_TRUE(made.ends_with("-restore.edb")) << made;
    // Holds the six records that were there just before the restore.
    EXPECT_EQ(contacts::backupRecordCount(made), static_cast<std::int64_t>(after.size()));
    EXPECT_TRUE(std::filesystem::exists(oldest));
    ASSERT_TRUE(engine.changesSinceCopy(oldest, discarded));
    // Measured against the same copy, the restored file shows no difference of any kind.
    EXPECT_EQ(discarded.added + discarded.changed + discarded.removed, 0);
    engine.closeFile();
    EXPECT_EQ(support::integrityCheck(path), "ok");
}

// Links as the system does, then ends the process at once, as a kill just after a copy took
// its name would, before the old copies are pruned.
int linkThenDie(const char* from, const char* to) {
    const int linked = ::link(from, to);
    ::kill(::getpid(), SIGKILL);
    // Needed for the signature; the signal ends the process before it is reached.
    return linked;
}

// Five of the newest and five from before removals: ten together.
std::size_t keptCopyLimit() {
    return contacts::keptBackupCount + contacts::keptRemovalBackupCount;
}

// A restore killed right after its own copy took its name leaves one copy more than are kept;
// the next copy prunes it again, even one found identical to the newest, and keeps the newest
// and the copy being restored.
TEST(RestoreTest, TheCopyAfterAKilledRestorePrunesToTheRule) {
    ScratchDirectory dir;
    const std::string path = makeFile(dir, 3);
    std::vector<std::string> removalCopies;
    std::string oldestOrdinary;
    {
        // The block closes the file before the fork, so the child does not inherit an open one.
        RecordEngine engine;
        ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
        for (int k = 0; k < 10; ++k) {
            // A record is added before each copy, so the copies differ: the first holds 4 records
            // and the tenth 13.
            ASSERT_TRUE(engine.addRecord(sampleRecord(4 + k)));
            std::string made;
            ASSERT_TRUE(engine.backupFile(k < 5 ? "merge" : "manual", made))
                << engine.lastErrorText();
            if (k < 5) {
                removalCopies.push_back(made);
            } else if (k == 5) {
                // The first manual copy, with 9 records. It is the one that must go when a newer
                // copy pushes it out of the five newest.
                oldestOrdinary = made;
            }
        }
        // Brings the file to 14 records, past the last copy, so that the restore in the child has
        // to make a copy of its own.
        ASSERT_TRUE(engine.addRecord(sampleRecord(14)));
    }
    ASSERT_EQ(contacts::listBackups(path).size(), keptCopyLimit());

    const pid_t child = ::fork();
    if (child == 0) {
        // Set in the child after the fork, so the parent goes on using the real link.
        contacts::creationSystemCalls().link = linkThenDie;
        RecordEngine engine;
        std::string made;
        if (engine.openFile(path)) {
            // The restore first saves the current state, and giving that copy its name runs
            // linkThenDie. The exit below is reached only if the kill did not happen.
            engine.restoreFromCopy(removalCopies.front(), made);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An ordinary exit here would mean that the replaced call was not used, and the rest of the
    // test would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed";
    const auto left = contacts::listBackups(path);
    // Eleven copies: the ten from before and the restore's own, which nothing has pruned yet.
    ASSERT_EQ(left.size(), keptCopyLimit() + 1) << "the kill did not come between link and prune";
    const std::string newest = left.front().path;
    EXPECT_TRUE(newest.ends_with("-restore.edb")) << newest;
    EXPECT_TRUE(std::filesystem::exists(oldestOrdinary));

    RecordEngine engine;
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    EXPECT_EQ(engine.recordCount(), 14) << "the kill came before the restore wrote anything";
    // The file has not changed since the killed copy: the newest stands for this one.
    std::string made;
    // Starts as true, so that the false checked below must have come from the call.
    bool madeNow = true;
    ASSERT_TRUE(engine.backupFile("manual", made, madeNow)) << engine.lastErrorText();
    EXPECT_FALSE(madeNow);
    EXPECT_EQ(made, newest);
    auto copies = contacts::listBackups(path);
    // The five newest are now the restore copy and four manual ones, with the five merge copies
    // kept beside them. The manual copy with 9 records fits neither group and goes.
    EXPECT_EQ(copies.size(), keptCopyLimit());
    EXPECT_TRUE(std::filesystem::exists(newest));
    EXPECT_FALSE(std::filesystem::exists(oldestOrdinary))
        << "the copy past the rule is still there";

    // The restore the kill broke off, run again: its copy is found identical too, and the copy
    // it restores from is still there.
    ASSERT_TRUE(engine.restoreFromCopy(removalCopies.front(), made)) << engine.lastErrorText();
    EXPECT_EQ(made, newest);
    // This is the oldest of all the copies, so it would be the first in danger if the restore's
    // pruning took one too many.
    EXPECT_TRUE(std::filesystem::exists(removalCopies.front()));
    EXPECT_EQ(contacts::listBackups(path).size(), keptCopyLimit());
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    // The first merge copy was made just after the fourth record was added.
    EXPECT_EQ(engine.recordCount(), 4);
    engine.closeFile();
    EXPECT_EQ(support::integrityCheck(path), "ok");
}

TEST(RestoreTest, AKilledRestoreLeavesTheOldOrTheRestoredFile) {
    ScratchDirectory dir;
    // The two states differ in their count, 10000 restored against 12000 before, so the count
    // alone tells which one a kill left.
    const int restoredCount = 10000;
    const int laterCount = 2000;
    const std::string path = makeFile(dir, restoredCount, 35);
    std::string copy;
    {
        RecordEngine engine;
        ASSERT_TRUE(engine.openFile(path));
        std::string made;
        ASSERT_TRUE(engine.backupFile("manual", made));
        // Each killed restore leaves a journal that the next open copies first: kept apart
        // from backups/, where those copies push the oldest out.
        copy = dir.file("kept.edb");
        std::filesystem::copy_file(made, copy);
        std::vector<std::vector<std::string>> later;
        for (int k = 0; k < laterCount; ++k) {
            later.push_back(sampleRecord(restoredCount + 1 + k));
        }
        ASSERT_TRUE(engine.addRecords(later));
    }
    // Read after the block has closed the engine, so the bytes are a complete file that each run
    // can start from.
    const std::string oldBytes = engine_test::readBytes(path);
    const auto freshOld = [&] {
        // A journal left by the last kill belongs to the earlier contents; it has to go, or the
        // next open would roll it back into the fresh file.
        std::filesystem::remove(path + "-journal");
        engine_test::writeBytes(path, oldBytes);
    };
    auto start = std::chrono::steady_clock::now();
    {
        RecordEngine engine;
        std::string made;
        // The time measured takes in the opening as well as the restore.
        ASSERT_TRUE(engine.openFile(path));
        ASSERT_TRUE(engine.restoreFromCopy(copy, made)) << engine.lastErrorText();
    }
    const auto once = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    std::mt19937 random(5);
    // Reaches a quarter past the measured time, so that some restores may finish before the kill
    // and both outcomes can occur.
    std::uniform_int_distribution<long> spread(0, once.count() + once.count() / 4);
    const int runs = 20;
    int old = 0;
    int restored = 0;
    int overRule = 0;
    for (int run = 0; run < runs; ++run) {
        // Each run starts from the 12000 records, as the measured restore or the run before may
        // have replaced them.
        freshOld();
        killDuring(path, std::chrono::microseconds(spread(random)), [&](RecordEngine& engine) {
            std::string made;
            engine.restoreFromCopy(copy, made);
        });
        RecordEngine engine;
        // Opening must succeed straight after the kill, with whatever journal was left behind.
        ASSERT_TRUE(engine.openFile(path)) << "run " << run << ": " << engine.lastErrorText();
        const std::int64_t count = engine.recordCount();
        ASSERT_TRUE(count == restoredCount || count == restoredCount + laterCount)
            << "run " << run << ": " << count << " records";
        engine.goLast();
        // The last record has to belong to the count found: sample 10000 or sample 12000. A
        // mixture of the two states would show here.
        EXPECT_EQ(engine.readField(1).text, sampleRecord(static_cast<int>(count))[0]);
        engine.closeFile();
        ASSERT_EQ(support::integrityCheck(path), "ok") << "run " << run;
        (count == restoredCount ? restored : old)++;
        ASSERT_TRUE(std::filesystem::exists(copy)) << "the copy restored was removed";
        // A kill between the restore's copy taking its name and the pruning leaves one copy
        // past the rule, which the next copy prunes; never more.
        const std::size_t left = contacts::listBackups(path).size();
        ASSERT_LE(left, keptCopyLimit() + 1) << "run " << run;
        overRule += left > keptCopyLimit();
    }
    {
        RecordEngine engine;
        ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
        std::string made;
        // One ordinary copy after all the kills must bring the folder back within the ten.
        ASSERT_TRUE(engine.backupFile("manual", made)) << engine.lastErrorText();
        EXPECT_LE(contacts::listBackups(path).size(), keptCopyLimit());
    }
    // The "0 other" is fixed text: any other count would have stopped the test in the loop.
    std::printf(
        "killed restores: %d runs, %d left the old file, %d the restored one, 0 other; "
        "%d left one copy past the rule; one restore of %d records (%ju KiB) over %d takes "
        "%lld µs\n",
        runs, old, restored, overRule, restoredCount,
        static_cast<std::uintmax_t>(std::filesystem::file_size(copy) / 1024),
        restoredCount + laterCount, static_cast<long long>(once.count()));
}

}  // namespace
