// Finding by what one remembers: the order of the matches, and the index that gives them kept
// in step with the records by every change, an upgrade and a repair.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "contacts/record_engine.h"
#include "contacts/record_find_index.h"
#include "contacts/record_sync.h"
#include "tests/engine/engine_test_support.h"

namespace {

using contacts::RecordEngine;
using engine_test::ScratchDirectory;

using Record = std::vector<std::string>;

// Names of one and two family characters, readings that differ as family names, Latin names,
// namesakes, numbers in several forms.
const std::vector<Record> fixture = {
    {"张伟", "经理", "北京某科技公司", "海淀区中关村大街1号", "12345678", "+86 138-0013-8000",
     "zhangwei@example.com"},
    {"李明", "教师", "第一中学", "浦东新区世纪大道8号", "", "010-6000 1234", "liming@school.cn"},
    {"张伟明", "", "", "", "", "13900001111", ""},
    {"欧阳修", "诗人", "", "", "", "", "ouyang@poem.cn"},
    {"曾小贤", "主持人", "电台", "", "88001234", "", ""},
    {"单田芳", "", "单位不明", "", "", "0086 10 8000 5555", ""},
    {"John Smith", "Sales", "Example Trading GmbH", "Hauptstraße 5", "", "+49 30 1234567",
     "john@example.com"},
    {"张伟", "工程师", "", "", "", "18600002222", ""},
    {"小张", "", "", "张江路", "", "", ""},
    {"王李", "", "", "", "", "", "li@x.cn"},
};

// Records are added in fixture order to an empty file, so the first row becomes record 1 and the
// tenth record 10. The numbers after "#" in the expectations, and the row ids used in SQL and in
// completeRecord, rest on this order.
std::string makeFixture(const ScratchDirectory& dir) {
    const std::string path = dir.file("ming.edb");
    RecordEngine engine;
    EXPECT_TRUE(engine.createFile(path, contacts::contactFields()));
    EXPECT_TRUE(engine.openFile(path));
    for (const Record& record : fixture) {
        EXPECT_TRUE(engine.addRecord(record)) << engine.lastErrorText();
    }
    return path;
}

// Turns the matches into "name#number" in the order found, so namesakes stay apart: 张伟#1 and 张伟#8.
// It moves the engine's cursor to the last match.
std::vector<std::string> foundNames(RecordEngine& engine, const std::string& typed) {
    std::vector<std::int64_t> ids;
    bool more = false;
    // The limit of 100 is far above the dozen records these tests reach at most, so the list is
    // complete and "more" can be ignored.
    EXPECT_TRUE(engine.findMatching(typed, 100, ids, more)) << engine.lastErrorText();
    std::vector<std::string> names;
    for (const std::int64_t id : ids) {
        // readField and recordNumber answer for the current record, so the cursor must reach the
        // match first.
        EXPECT_TRUE(engine.goRecordId(id));
        names.push_back(engine.readField(1).text + "#" + std::to_string(engine.recordNumber()));
    }
    return names;
}

// Asks findIndexAgrees over a connection of its own, opened for reading, so the check can't mend
// what it looks at. If the file can't be opened the comparison is skipped and the answer stays
// false.
bool indexAgrees(const std::string& path) {
    sqlite3* db = nullptr;
    bool agrees = false;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
                       ? contacts::findIndexAgrees(db, agrees)
                       : SQLITE_CANTOPEN;
    // SQLite may hand out a handle even when the open fails, so it is closed in both cases;
    // closing a null handle does nothing.
    sqlite3_close(db);
    EXPECT_EQ(rc, SQLITE_OK);
    return agrees;
}

// The expected lists are compared with their order. For 张伟 the whole names 1 and 8 come before
// 张伟明, although that is record 3; for 张 the names that begin with it come as 1, 3, 8 and then 小张,
// which merely contains it.
TEST(FindTest, MatchesInTheirRanksAndEachRankInFileOrder) {
    ScratchDirectory dir;
    const std::string path = makeFixture(dir);
    RecordEngine engine;
    ASSERT_TRUE(engine.openFile(path));
    const struct {
        const char* typed;
        std::vector<std::string> names;
    } cases[] = {
        // whole name (namesakes each), beginning, any part; 小张 once, though its address has 张
        {"张伟", {"张伟#1", "张伟#8", "张伟明#3"}},
        {"张", {"张伟#1", "张伟明#3", "张伟#8", "小张#9"}},
        {"李", {"李明#2", "王李#10"}},
        {"伟明", {"张伟明#3"}},
        {"john", {"John Smith#7"}},
        {"SMITH", {"John Smith#7"}},
        // pinyin, whole or by initials, tones and spaces dropped; family names as such
        {"zhangwei", {"张伟#1", "张伟明#3", "张伟#8"}},
        {"zw", {"张伟#1", "张伟明#3", "张伟#8"}},
        {"zhang w", {"张伟#1", "张伟明#3", "张伟#8"}},
        {"Zhāng Wěi", {"张伟#1", "张伟明#3", "张伟#8"}},
        {"zeng", {"曾小贤#5"}},
        {"shan", {"单田芳#6"}},
        {"oyx", {"欧阳修#4"}},
        // three digits or more anywhere, marks and the country code dropped
        {"8000", {"张伟#1", "单田芳#6"}},
        {"8800", {"曾小贤#5"}},
        {"138 0013", {"张伟#1"}},
        {"+86 138", {"张伟#1"}},
        {"1080005555", {"单田芳#6"}},
        {"60001234", {"李明#2"}},
        // any part of another field
        {"中关村", {"张伟#1"}},
        {"example", {"张伟#1", "John Smith#7"}},
        {"单位", {"单田芳#6"}},
        {"hauptstr", {"John Smith#7"}},
        {"没有这个人", {}},
        {"  ", {}},
    };
    // One engine serves the whole table, and foundNames leaves the cursor somewhere else after a
    // hit, so a search that began at the cursor would give wrong lists.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(foundNames(engine, c.typed), c.names);
    }
}

