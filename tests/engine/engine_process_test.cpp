// The file across processes: changes that survive an abrupt end, one program per file, and a
// write that the disk refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include <sstream>

#include "contacts/record_engine.h"
#include "engine_test_support.h"

using contacts::RecordEngine;
using engine_test::sampleRecord;

namespace {

// These tests put engines in separate processes, or two in one, and check what each finds in the
// same file. Children are forked and report through pipes, and the parent waits for such a report
// before it kills a child or opens the file itself. The last word is an engine opened in the
// parent, which must find whole records and the number that the reports allow.
const std::string busyText = "联系人文件正被另一个程序使用。";

// The engine that creates the file exists only within SetUp. Each test then opens the file in
// whichever process should hold it, and a forked child inherits the path.
class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.file("ming.edb");
        RecordEngine engine;
        const auto fields = contacts::contactFields();
        ASSERT_TRUE(engine.createFile(path, fields)) << engine.lastErrorText();
    }
    engine_test::ScratchDirectory dir;
    std::string path;
};

TEST_F(ProcessTest, AcknowledgedRecordsSurviveAKill) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        RecordEngine engine;
        // The child leaves through _exit, so that it neither runs the rest of the test program nor
        // the destructors of the parent's objects. The codes tell a failed open, add and write
        // apart.
        if (!engine.openFile(path)) {
            ::_exit(2);
        }
        for (int k = 1;; ++k) {
            if (!engine.addRecord(sampleRecord(k))) {
                ::_exit(3);
            }
            // The line is sent only after addRecord has returned true, so each line the parent
            // reads stands for a record that must survive.
            const std::string line = std::to_string(k) + "\n";
            if (::write(fds[1], line.data(), line.size()) < 0) {
                ::_exit(4);
            }
        }
    }
    ::close(fds[1]);
    // Read acknowledgements until enough have come, kill mid-stream, then take the rest.
    std::string acknowledged;
    char buffer[256];
    while (std::count(acknowledged.begin(), acknowledged.end(), '\n') < 40) {
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        ASSERT_GT(got, 0) << "the child stopped early";
        acknowledged.append(buffer, static_cast<std::size_t>(got));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Reading goes on until end of file, which comes only when no write end of the pipe is left.
    // The parent closed its own above, and the child's went with the process.
    ssize_t got = 0;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        acknowledged.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    const auto lastAcknowledged = std::count(acknowledged.begin(), acknowledged.end(), '\n');

    RecordEngine engine;
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    ASSERT_GE(engine.recordCount(), lastAcknowledged);
    // At most the one add under way when the kill came is there beyond the acknowledged ones.
    EXPECT_LE(engine.recordCount(), lastAcknowledged + 1);
    // The first and the last field are compared for each record, so one that was written only in
    // part would show.
    for (int k = 1; k <= engine.recordCount(); ++k) {
        ASSERT_EQ(engine.readField(1).text, sampleRecord(k)[0]);
        ASSERT_EQ(engine.readField(7).text, sampleRecord(k)[6]);
        engine.skipRecords(1);
    }
}

TEST_F(ProcessTest, SecondEngineInTheSameProcessIsRefused) {
    RecordEngine first;
    ASSERT_TRUE(first.openFile(path)) << first.lastErrorText();
    ASSERT_TRUE(first.addRecord(sampleRecord(1)));
    RecordEngine second;
    EXPECT_FALSE(second.openFile(path));
    EXPECT_EQ(second.lastErrorText(), busyText);
    EXPECT_TRUE(first.addRecord(sampleRecord(2))) << "the holder works on undisturbed";
    first.closeFile();
    EXPECT_TRUE(second.openFile(path)) << "closing gives the file free";
    // The new holder sees both records, including the one added after its first attempt was
    // refused.
    EXPECT_EQ(second.recordCount(), 2);
}

TEST_F(ProcessTest, SecondProcessIsRefusedUntilTheFirstEnds) {
    // One pipe carries the holder's answer to the parent. Nothing is written to the other, which
    // only gives the holder something to wait on.
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    // The holder is the child, forked before this process touches the file, so that the
    // refusal below comes from the system's lock and not from this process's own records.
    const pid_t holder = ::fork();
    if (holder == 0) {
        RecordEngine engine;
        const char answer = engine.openFile(path) ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        // This read blocks, so the engine stays open until the process is killed.
        char wait = 0;
        (void)!::read(done[0], &wait, 1);
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    // Taken while the holder has the file open, and compared after the refused open, which must
    // not have changed a byte.
    const std::string before = engine_test::readBytes(path);
    {
        RecordEngine engine;
        EXPECT_FALSE(engine.openFile(path));
        EXPECT_EQ(engine.lastErrorText(), busyText);
    }
    EXPECT_EQ(engine_test::readBytes(path), before);
    ::kill(holder, SIGKILL);  // a dead holder leaves no stale lock
    ::waitpid(holder, nullptr, 0);
    RecordEngine engine;
    EXPECT_TRUE(engine.openFile(path)) << engine.lastErrorText();
}

TEST_F(ProcessTest, AFullDiskRefusesChangesAndKeepsTheFileWhole) {
    {
        RecordEngine engine;
        ASSERT_TRUE(engine.openFile(path));
        ASSERT_TRUE(engine.addRecord(sampleRecord(1)));
    }
    const auto child = engine_test::runInChild([&](int reportFd) {
        RecordEngine engine;
        if (!engine.openFile(path)) {
            return 2;
        }
        // Let the file grow a little, then no more: writes past it fail as on a full disk. The
        // limit is past the file's end, since a full disk still lets pages be written in place.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlim_t room = std::filesystem::file_size(path) + 64 * 1024;
        const rlimit limit{room, room};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::vector<std::string> large(7, std::string(60, 'x'));
        int added = 0;
        while (added < 10000 && engine.addRecord(large)) {
            ++added;
        }
        if (added == 10000 || engine.lastErrorText().find("无法加入记录") != 0) {
            return 3;
        }
        engine.goFirst();
        const bool modified = engine.modifyRecord(large);
        const bool consistent = engine.recordCount() == added + 1 &&
                                engine.readField(1).text == (modified ? large[0] : "张伟1");
        std::ostringstream report;
        report << added << " " << modified;
        engine_test::sendReport(reportFd, report.str());
        return consistent ? 0 : 4;
    });
    ASSERT_EQ(child.exitCode, 0) << child.report;
    std::istringstream report(child.report);
    int added = 0;
    bool modified = false;
    report >> added >> modified;

    RecordEngine engine;
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    EXPECT_EQ(engine.recordCount(), added + 1);
    EXPECT_EQ(engine.readField(1).text, modified ? std::string(60, 'x') : "张伟1");
}

}  // namespace
