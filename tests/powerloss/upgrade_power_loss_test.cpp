// The upgrade of a version 1, 2 or 3 file at its first open, with the power cut at each of its
// writes, truncations, syncs and removals in turn: whatever the disk keeps is the old file or the
// wholly upgraded one, and it opens afterwards with every record in its order, upgraded then if
// the cut came first.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "contacts/record_engine.h"
#include "contacts/record_file.h"
#include "tests/powerloss/power_cut_disk.h"
#include "tests/support/change_log.h"
#include "tests/support/integrity_check.h"
#include "tests/support/old_versions.h"

namespace {

// Opens an old contact file through the engine on a simulated disk that cuts the power at step 1,
// then 2, and so on, until an open finishes with the power still on. SetUp makes one source file
// for the version under test, and each case copies it afresh, arms the disk, opens the copy and
// ends with powerCut(). What the disk kept is then judged twice: halfUpgraded() reads the schema
// first, and only afterwards does support::reopen() open the file, because that open may itself
// carry out the upgrade.
constexpr const char* versionOneFile = LINGKABU_ENGINE_FIXTURES "/version1.edb";

class UpgradePowerLoss : public ::testing::TestWithParam<int> {
  protected:
    static void SetUpTestSuite() { powerloss::install(); }
    void SetUp() override {
        char pattern[] = "/tmp/upgrade-powerloss-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/ming.edb";
        source = versionOneFile;
        // Version 1 uses the fixture in place, which is fine because the source is only ever
        // copied from; the other two versions are built from it inside dir.
        if (GetParam() == 2) {
            source = dir + "/version2.edb";
            support::writeVersionTwoCopy(versionOneFile, source);
        } else if (GetParam() == 3) {
            // With a card, which the upgrade must keep.
            source = dir + "/version3.edb";
            support::writeVersionThreeCopy(versionOneFile, source);
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(source.c_str(), &db), SQLITE_OK);
            // An aggregate without GROUP BY yields exactly one row, so one card is added, tied to
            // the lowest rowid. This is the single card halfUpgraded() expects to be kept from
            // version 3.
            ASSERT_EQ(sqlite3_exec(db, "INSERT INTO cards SELECT min(rowid), 'v', 'd' FROM records",
                                   nullptr, nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(db);
        }
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void freshCopy() const {
        // A journal left by the previous case belongs to other file contents; SQLite would take it
        // for an interrupted write and roll it back into the new copy.
        std::filesystem::remove(path + "-journal");
        std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    }

    // The old file as it was, or the new version with all it adds: never a part of it.
    std::string halfUpgraded() const {
        const long long version = support::queryRecovered(path, "PRAGMA user_version");
        const long long synced = support::queryRecovered(
            path,
            "SELECT count(*) FROM sqlite_schema WHERE name IN ('sync_account', 'sync_links',"
            " 'sync_tombstones', 'records_sync_removed')");
        const long long cards = support::queryRecovered(
            path,
            "SELECT count(*) FROM sqlite_schema WHERE name IN ('cards', 'records_card_removed')");
        const long long lookup = support::queryRecovered(
            path,
            "SELECT count(*) FROM sqlite_schema WHERE name IN ('records_name',"
            " 'records_untyped_name', 'record_counts', 'records_added', 'records_removed')");
        // Only the check for the whole upgrade uses this, and only after cards == 2 has held, so
        // the result for a file without a cards table decides nothing.
        const long long kept = support::queryRecovered(path, "SELECT count(*) FROM cards");
        const long long keys = support::queryRecovered(
            path,
            "SELECT count(*) FROM sqlite_schema WHERE name IN ('match_keys', 'match_keys_uid',"
            " 'records_keys_removed')");
        const long long find = support::queryRecovered(
            path,
            "SELECT count(*) FROM sqlite_schema WHERE name IN ('find_index', 'find_pending',"
            " 'records_find_added', 'records_find_removed', 'records_find_changed')");
        const int from = GetParam();
        // What counts as old depends on the start: version 1 has neither cards nor lookup objects,
        // version 2 has the 5 lookup objects, version 3 has those and the 2 for cards.
        const bool old = version == from && synced == 0 && keys == 0 && find == 0 &&
                         cards == (from == 3 ? 2 : 0) && lookup == (from >= 2 ? 5 : 0);
        // Every count must be complete together with the version number. With the current version
        // but synced at 3, for example, the file is neither old nor whole, and the text below
        // lists what was found.
        const bool whole = version == contacts::recordFileVersion && synced == 4 && keys == 3 &&
                           find == 5 && cards == 2 && lookup == 5 && kept == (from == 3 ? 1 : 0);
        return old || whole
                   ? std::string()
                   : "version " + std::to_string(version) + " with " + std::to_string(find) +
                         " of version 6's objects, " + std::to_string(keys) + " of version 5's, " +
                         std::to_string(synced) + " of version 4's, " + std::to_string(cards) +
                         " of version 3's and " + std::to_string(lookup) + " of version 2's";
    }

    std::string dir;
    std::string path;
    std::string source;
};

TEST_P(UpgradePowerLoss, EveryCutLeavesEveryRecord) {
    freshCopy();
    // An upgrade with no cut armed gives the records every later case is compared with; an empty
    // list would let a loss pass unnoticed.
    const support::Outcome expected = support::reopen(path);
    ASSERT_TRUE(expected.opened) << expected.error;
    ASSERT_FALSE(expected.records.empty());

    long steps = 0;
    long cases = 0;
    long lost = 0;
    long unopenable = 0;
    // There is no upper bound because the number of steps is not known beforehand; the first cut
    // that lies past the end of the open stops the loop.
    for (long cutAt = 1;; ++cutAt) {
        bool cutBeforeTheEnd = false;
        // A few disks per step: each keeps a different part of what was not yet synced.
        for (unsigned seed = 1; seed <= 4; ++seed) {
            freshCopy();
            // The seed comes from the loop numbers alone, so a reported step and seed can be run
            // again. At step 1 the seeds are 7920, 15839, 23758 and 31677.
            powerloss::arm(seed * 7919 + static_cast<unsigned>(cutAt), cutAt);
            // The result is ignored, since an open that loses its power may well fail. The
            // temporary engine is destroyed at the end of this statement, so its clean-up also
            // runs on the armed disk.
            contacts::RecordEngine{}.openFile(path);
            // Asked before powerCut(), so that it tells whether the numbered cut fell within the
            // open.
            cutBeforeTheEnd = powerloss::powerIsOff();
            powerloss::powerCut();
            ++cases;
            if (const std::string half = halfUpgraded(); !half.empty()) {
                ++lost;
                ADD_FAILURE() << "cut at step " << cutAt << ", seed " << seed << ": " << half;
            }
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
        // If the cut at 31 was not reached, the upgrade has 30 steps and all of them have been
        // tried.
        if (!cutBeforeTheEnd) {
            steps = cutAt - 1;
            break;
        }
    }
    std::printf(
        "upgrade from version %d power cuts: %ld steps, %ld cases, lost: %ld,"
        " unopenable: %ld\n",
        GetParam(), steps, cases, lost, unopenable);
    // Zero steps would mean that even the first cut was not reached, and the loop would have
    // proved nothing about the upgrade.
    EXPECT_GT(steps, 0) << "the upgrade wrote nothing";
}

INSTANTIATE_TEST_SUITE_P(FromVersion, UpgradePowerLoss, ::testing::Values(1, 2, 3));

}  // namespace
