// The file's lookup tables: files made before them are upgraded in place at the first open and
// read exactly as before, and the counts number the records right wherever their rowids lie.
#include <gtest/gtest.h>

#include <filesystem>

#include "contacts/record_engine.h"
#include "contacts/record_file.h"
#include "tests/engine/engine_test_support.h"

namespace {

using contacts::RecordEngine;
using engine_test::namesInOrder;
using engine_test::queryInt;
using engine_test::ScratchDirectory;
using engine_test::versionOneCopy;
using engine_test::versionThreeCopy;
using engine_test::versionTwoCopy;

// Each earlier version is brought to the current one at the first open, and then reads, finds
// and numbers as before.
TEST(UpgradeTest, AnEarlierVersionIsUpgradedAndReadsAsBefore) {
    const struct {
        const char* name;
        std::string (*make)(const ScratchDirectory&);
        std::int64_t version;
    } sources[] = {{"version 1", versionOneCopy, 1},
                   {"version 2", versionTwoCopy, 2},
                   {"version 3", versionThreeCopy, 3}};
    for (const auto& source : sources) {
        SCOPED_TRACE(source.name);
        ScratchDirectory dir;
        const std::string path = source.make(dir);
        ASSERT_EQ(queryInt(path, "PRAGMA user_version"), source.version);
        const std::vector<std::string> before = {"张三", "张三", "王五", "赵六", "孙七"};
        {
            RecordEngine engine;
            ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
            EXPECT_EQ(engine.takeRepairNotice(), "");
            EXPECT_EQ(engine.recordCount(), 5);
            EXPECT_EQ(namesInOrder(engine), before);
            EXPECT_EQ(engine.readField(2).text, "");
            engine.goFirst();
            EXPECT_EQ(engine.readField(3).text, "翎卡公司");
            contacts::StoredCard card{"x", "y"};
            ASSERT_TRUE(engine.readCard(card)) << engine.lastErrorText();
            EXPECT_TRUE(card.empty()) << "an upgraded record has no card";

            // The index finds the first of two equal names, and numbers it.
            engine.goLast();
            const auto named = [&engine] { return engine.readFieldView(1).text == "王五"; };
            engine.goFirst();
            ASSERT_TRUE(engine.findRecordNamed("王五", named));
            EXPECT_EQ(engine.recordNumber(), 3);
            ASSERT_TRUE(engine.addRecord(std::vector<std::string>{"周八", "", "", "", "", "", ""}));
            EXPECT_EQ(engine.recordNumber(), 6);
            ASSERT_TRUE(engine.verifyCounts());
            EXPECT_EQ(engine.takeRepairNotice(), "");
        }
        EXPECT_EQ(queryInt(path, "PRAGMA user_version"), contacts::recordFileVersion);
        EXPECT_EQ(queryInt(path, "SELECT count(*) FROM sqlite_schema WHERE name = 'records_order'"),
                  0);
        EXPECT_EQ(queryInt(path,
                           "SELECT count(*) FROM sqlite_schema WHERE name IN ('cards',"
                           " 'records_card_removed', 'sync_account', 'sync_links',"
                           " 'sync_tombstones', 'records_sync_removed')"),
                  6);
        for (const char* level : {"6", "12", "18"}) {
            EXPECT_EQ(queryInt(path, std::string("SELECT sum(count) FROM record_counts WHERE"
                                                 " shift = ") +
                                         level),
                      6);
        }
        RecordEngine again;
        ASSERT_TRUE(again.openFile(path)) << again.lastErrorText();
        EXPECT_EQ(again.takeRepairNotice(), "");
        auto after = before;
        after.push_back("周八");
        EXPECT_EQ(namesInOrder(again), after);
    }
}

// The counts stand beside the records in every transaction: a recount after a mix of changes
// agrees with them.
TEST(UpgradeTest, CountsFollowEveryAddAndDelete) {
    ScratchDirectory dir;
    const std::string path = dir.file("ming.edb");
    RecordEngine engine;
    ASSERT_TRUE(engine.createFile(path, contacts::contactFields()));
    ASSERT_TRUE(engine.openFile(path));
    for (int k = 0; k < 300; ++k) {
        ASSERT_TRUE(engine.addRecord(engine_test::sampleRecord(k)));
        if (k % 3 == 0) {
            engine.goFirst();
            engine.skipRecords(k / 2);
            engine.deleteRecord();
            engine.purgeDeleted();
        }
    }
    const std::int64_t count = engine.recordCount();
    engine.closeFile();
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM records"), count);
    EXPECT_EQ(queryInt(path,
                       "SELECT count(*) FROM record_counts c WHERE count <>"
                       " (SELECT count(*) FROM records WHERE rowid >> c.shift = c.key)"),
              0);
}

// Rowids far apart, as years of adds and deletes leave them: every level of the counts is used,
// and numbers, moves of any length and lookups by name all agree with file order.
TEST(CountsTest, NumberRecordsAcrossEveryLevel) {
    ScratchDirectory dir;
    const std::string path = dir.file("ming.edb");
    {
        RecordEngine engine;
        ASSERT_TRUE(engine.createFile(path, contacts::contactFields()));
    }
    const std::vector<std::int64_t> rowids = {1,      2,      63,     64,      4095,    4096,
                                              262143, 262144, 300000, 1048576, 1048577, 5000000};
    std::string sql;
    for (std::size_t k = 0; k < rowids.size(); ++k) {
        sql += "INSERT INTO records (rowid, f1, f2, f3, f4, f5, f6, f7) VALUES (" +
               std::to_string(rowids[k]) + ", '名" + std::to_string(k + 1) +
               "', '', '', '', '', '', '');";
    }
    engine_test::runSql(path, sql);
    RecordEngine engine;
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    const auto count = static_cast<std::int64_t>(rowids.size());
    ASSERT_EQ(engine.recordCount(), count);
    for (std::int64_t number = 1; number <= count; ++number) {
        engine.goFirst();
        engine.skipRecords(number - 1);
        EXPECT_EQ(engine.recordNumber(), number);
        const std::string name = "名" + std::to_string(number);
        EXPECT_EQ(engine.readField(1).text, name) << "skipRecords to " << number;
        engine.goLast();
        engine.goFirst();
        ASSERT_TRUE(engine.findRecordNamed(name, [] { return true; }));
        EXPECT_EQ(engine.recordNumber(), number) << name;
    }
    engine.goFirst();
    engine.skipRecords(6);
    engine.deleteRecord();
    engine.purgeDeleted();
    EXPECT_EQ(engine.recordCount(), count - 1);
    EXPECT_EQ(engine.recordNumber(), 7) << "the next record takes the deleted one's number";
    EXPECT_EQ(engine.readField(1).text, "名8");
}

// A scan would meet a name that is not a text before the record it looks for, and its condition
// would end the program there: the lookup offers that record first, in file order.
TEST(CountsTest, LookupsMeetNamesThatAreNotTextInFileOrder) {
    ScratchDirectory dir;
    const std::string path = dir.file("ming.edb");
    {
        RecordEngine engine;
        ASSERT_TRUE(engine.createFile(path, contacts::contactFields()));
    }
    engine_test::runSql(path,
                        "INSERT INTO records (f1) VALUES ('甲'), (x'00ff'), ('乙'), (42), ('乙');");
    RecordEngine engine;
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    std::vector<std::int64_t> asked;
    const auto named = [&](const char* name) {
        return [&engine, &asked, name] {
            asked.push_back(engine.recordNumber());
            const auto value = engine.readFieldView(1);
            return value.isText && value.text == name;
        };
    };
    const struct {
        std::int64_t from;
        const char* name;
        bool found;
        std::vector<std::int64_t> asked;
        std::int64_t endsOn;
    } cases[] = {
        {1, "乙", true, {2, 3}, 3},
        {4, "乙", true, {4, 5}, 5},
        {1, "丙", false, {2, 4}, 1},
        {3, "甲", false, {4}, 3},
    };
    for (const auto& c : cases) {
        asked.clear();
        engine.goFirst();
        engine.skipRecords(c.from - 1);
        EXPECT_EQ(engine.findRecordNamed(c.name, named(c.name)), c.found) << c.name << c.from;
        EXPECT_EQ(asked, c.asked) << c.name << " from " << c.from;
        EXPECT_EQ(engine.recordNumber(), c.endsOn) << c.name << " from " << c.from;
        EXPECT_FALSE(engine.findFailed());
    }
}

}  // namespace