TEST(FindTest, StopsAtTheLimitAndSaysThereIsMore) {
    ScratchDirectory dir;
    const std::string path = makeFixture(dir);
    RecordEngine engine;
    ASSERT_TRUE(engine.openFile(path));
    // Opening leaves the cursor on record 1, so it is moved to record 10 first; a search that went
    // back to the start would then be noticed.
    engine.goLast();
    std::vector<std::int64_t> ids;
    bool more = false;
    // 张 has four matches: 1, 3, 8 and 9. A limit of 2 cuts the list, so "more" must be true.
    ASSERT_TRUE(engine.findMatching("张", 2, ids, more));
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_TRUE(more);
    EXPECT_EQ(engine.recordNumber(), 10) << "finding moves no cursor";
    // The limit equals the number of matches. "More" must be false here, so reaching the limit is
    // not enough to set it.
    ASSERT_TRUE(engine.findMatching("张", 4, ids, more));
    EXPECT_FALSE(more);
}

// Runs a modification, a deletion with its purge, a committed import and one rolled back through
// the same engine, then searches for what came and for what went. The inner block ends the engine
// before the index is compared from outside.
TEST(FindIndexTest, FollowsEveryChange) {
    ScratchDirectory dir;
    const std::string path = makeFixture(dir);
    {
        RecordEngine engine;
        ASSERT_TRUE(engine.openFile(path));
        engine.goFirst();
        ASSERT_TRUE(engine.modifyRecord(Record{"赵六", "", "", "", "", "555-1234", ""}));
        // Moves from record 1 to record 2, 李明, which is then marked deleted and taken out by the
        // purge.
        engine.skipRecords(1);
        engine.deleteRecord();
        ASSERT_TRUE(engine.purgeDeleted());
        ASSERT_TRUE(engine.beginImport());
        ASSERT_TRUE(engine.importRecord(Record{"孙七", "", "", "", "", "", ""}));
        ASSERT_TRUE(engine.commitImport());
        ASSERT_TRUE(engine.beginImport());
        // Given up by the rollback below, so neither the row nor its search keys may remain.
        ASSERT_TRUE(engine.importRecord(Record{"周八", "", "", "", "", "", ""}));
        engine.rollbackImport();
        EXPECT_EQ(foundNames(engine, "zhao"), std::vector<std::string>{"赵六#1"});
        EXPECT_EQ(foundNames(engine, "李明"), std::vector<std::string>{});
        // The number is a position in the file and not the row id: ten records less the purged
        // one, plus this one, make 10.
        EXPECT_EQ(foundNames(engine, "孙"), std::vector<std::string>{"孙七#10"});
        EXPECT_EQ(foundNames(engine, "周八"), std::vector<std::string>{});
    }
    EXPECT_TRUE(indexAgrees(path));
}

