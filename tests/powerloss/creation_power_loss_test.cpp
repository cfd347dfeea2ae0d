// The file's creation under a power cut at each of its writes, syncs, links and removals, in
// SQLite and in the system calls it makes itself: afterwards the file is either absent or a
// whole, openable empty file, and present whenever the creation had answered true.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "contacts/record_file_system_calls.h"
#include "tests/powerloss/power_cut_disk.h"
#include "tests/support/integrity_check.h"

namespace {

// Gives each test its own empty directory and puts the modelled system calls in place of the real
// ones. Until arm() is called the model counts no events and fails no call, so a test may prepare
// and inspect files around a simulated cut.
class CreationPowerLoss : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { powerloss::install(); }

    void SetUp() override {
        // Saved before the model overwrites the table in place; TearDown puts this copy back.
        saved = contacts::creationSystemCalls();
        powerloss::modelSystemCalls(contacts::creationSystemCalls());
        char pattern[] = "/tmp/creation-powerloss-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/ming.edb";
    }

    void TearDown() override {
        contacts::creationSystemCalls() = saved;
        std::filesystem::remove_all(dir);
    }

    bool create() {
        contacts::RecordEngine engine;
        const bool made = engine.createFile(path, contacts::contactFields());
        error = engine.lastErrorText();
        return made;
    }

    // What a start finds: nothing, or a whole empty file with the seven fields.
    void expectAbsentOrWhole(bool acknowledged, const std::string& where) {
        SCOPED_TRACE(where);
        if (!std::filesystem::exists(path)) {
            EXPECT_FALSE(acknowledged) << "the creation answered true and the file is gone";
            return;
        }
        {
            // The scope ends this engine before the integrity check opens the file. A failing
            // ASSERT returns from this helper alone, which is why the loop over the cuts asks
            // HasFailure() itself.
            contacts::RecordEngine engine;
            ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
            EXPECT_EQ(engine.recordCount(), 0);
            EXPECT_EQ(engine.fieldCount(), contacts::contactFieldCount);
        }
        EXPECT_EQ(support::integrityCheck(path), "ok");
    }

    // Whatever a cut left beside it, the next creation makes the file and leaves nothing else.
    void expectNextCreationClean() {
        // A rollback journal left beside a new database of the same name could be taken for its
        // own, so both go. Other leftovers stay, and the loop below shows whether create() removed
        // them.
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-journal");
        ASSERT_TRUE(create()) << error;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            EXPECT_EQ(entry.path().filename(), "ming.edb");
        }
        std::filesystem::remove(path);
    }

    contacts::CreationSystemCalls saved{};
    std::string dir;
    std::string path;
    std::string error;
};

TEST_F(CreationPowerLoss, EveryCutLeavesNoFileOrAWholeOne) {
    // With cutAt 0 no cut comes, since the counter is raised before it is compared; this run
    // measures how many steps a creation has.
    powerloss::arm(1, 0);
    ASSERT_TRUE(create()) << error;
    const long steps = powerloss::events();
    powerloss::powerCut();
    std::filesystem::remove(path);
    ASSERT_GT(steps, 5);

    // Each step, and once more after the creation answered; several ways for each cut to fall.
    long cases = 0;
    // At steps + 1 the creation has run out of events: with 20 steps, a cut set at 21 leaves the
    // power on until the creation has answered, and powerCut() then falls on the finished work.
    for (long cutAt = 1; cutAt <= steps + 1; ++cutAt) {
        for (unsigned seed = 1; seed <= 12; ++seed) {
            powerloss::arm(seed * 7919 + static_cast<unsigned>(cutAt), cutAt);
            const bool made = create();
            // Read before powerCut(), which switches the power back on. A true answer given after
            // the cut, say when a late step failed and was passed over, does not count as
            // acknowledged.
            const bool acknowledged = made && !powerloss::powerIsOff();
            powerloss::powerCut();
            expectAbsentOrWhole(acknowledged, "cut at step " + std::to_string(cutAt) + " of " +
                                                  std::to_string(steps) + ", seed " +
                                                  std::to_string(seed));
            expectNextCreationClean();
            ++cases;
            if (HasFailure()) {
                return;
            }
        }
    }
    std::printf("creation power cuts: %ld steps, %ld cases, lost: 0, unopenable: 0\n", steps,
                cases);
}

TEST_F(CreationPowerLoss, AFailedDirectorySyncLeavesNoFile) {
    // modelOpen notes descriptors even while the model is not armed, so openedPath() can tell the
    // directory's sync from the file's.
    contacts::creationSystemCalls().fsync = [](int fd) {
        return std::filesystem::is_directory(powerloss::openedPath(fd)) ? powerloss::failWithEio()
                                                                        : ::fsync(fd);
    };
    EXPECT_FALSE(create());
    EXPECT_TRUE(error.starts_with("无法把新的联系人文件写到磁盘上。")) << error;
    EXPECT_NE(error.find("Input/output error"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(CreationPowerLoss, StaleTemporaryFilesGoUnlessLocked) {
    const std::string stale = path + ".new-12345-0";
    const std::string busy = path + ".new-12345-1";
    const std::string notOurs = path + ".new-notes";
    for (const std::string& name : {stale, stale + "-journal", busy, notOurs, path + ".bak"}) {
        std::FILE* file = std::fopen(name.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    const int held = ::open(busy.c_str(), O_RDWR);
    // An flock belongs to the open file description, so this lock also stands against another
    // descriptor opened in the same process. It is held until create() has returned.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ASSERT_TRUE(create()) << error;
    ::close(held);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_FALSE(std::filesystem::exists(stale + "-journal"));
    EXPECT_TRUE(std::filesystem::exists(busy));
    EXPECT_TRUE(std::filesystem::exists(notOurs));
    EXPECT_TRUE(std::filesystem::exists(path + ".bak"));
}

}  // namespace
