// Files whose lookup tables were edited by hand or by another tool: each opens, its records
// numbered 1..n in file order with their values as they were, the repair told once and made
// at the open or at the recount; a sound file is never written.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "contacts/record_engine.h"
#include "contacts/record_sync.h"
#include "tests/engine/engine_test_support.h"

namespace {

using contacts::RecordEngine;
using engine_test::namesInOrder;
using engine_test::queryInt;
using engine_test::runSql;
using engine_test::ScratchDirectory;
using engine_test::versionOneCopy;

std::string insertSql(std::int64_t rowid, const std::string& name) {
    return "INSERT INTO records (rowid, f1, f2, f3, f4, f5, f6, f7) VALUES (" +
           std::to_string(rowid) + ", '" + name + "', '', '', '', '', '', '');";
}

// 名1..名7 in two blocks of the counts: rowids 1..5 and 70, 71, counted by the triggers.
std::string freshFile(const ScratchDirectory& dir) {
    const std::string path = dir.file("ming.edb");
    {
        RecordEngine engine;
        EXPECT_TRUE(engine.createFile(path, contacts::contactFields()));
    }
    const std::int64_t rowids[] = {1, 2, 3, 4, 5, 70, 71};
    std::string sql;
    for (int k = 0; k < 7; ++k) {
        sql += insertSql(rowids[k], "名" + std::to_string(k + 1));
    }
    runSql(path, sql);
    return path;
}

// A link of the record at rowid, its UID and href named after it.
std::string linkSql(const std::string& rowid) {
    return "INSERT INTO sync_links VALUES (" + rowid + ", 'u" + rowid + "', 'h" + rowid +
           "', 'e', 'b', '', '', '', '', '', '', '', '', '');";
}

const std::vector<std::string> seven = {"名1", "名2", "名3", "名4", "名5", "名6", "名7"};
const std::string noOpTrigger =
    "CREATE TRIGGER records_added AFTER INSERT ON records BEGIN"
    " SELECT 1; END;";
const std::string removedTrigger =
    "CREATE TRIGGER records_removed AFTER DELETE ON records BEGIN"
    " UPDATE record_counts SET count = count - 1 WHERE shift = 6 AND key = old.rowid >> 6;"
    " UPDATE record_counts SET count = count - 1 WHERE shift = 12 AND key = old.rowid >> 12;"
    " UPDATE record_counts SET count = count - 1 WHERE shift = 18 AND key = old.rowid >> 18;"
    " END;";

enum class Repaired { never, atOpen, atRecount };

struct DamageCase {
    const char* name;
    std::string (*make)(const ScratchDirectory&);
    std::string edit;
    std::vector<std::string> records;  // in file order after the repair
    Repaired repaired;
    std::string afterwards = "SELECT 1";  // a query the repaired file answers 1 to
};

class DamagedFileTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFileTest, OpensNumberedInFileOrderAndTellsTheRepairOnce) {
    const DamageCase& c = GetParam();
    ScratchDirectory dir;
    const std::string path = c.make(dir);
    runSql(path, c.edit);
    const auto count = static_cast<std::int64_t>(c.records.size());
    {
        RecordEngine engine;
        ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
        EXPECT_EQ(!engine.takeRepairNotice().empty(), c.repaired == Repaired::atOpen);
        EXPECT_TRUE(engine.takeRepairNotice().empty()) << "told once";
        ASSERT_TRUE(engine.verifyCounts()) << engine.lastErrorText();
        EXPECT_EQ(!engine.takeRepairNotice().empty(), c.repaired == Repaired::atRecount);
        ASSERT_EQ(engine.recordCount(), count);
        EXPECT_EQ(namesInOrder(engine), c.records);
        for (std::int64_t number = 1; number <= count; ++number) {
            engine.goLast();
            engine.goFirst();
            const std::string& name = c.records[static_cast<std::size_t>(number - 1)];
            ASSERT_TRUE(engine.findRecordNamed(name, [] { return true; })) << name;
            // The first of equal names.
            const auto first = std::find(c.records.begin(), c.records.end(), name);
            EXPECT_EQ(engine.recordNumber(), first - c.records.begin() + 1) << name;
        }
        ASSERT_TRUE(engine.addRecord(std::vector<std::string>{"新人", "", "", "", "", "", ""}));
        EXPECT_EQ(engine.recordNumber(), count + 1);
        EXPECT_EQ(engine.recordCount(), count + 1);
        engine.goFirst();
        engine.skipRecords(1);
        engine.deleteRecord();
        engine.purgeDeleted();
        EXPECT_EQ(engine.recordCount(), count);
        EXPECT_EQ(engine.recordNumber(), 2);
        EXPECT_EQ(engine.readField(1).text, c.records[2]);
    }
    EXPECT_EQ(queryInt(path, c.afterwards), 1) << c.afterwards;
    EXPECT_EQ(queryInt(path,
                       "SELECT count(*) FROM record_counts AS c WHERE count <>"
                       " (SELECT count(*) FROM records WHERE rowid >> c.shift = c.key)"),
              0);
    EXPECT_EQ(queryInt(path, "SELECT min(rowid) >= 1 AND max(rowid) <= 1 << 62 FROM records"), 1);
    RecordEngine again;
    ASSERT_TRUE(again.openFile(path)) << again.lastErrorText();
    ASSERT_TRUE(again.verifyCounts());
    EXPECT_TRUE(again.takeRepairNotice().empty()) << "a repaired file stays repaired";
    EXPECT_EQ(again.recordCount(), count);
}