// An import indexes its new rows at its commit: a row it added and then completed, or an older
// one it completed, is found by what it holds at the end.
TEST(FindIndexTest, FollowsAnImportThatCompletesItsOwnRows) {
    ScratchDirectory dir;
    const std::string path = makeFixture(dir);
    {
        RecordEngine engine;
        ASSERT_TRUE(engine.openFile(path));
        ASSERT_TRUE(engine.beginImport());
        ASSERT_TRUE(engine.importRecord(Record{"孙七", "", "", "", "", "", ""}));
        ASSERT_TRUE(engine.importRecord(Record{"周八", "", "", "", "", "", ""}));
        // The fixture fills rows 1 to 10, so 孙七 is row 11 and 周八 row 12. Row 11 gets its phone
        // number while the import is still open.
        ASSERT_TRUE(
            engine.completeRecord(11, Record{"孙七", "", "", "", "", "139 1111 2222", ""}, {}));
        // Row 1 was indexed before the import began, so its old keys must go as well as the new
        // ones come.
        ASSERT_TRUE(engine.completeRecord(1, Record{"赵六", "", "", "", "", "", ""}, {}));
        ASSERT_TRUE(engine.commitImport()) << engine.lastErrorText();
        EXPECT_EQ(foundNames(engine, "1111 2222"), std::vector<std::string>{"孙七#11"});
        EXPECT_EQ(foundNames(engine, "zhou"), std::vector<std::string>{"周八#12"});
        EXPECT_EQ(foundNames(engine, "zhao"), std::vector<std::string>{"赵六#1"});
        // 中关村 stood in the old address of row 1; a hit here would mean that keys of the replaced
        // text were left behind.
        EXPECT_EQ(foundNames(engine, "中关村"), std::vector<std::string>{});
    }
    EXPECT_TRUE(indexAgrees(path));
}

// The server's changes come in batches of their own, a refused call undone alone.
TEST(FindIndexTest, FollowsASyncBatch) {
    ScratchDirectory dir;
    const std::string path = makeFixture(dir);
    {
        RecordEngine engine;
        ASSERT_TRUE(engine.openFile(path));
        // The sync works through the open engine, so the searches below see its committed changes
        // without opening the file again.
        contacts::RecordSync sync(engine);
        ASSERT_TRUE(sync.begin());
        contacts::SyncLink link;
        link.uid = "uid-1";
        link.href = "/ab/1.vcf";
        ASSERT_TRUE(sync.addRecord({"周八", "", "", "", "", "139 0000 7777", ""}, {}, link));
        contacts::SyncLink taken = link;
        taken.record = 0;
        // Repeats the UID and the href of the link just stored. The refusal must undo this call
        // alone: 吴九 may not be found later, while 周八 from the same batch must be.
        EXPECT_FALSE(sync.addRecord({"吴九", "", "", "", "", "", ""}, {}, taken))
            << "a UID another link has";
        link.uid = "uid-2";
        link.href = "/ab/2.vcf";
        ASSERT_TRUE(sync.updateRecord(2, {"郑十", "", "", "", "", "", ""}, {}, link));
        ASSERT_TRUE(sync.removeRecord(3));
        ASSERT_TRUE(sync.commit()) << engine.lastErrorText();
        // Added behind the ten older records, then moved up one place by the removal of record 3,
        // so its number is 10 again.
        EXPECT_EQ(foundNames(engine, "7777"), std::vector<std::string>{"周八#10"});
        EXPECT_EQ(foundNames(engine, "zheng"), std::vector<std::string>{"郑十#2"});
        EXPECT_EQ(foundNames(engine, "吴九"), std::vector<std::string>{});
        EXPECT_EQ(foundNames(engine, "张伟明"), std::vector<std::string>{});
    }
    EXPECT_TRUE(indexAgrees(path));
}

