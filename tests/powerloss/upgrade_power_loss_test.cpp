// The upgrade of a version 1 file at its first open, with the power cut at each of its writes,
// truncations, syncs and removals in turn: whatever the disk keeps, the file opens afterwards
// with every record in its order, upgraded then if the cut came first.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "contacts/record_engine.h"
#include "tests/powerloss/power_cut_disk.h"
#include "tests/support/change_log.h"

namespace {

constexpr const char* versionOneFile = LINGKABU_ENGINE_FIXTURES "/version1.edb";

class UpgradePowerLoss : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { powerloss::install(); }
    void SetUp() override {
        char pattern[] = "/tmp/upgrade-powerloss-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/ming.edb";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void freshCopy() const {
        std::filesystem::remove(path + "-journal");
        std::filesystem::copy_file(versionOneFile, path,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    std::string dir;
    std::string path;
};

TEST_F(UpgradePowerLoss, EveryCutLeavesEveryRecord) {
    freshCopy();
    const support::Outcome expected = support::reopen(path);
    ASSERT_TRUE(expected.opened) << expected.error;
    ASSERT_FALSE(expected.records.empty());

    long steps = 0;
    long cases = 0;
    long lost = 0;
    long unopenable = 0;
    for (long cutAt = 1;; ++cutAt) {
        bool cutBeforeTheEnd = false;
        // A few disks per step: each keeps a different part of what was not yet synced.
        for (unsigned seed = 1; seed <= 4; ++seed) {
            freshCopy();
            powerloss::arm(seed * 7919 + static_cast<unsigned>(cutAt), cutAt);
            contacts::RecordEngine{}.openFile(path);
            cutBeforeTheEnd = powerloss::powerIsOff();
            powerloss::powerCut();
            ++cases;
            const support::Outcome outcome = support::reopen(path);
            if (!outcome.opened) {
                ++unopenable;
                ADD_FAILURE() << "cut at step " << cutAt << ", seed " << seed
                              << ": unopenable: " << outcome.error;
            } else if (outcome.records != expected.records || !outcome.walkMatchesCount ||
                       !outcome.integrityOk) {
                ++lost;
                ADD_FAILURE() << "cut at step " << cutAt << ", seed " << seed << ": "
                              << outcome.records.size() << " records of " << expected.records.size()
                              << "; " << outcome.error;
            }
        }
        if (!cutBeforeTheEnd) {
            steps = cutAt - 1;
            break;
        }
    }
    std::printf("upgrade power cuts: %ld steps, %ld cases, lost: %ld, unopenable: %ld\n", steps,
                cases, lost, unopenable);
    EXPECT_GT(steps, 0) << "the upgrade wrote nothing";
}

}  // namespace