std::vector<std::string> with(std::vector<std::string> names, const std::string& first,
                              const std::string& last = "") {
    if (!first.empty()) {
        names.insert(names.begin(), first);
    }
    if (!last.empty()) {
        names.push_back(last);
    }
    return names;
}

const std::vector<std::string> versionOne = {"张三", "张三", "王五", "赵六", "孙七"};

INSTANTIATE_TEST_SUITE_P(
    Edits, DamagedFileTest,
    ::testing::Values(
        DamageCase{"CountsMinusThree", freshFile, "UPDATE record_counts SET count = -3;", seven,
                   Repaired::atOpen},
        DamageCase{"CountsTwoToThe62", freshFile,
                   "UPDATE record_counts SET count = 4611686018427387904 WHERE shift = 18;", seven,
                   Repaired::atOpen},
        // The trigger of a delete does not run for the row that REPLACE removes.
        DamageCase{"ReplaceInTheLastBlock", freshFile,
                   "INSERT OR REPLACE INTO records (rowid, f1) VALUES (71, '名7');", seven,
                   Repaired::atOpen},
        // Every level agrees with every other, and both ends are numbered right: only the
        // recount sees it.
        DamageCase{"ReplaceInAnEarlierBlock", freshFile,
                   "INSERT OR REPLACE INTO records (rowid, f1) VALUES (3, '名3');", seven,
                   Repaired::atRecount},
        // Every listed count is right and the levels agree, but a row stands in a block that
        // no count lists.
        DamageCase{"ARowInABlockNoCountLists",
                   freshFile,
                   insertSql(200, "名200") + insertSql(400, "名400") +
                       "DELETE FROM record_counts WHERE shift = 6 AND key = 3;"
                       "UPDATE record_counts SET count = count - 1 WHERE shift > 6;",
                   {"名1", "名2", "名3", "名4", "名5", "名6", "名7", "名200", "名400"},
                   Repaired::atRecount},
        DamageCase{"DeletedWithTheTriggersDropped",
                   freshFile,
                   "DROP TRIGGER records_removed; DROP TRIGGER records_added;"
                   " DELETE FROM records WHERE rowid = 2;",
                   {"名1", "名3", "名4", "名5", "名6", "名7"},
                   Repaired::atOpen},
        DamageCase{
            "DeletedWhileTheTriggerWasAway",
            freshFile,
            "DROP TRIGGER records_removed; DELETE FROM records WHERE rowid = 2;" + removedTrigger,
            {"名1", "名3", "名4", "名5", "名6", "名7"},
            Repaired::atRecount},
        DamageCase{"TriggerReplacedByANoOp", freshFile, "DROP TRIGGER records_added;" + noOpTrigger,
                   seven, Repaired::atOpen},
        DamageCase{"ForeignTrigger", freshFile,
                   "CREATE TRIGGER extra AFTER INSERT ON records BEGIN"
                   " DELETE FROM record_counts; END;",
                   seven, Repaired::atOpen,
                   "SELECT count(*) = 0 FROM sqlite_schema WHERE name = 'extra'"},
        DamageCase{"NameIndexDropped", freshFile, "DROP INDEX records_name;", seven,
                   Repaired::atOpen},
        DamageCase{"NameIndexOverAnotherField", freshFile,
                   "DROP INDEX records_name; CREATE INDEX records_name ON records (f2);", seven,
                   Repaired::atOpen},
        DamageCase{"CountTableGone", freshFile, "DROP TABLE record_counts;", seven,
                   Repaired::atOpen},
        // The first layout of version 2 kept its counts in two tables of its own.
        DamageCase{
            "FirstLayoutOfVersionTwo", freshFile,
            "DROP TABLE record_counts; DROP TRIGGER records_added;"
            " DROP TRIGGER records_removed;"
            " CREATE TABLE record_blocks (block INTEGER PRIMARY KEY, count INTEGER NOT NULL);"
            " CREATE TABLE record_groups (grp INTEGER PRIMARY KEY, count INTEGER NOT NULL);",
            seven, Repaired::atOpen,
            "SELECT count(*) = 0 FROM sqlite_schema WHERE name LIKE 'record\\_%' ESCAPE '\\'"
            " AND name <> 'record_counts'"},
        // Values that are not text keep their type through the renumbering.
        DamageCase{"RowidZero", freshFile,
                   "INSERT INTO records (rowid, f1, f2, f3) VALUES (0, '名0', x'00ff', 42);",
                   with(seven, "名0"), Repaired::atOpen,
                   "SELECT count(*) FROM records WHERE rowid = 1 AND f1 = '名0' AND f2 = x'00ff'"
                   " AND typeof(f3) = 'integer' AND f3 = 42 AND f4 IS NULL"},
        DamageCase{"RowidMinusFive", freshFile, insertSql(-5, "名负"), with(seven, "名负"),
                   Repaired::atOpen},
        DamageCase{"RowidLargest", freshFile, insertSql(INT64_MAX, "名末"), with(seven, "", "名末"),
                   Repaired::atOpen},
        DamageCase{"RowidsAtBothEnds", freshFile,
                   insertSql(INT64_MAX, "名末") + insertSql(INT64_MIN, "名首"),
                   with(seven, "名首", "名末"), Repaired::atOpen},
        // A card follows its record through the renumbering; one without a record goes.
        DamageCase{"RowidLargestWithCards", freshFile,
                   insertSql(INT64_MAX, "名末") +
                       "INSERT INTO cards VALUES (9223372036854775807, 'v末', 'd');"
                       " INSERT INTO cards VALUES (70, 'v6', 'd');"
                       " INSERT INTO cards VALUES (9000, 'orphan', 'd');",
                   with(seven, "", "名末"), Repaired::atOpen,
                   "SELECT (SELECT group_concat(vcard || '@' || f1, ' ') FROM (SELECT vcard, f1"
                   " FROM cards JOIN records ON records.rowid = cards.record ORDER BY record))"
                   " = 'v6@名6 v末@名末' AND (SELECT count(*) FROM cards) = 2"},
        // Without the card trigger a removed record left its card behind.
        DamageCase{
            "CardTriggerDropped",
            freshFile,
            "INSERT INTO cards VALUES (3, 'v3', 'd'); INSERT INTO cards VALUES (4, 'v4', 'd');"
            " DROP TRIGGER records_card_removed; DELETE FROM records WHERE rowid = 4;",
            {"名1", "名2", "名3", "名5", "名6", "名7"},
            Repaired::atOpen,
            "SELECT (SELECT group_concat(record) FROM cards) = '3' AND EXISTS (SELECT 1"
            " FROM sqlite_schema WHERE name = 'records_card_removed')"},
        DamageCase{"CardsTableDropped", freshFile,
                   "DROP TRIGGER records_card_removed; DROP TABLE cards;", seven, Repaired::atOpen,
                   "SELECT count(*) = 2 FROM sqlite_schema WHERE name IN ('cards',"
                   " 'records_card_removed')"},
        // Links follow their records through the renumbering and leave no tombstone; a link
        // without a record (its trigger was away) becomes one.
        DamageCase{"RowidLargestWithLinks", freshFile,
                   insertSql(INT64_MAX, "名末") + linkSql("9223372036854775807") + linkSql("70") +
                       linkSql("9000"),
                   with(seven, "", "名末"), Repaired::atOpen,
                   "SELECT (SELECT group_concat(uid || '@' || f1, ' ') FROM (SELECT uid, f1"
                   " FROM sync_links JOIN records ON records.rowid = sync_links.record"
                   " ORDER BY record)) = 'u70@名6 u9223372036854775807@名末' AND"
                   " (SELECT group_concat(uid) FROM sync_tombstones) = 'u9000'"},
        DamageCase{"SyncTriggerDropped",
                   freshFile,
                   linkSql("3") + linkSql("4") +
                       "DROP TRIGGER records_sync_removed; DELETE FROM records WHERE rowid = 4;",
                   {"名1", "名2", "名3", "名5", "名6", "名7"},
                   Repaired::atOpen,
                   "SELECT (SELECT group_concat(record) FROM sync_links) = '3' AND"
                   " (SELECT group_concat(uid || ' ' || href) FROM sync_tombstones) = 'u4 h4'"
                   " AND EXISTS (SELECT 1 FROM sqlite_schema WHERE name = 'records_sync_removed')"},
        // Without its links the token goes too, so that the next sync compares every card.
        DamageCase{"SyncLinksDropped", freshFile,
                   "INSERT INTO sync_account VALUES ('sync_token', 't'), ('url', 'u');"
                   " DROP TRIGGER records_sync_removed; DROP TABLE sync_links;",
                   seven, Repaired::atOpen,
                   "SELECT (SELECT count(*) FROM sqlite_schema WHERE name IN ('sync_links',"
                   " 'records_sync_removed')) = 2 AND (SELECT group_concat(key) FROM"
                   " sync_account) = 'url'"},
        DamageCase{"VersionOneWithRowidZero", versionOneCopy,
                   "INSERT INTO records (rowid, f1, f2, f3, f4, f5, f6, f7)"
                   " VALUES (0, '名0', '', '', '', '', '', '');",
                   with(versionOne, "名0"), Repaired::atOpen}),
    [](const auto& info) { return std::string(info.param.name); });