TEST(FindIndexTest, AnOlderFileGetsItsIndexAtItsUpgrade) {
    ScratchDirectory dir;
    const std::string path = engine_test::versionThreeCopy(dir);
    {
        RecordEngine engine;
        ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
        // Building the index is part of the upgrade and not a repair, so there is nothing to tell
        // the user.
        EXPECT_EQ(engine.takeRepairNotice(), "");
        // No record is changed after the open, so these matches by initials must come from keys
        // made while the file was opened.
        EXPECT_EQ(foundNames(engine, "zs"), (std::vector<std::string>{"张三#1", "张三#2"}));
    }
    EXPECT_TRUE(indexAgrees(path));
}

// A file whose index was taken apart is mended at its open; records another tool changed are
// indexed then.
TEST(FindIndexTest, IsMadeAgainWhenMissingOrOutOfStep) {
    // The first four cases take away a trigger or a table and expect the notice. The last changes
    // rows with everything in place, so the open catches up without a word; it renames rows 1 and
    // 2 and puts a new record in row 4.
    const struct {
        const char* sql;
        const char* notice;
    } cases[] = {
        {"DROP TRIGGER records_find_added", "联系人文件里的查找索引不对，已经重新建立。"},
        {"DROP TABLE find_index", "联系人文件里的查找索引不对，已经重新建立。"},
        {"DROP TABLE find_pending", "联系人文件里的查找索引不对，已经重新建立。"},
        {"DROP TRIGGER records_find_changed; UPDATE records SET f1 = '曾九' WHERE rowid = 1",
         "联系人文件里的查找索引不对，已经重新建立。"},
        {"UPDATE records SET f1 = '曾九' WHERE rowid < 3; DELETE FROM records WHERE rowid = 4;"
         " INSERT INTO records (rowid, f1) VALUES (4, '钱十')",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // A new directory for each case, so damage from one can't reach the next.
        ScratchDirectory dir;
        const std::string path = makeFixture(dir);
        engine_test::runSql(path, c.sql);
        {
            RecordEngine engine;
            ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
            EXPECT_EQ(engine.takeRepairNotice(), c.notice);
            // 曾小贤 is in the fixture and untouched by these statements, so each case has at least
            // one match. This shows that searching works again; whether the changed rows are
            // indexed too is left to indexAgrees.
            EXPECT_FALSE(foundNames(engine, "曾").empty());
        }
        EXPECT_TRUE(indexAgrees(path));
    }
}

// An index of the first form, which held every beginning of the pinyin, is made again at open
// without a notice: the file is not damaged.
TEST(FindIndexTest, AnIndexOfTheFirstFormIsMadeAgainQuietly) {
    ScratchDirectory dir;
    const std::string path = makeFixture(dir);
    // The old form takes the same table name and is left empty, while the records and the other
    // parts stay. The matches expected below can therefore come just from an index filled again at
    // the open.
    engine_test::runSql(path,
                        "DROP TABLE find_index;"
                        "CREATE VIRTUAL TABLE find_index USING fts5(keys, content='', detail=none,"
                        " columnsize=0, tokenize='ascii')");
    {
        RecordEngine engine;
        ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
        EXPECT_EQ(engine.takeRepairNotice(), "");
        EXPECT_EQ(foundNames(engine, "zhangwei"),
                  (std::vector<std::string>{"张伟#1", "张伟明#3", "张伟#8"}));
    }
    EXPECT_TRUE(indexAgrees(path));
}

}  // namespace
