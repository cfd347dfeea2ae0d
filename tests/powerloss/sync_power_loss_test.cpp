// A batch of sync changes (a record added, one updated, one removed, the token set) with the
// power cut at each of its writes, truncations, syncs and removals in turn: whatever the disk
// keeps opens afterwards with all of the batch or none of it, and all of it once the commit
// answered true with the power on.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "contacts/record_sync.h"
#include "tests/powerloss/power_cut_disk.h"
#include "tests/support/change_log.h"

namespace {

using contacts::SyncFields;
using contacts::SyncLink;

// Only the name differs from record to record. It is also the first of the seven fields, the one
// describe reads back as f1 and b1.
SyncFields fieldsOf(const std::string& name) {
    return {name, "经理", "翎卡公司", "", "", "", ""};
}

// Builds uid, href, base and baseFields from the name, so a link's uid in describe's text shows
// which record it came from. The etag is passed apart, so an update can change it.
SyncLink linkFor(const std::string& name, const std::string& etag) {
    SyncLink link;
    link.uid = "uid-" + name;
    link.href = "/ab/" + name + ".vcf";
    link.etag = etag;
    link.base = "BEGIN:VCARD\r\nFN:" + name + "\r\nEND:VCARD\r\n";
    link.baseFields = fieldsOf(name);
    return link;
}

// Everything the batch touches, in one text, read directly from the file.
std::string describe(const std::string& path) {
    // group_concat over no rows answers NULL, and one NULL in a || chain makes the whole text
    // NULL. The coalesce around each part keeps an empty table as an empty stretch between two
    // bars instead.
    const char* sql =
        "SELECT coalesce((SELECT group_concat(rowid || ':' || f1, ',') FROM records), '')"
        " || '|' || coalesce((SELECT group_concat(record || ':' || vcard, ',') FROM cards), '')"
        " || '|' || coalesce((SELECT group_concat(record || ':' || uid || ':' || etag || ':' ||"
        " b1, ',') FROM sync_links), '')"
        " || '|' || coalesce((SELECT group_concat(uid, ',') FROM sync_tombstones), '')"
        " || '|' || coalesce((SELECT value FROM sync_account WHERE key = 'sync_token'), '')";
    sqlite3* db = nullptr;
    // Stays when the open, the prepare or the step fails. It equals neither reference text, so the
    // test counts such a file as lost.
    std::string text = "unreadable";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW) {
            // Copied here because the column's text belongs to the statement and goes with
            // sqlite3_finalize.
            text = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
        }
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return text;
}

class SyncPowerLoss : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { powerloss::install(); }
    void SetUp() override {
        char pattern[] = "/tmp/sync-powerloss-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/ming.edb";
        source = dir + "/source.edb";
        // Three linked records, one with a card, and a token.
        contacts::RecordEngine engine;
        contacts::RecordSync sync(engine);
        ASSERT_TRUE(engine.createFile(source, contacts::contactFields()));
        ASSERT_TRUE(engine.openFile(source)) << engine.lastErrorText();
        ASSERT_TRUE(sync.begin());
        for (const char* name : {"甲", "乙", "丙"}) {
            SyncLink link = linkFor(name, "\"1\"");
            ASSERT_TRUE(sync.addRecord(fieldsOf(name), {std::string("v") + name, "d"}, link));
        }
        ASSERT_TRUE(sync.setSyncToken("t0"));
        ASSERT_TRUE(sync.commit()) << engine.lastErrorText();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Called only while the disk is not armed. A journal left by the case before would be taken
    // for this copy's own and rolled back into it, so it goes first.
    void freshCopy() const {
        std::filesystem::remove(path + "-journal");
        std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    }

    // The batch; true when its commit answered true.
    bool runBatch() const {
        // The engine is local, so the file is closed on return, as powerCut requires. The && chain
        // stops at the first call that fails, and commit is then never reached.
        contacts::RecordEngine engine;
        contacts::RecordSync sync(engine);
        if (!engine.openFile(path) || !sync.begin()) {
            return false;
        }
        SyncLink added = linkFor("丁", "\"1\"");
        return sync.addRecord(fieldsOf("丁"), {"v丁", "d"}, added) &&
               sync.updateRecord(1, fieldsOf("甲二"), {"v甲二", "d"}, linkFor("甲二", "\"2\"")) &&
               sync.removeRecord(2) && sync.setSyncToken("t1") && sync.commit();
    }

    std::string dir;
    std::string path;
    std::string source;
};

// Takes the two allowed states from the untouched copy and from one batch with the power on, then
// compares each cut's result with them as text.
TEST_F(SyncPowerLoss, EveryCutLeavesAllOfTheBatchOrNone) {
    freshCopy();
    const std::string before = describe(path);
    ASSERT_TRUE(runBatch());
    const std::string after = describe(path);
    ASSERT_NE(before, after);
    ASSERT_NE(after.find("t1"), std::string::npos) << after;

    long steps = 0;
    long cases = 0;
    long lost = 0;
    long kept = 0;
    // The number of steps is not known beforehand. If the batch makes 30, cutAt 31 never strikes,
    // the power is still on after the batch, and the loop ends with steps at 30.
    for (long cutAt = 1;; ++cutAt) {
        bool cutBeforeTheEnd = false;
        for (unsigned seed = 1; seed <= 4; ++seed) {
            freshCopy();
            powerloss::arm(seed * 7919 + static_cast<unsigned>(cutAt), cutAt);
            const bool committed = runBatch();
            cutBeforeTheEnd = powerloss::powerIsOff();
            powerloss::powerCut();
            ++cases;
            // The next start rolls back what the cut left half done.
            const support::Outcome outcome = support::reopen(path);
            const std::string now = describe(path);
            // The power is read after the engine has closed. If commit answered true but the cut
            // struck during the close, the batch does not count as acknowledged, and the old state
            // passes too.
            const bool acknowledged = committed && !cutBeforeTheEnd;
            // The text of after passes in any case, that of before only when the batch was not
            // acknowledged, and a mix of the two never.
            if (!outcome.opened || !outcome.integrityOk || !outcome.walkMatchesCount ||
                (now != after && (acknowledged || now != before))) {
                ++lost;
                ADD_FAILURE() << "cut at step " << cutAt << ", seed " << seed << ": "
                              << outcome.error << " holds " << now;
            }
            kept += now == after ? 1 : 0;
        }
        if (!cutBeforeTheEnd) {
            steps = cutAt - 1;
            break;
        }
    }
    std::printf("sync batch power cuts: %ld steps, %ld cases, batch kept in %ld, lost: %ld\n",
                steps, cases, kept, lost);
    EXPECT_GT(steps, 0) << "the batch wrote nothing";
}

}  // namespace