// Open and recount read a sound file and write nothing to it, at every level of the counts and
// at the largest rowid the counts number.
TEST(SoundFileTest, IsNeverRewritten) {
    ScratchDirectory dir;
    const std::string path = dir.file("ming.edb");
    {
        RecordEngine engine;
        ASSERT_TRUE(engine.createFile(path, contacts::contactFields()));
    }
    std::string sql;
    const std::int64_t rowids[] = {1, 64, 4095, 4096, 262144, 5000000, std::int64_t{1} << 62};
    for (const std::int64_t rowid : rowids) {
        sql += insertSql(rowid, "名" + std::to_string(rowid));
    }
    runSql(path, sql);
    {
        // The first open indexes the records the tool added, for finding.
        RecordEngine engine;
        ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    }
    const std::string before = engine_test::readBytes(path);
    {
        RecordEngine engine;
        ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
        ASSERT_TRUE(engine.verifyCounts()) << engine.lastErrorText();
        EXPECT_EQ(engine.takeRepairNotice(), "");
        EXPECT_EQ(engine.recordCount(), 7);
        engine.goLast();
        EXPECT_EQ(engine.readField(1).text, "名" + std::to_string(std::int64_t{1} << 62));
    }
    EXPECT_EQ(engine_test::readBytes(path), before);
}

// The recount mends the counts under an open file and keeps the cursor on its record.
TEST(SoundFileTest, RecountKeepsTheCursorOnItsRecord) {
    ScratchDirectory dir;
    const std::string path = freshFile(dir);
    runSql(path, "INSERT OR REPLACE INTO records (rowid, f1) VALUES (3, '名3');");
    RecordEngine engine;
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    engine.goLast();
    EXPECT_EQ(engine.readField(1).text, "名7");
    ASSERT_TRUE(engine.verifyCounts());
    EXPECT_EQ(engine.readField(1).text, "名7");
    EXPECT_EQ(engine.recordNumber(), 7);
    EXPECT_EQ(engine.recordCount(), 7);
}

// The recount in slices: a change asked for while it runs waits for the rest of it, so that the
// hand-damaged count it has not reached yet is mended before the change relies on it.
// Three blocks, the middle one counted once too often: the first slice passes it by.
const std::string pastTheFirstSlice =
    insertSql(130, "名130") + insertSql(131, "名131") +
    "INSERT OR REPLACE INTO records (rowid, f1) VALUES (70, '名6');";

struct SlicedChange {
    const char* name;
    bool (*change)(RecordEngine&);
    std::int64_t count;  // after the change
};

// The damaged file opened, its counts still wrong, the cursor on the last record.
class SlicedRecount : public ::testing::Test {
  protected:
    void SetUp() override {
        runSql(path, pastTheFirstSlice);
        ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
        engine.goLast();
    }
    ScratchDirectory dir;
    const std::string path = freshFile(dir);
    RecordEngine engine;
};

class SlicedRecountTest : public SlicedRecount,
                          public ::testing::WithParamInterface<SlicedChange> {};

TEST_P(SlicedRecountTest, AChangeWhileItRunsFindsAndMendsTheCountsFirst) {
    EXPECT_EQ(engine.recordCount(), 10) << "the damage passes the open's checks";
    engine.beginCountCheck();
    bool done = true;
    ASSERT_TRUE(engine.continueCountCheck(std::chrono::microseconds(0), done));
    ASSERT_FALSE(done) << "a slice of no time compares one block";
    ASSERT_TRUE(engine.countCheckRunning());
    ASSERT_TRUE(GetParam().change(engine)) << engine.lastErrorText();
    EXPECT_FALSE(engine.countCheckRunning());
    EXPECT_EQ(engine.takeRepairNotice(), "联系人文件里的记录计数不对，已经重新计算。");
    EXPECT_EQ(engine.recordCount(), GetParam().count);
    ASSERT_TRUE(engine.continueCountCheck(std::chrono::microseconds(0), done));
    EXPECT_TRUE(done) << "ended until the next open";
    engine.closeFile();
    EXPECT_EQ(queryInt(path,
                       "SELECT count(*) FROM record_counts AS c WHERE count <>"
                       " (SELECT count(*) FROM records WHERE rowid >> c.shift = c.key)"),
              0);
}

const std::vector<std::string> newcomer = {"新人", "", "", "", "", "", ""};

INSTANTIATE_TEST_SUITE_P(
    Changes, SlicedRecountTest,
    ::testing::Values(SlicedChange{"Add", [](RecordEngine& e) { return e.addRecord(newcomer); },
                                   10},
                      SlicedChange{"Modify",
                                   [](RecordEngine& e) {
                                       return e.modifyRecord(newcomer) &&
                                              e.readField(1).text == "新人" &&
                                              e.recordNumber() == 9;
                                   },
                                   9},
                      SlicedChange{"Delete",
                                   [](RecordEngine& e) {
                                       e.deleteRecord();
                                       return e.purgeDeleted();
                                   },
                                   8},
                      SlicedChange{"Import",
                                   [](RecordEngine& e) {
                                       return e.beginImport() && e.importRecord(newcomer) &&
                                              e.commitImport();
                                   },
                                   10},
                      SlicedChange{"SyncBatch",
                                   [](RecordEngine& e) {
                                       contacts::RecordSync sync(e);
                                       return sync.begin() && sync.commit();
                                   },
                                   9}),
    [](const auto& info) { return std::string(info.param.name); });

// Two blocks' counts out of bounds, their sum and both ends right: an open that checks every
// count mends them at once; the card's open, which leaves the blocks to the check after the
// first card, begins that check, and the first change finds them mended.
TEST(OpenCountCheckTest, BlocksOutOfBoundsAreMendedAtTheOpenOrBeforeTheFirstChange) {
    for (const RecordEngine::CountCheck counts :
         {RecordEngine::CountCheck::atOpen, RecordEngine::CountCheck::slices}) {
        const bool sliced = counts == RecordEngine::CountCheck::slices;
        ScratchDirectory dir;
        const std::string path = dir.file("ming.edb");
        {
            RecordEngine engine;
            ASSERT_TRUE(engine.createFile(path, contacts::contactFields()));
        }
        runSql(path, insertSql(1, "名1") + insertSql(70, "名2") + insertSql(140, "名3") +
                         insertSql(210, "名4") +
                         "UPDATE record_counts SET count = 65 WHERE shift = 6 AND key = 1;"
                         "UPDATE record_counts SET count = -63 WHERE shift = 6 AND key = 2;");
        RecordEngine engine;
        ASSERT_TRUE(engine.openFile(path, counts)) << engine.lastErrorText();
        EXPECT_EQ(engine.countCheckRunning(), sliced);
        EXPECT_EQ(engine.takeRepairNotice().empty(), sliced);
        if (sliced) {
            ASSERT_TRUE(engine.addRecord(newcomer)) << engine.lastErrorText();
            EXPECT_EQ(engine.takeRepairNotice(), "联系人文件里的记录计数不对，已经重新计算。");
            EXPECT_FALSE(engine.countCheckRunning());
        }
        EXPECT_EQ(engine.recordCount(), sliced ? 5 : 4);
        engine.closeFile();
        EXPECT_EQ(queryInt(path,
                           "SELECT count(*) FROM record_counts AS c WHERE count <>"
                           " (SELECT count(*) FROM records WHERE rowid >> c.shift = c.key)"),
                  0);
    }
}

// Without a change the slices end where the whole recount would, each short.
TEST_F(SlicedRecount, SlicesEndInTheSameRepair) {
    bool done = false;
    int slices = 0;
    while (!done) {
        ASSERT_TRUE(engine.continueCountCheck(std::chrono::microseconds(0), done));
        ++slices;
    }
    EXPECT_GE(slices, 2);
    EXPECT_EQ(engine.takeRepairNotice(), "联系人文件里的记录计数不对，已经重新计算。");
    EXPECT_EQ(engine.recordCount(), 9);
    EXPECT_EQ(engine.recordNumber(), 9) << "the cursor stays on its record";
    EXPECT_EQ(engine.readField(1).text, "名131");
}

}  // namespace
