// The keys beside the records (kept in step by every change, made at the upgrade, mended when
// another tool left them behind), the groups of records that are probably one person, and their
// merge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "contacts/record_matching.h"
#include "contacts/record_sync.h"
#include "tests/engine/engine_test_support.h"

namespace {

using contacts::RecordEngine;
using engine_test::queryInt;
using engine_test::runSql;
using Texts = std::vector<std::string>;

// Puts the arguments at their places among the seven fields: name 1, unit 3, qq 5, phone 6, email
// 7, with 2 and 4 left blank. The vector counts from 0 and the engine from 1, so fields[0] is the
// name and readField(7) the e-mail.
Texts person(std::string name, std::string phone, std::string email, std::string unit = "",
             std::string qq = "") {
    return {std::move(name), "", std::move(unit), "", std::move(qq), std::move(phone),
            std::move(email)};
}

// Gives each test an empty file of its own, already open. The engine is declared after the
// directory and so is destroyed before it.
class MatchingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.file("ming.edb");
        ASSERT_TRUE(engine.createFile(path, contacts::contactFields())) << engine.lastErrorText();
        open();
    }
    void open() { ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText(); }
    void add(const Texts& texts) { ASSERT_TRUE(engine.addRecord(texts)) << engine.lastErrorText(); }
    // The engine holds the file: asked between a close and an open.
    std::string keysOf(int rowid) {
        // A test that changes a record after this call moves the cursor again first, since the
        // file has been closed and reopened.
        engine.closeFile();
        // Gives a count and not a text: 1 when the record's row of keys meets the condition.
        const auto text = [&](const char* column) {
            return queryInt(path, std::string("SELECT count(*) FROM match_keys WHERE record = ") +
                                      std::to_string(rowid) + " AND " + column);
        };
        std::string keys;
        // The answer has a digit for each condition, phone first and UID second: "10" is a record
        // with this number and without the UID u-1.
        for (const char* key : {"phone = '+8613800138000'", "uid = 'u-1'"}) {
            keys += text(key) == 1 ? "1" : "0";
        }
        open();
        return keys;
    }
    // Names repeat in these tests, so each is joined to its rowid, as in "李强/2". Groups and their
    // records stay in the order the engine gave them, which the tests compare as well.
    std::vector<std::vector<std::string>> groupNames() {
        std::vector<contacts::DuplicateGroup> groups;
        EXPECT_TRUE(engine.findDuplicateGroups(groups)) << engine.lastErrorText();
        std::vector<std::vector<std::string>> names;
        for (const auto& group : groups) {
            names.emplace_back();
            for (const auto& record : group.records) {
                names.back().push_back(record.fields[0] + "/" + std::to_string(record.rowid));
            }
        }
        return names;
    }

    engine_test::ScratchDirectory dir;
    std::string path;
    RecordEngine engine;
};

TEST_F(MatchingTest, EveryChangeKeepsTheKeysInStep) {
    // The number is written with hyphens and no country code, yet its key is +8613800138000: keys
    // hold a normal form and not the text of the field.
    add(person("李强", "138-0013-8000", " Li.Qiang@Example.com ", "", "10001"));
    EXPECT_EQ(keysOf(1), "10");
    engine.goFirst();
    ASSERT_TRUE(engine.modifyRecord(person("李强", "13900139000", "li.qiang@example.com")));
    EXPECT_EQ(keysOf(1), "00") << "a modified record's keys follow it";

    ASSERT_TRUE(engine.beginImport());
    const contacts::StoredCard card{
        "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:u-1\r\nFN:王芳\r\nEND:VCARD\r\n", "d"};
    // The same number in a third spelling gives the same key. The UID comes from the card's text,
    // as none of the seven fields holds one.
    ASSERT_TRUE(engine.importRecord(person("王芳", "+86 138 0013 8000", ""), card));
    ASSERT_TRUE(engine.commitImport()) << engine.lastErrorText();
    EXPECT_EQ(keysOf(2), "11") << "an imported record's keys and its card's UID";
    std::int64_t rowid = 0;
    ASSERT_TRUE(engine.recordWithUid("u-1", rowid));
    EXPECT_EQ(rowid, 2);

    // Record 1 goes and record 2 stays, so one row of keys must be left.
    engine.goFirst();
    engine.deleteRecord();
    ASSERT_TRUE(engine.purgeDeleted());
    engine.closeFile();
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM match_keys"), 1) << "removed with its record";
    open();
}

TEST_F(MatchingTest, TheUpgradeMakesEveryRecordsKeys) {
    engine_test::ScratchDirectory elsewhere;
    const std::string old = engine_test::versionThreeCopy(elsewhere);
    // The fixture opened its own file in SetUp; the engine is freed from it before it takes the
    // old one.
    engine.closeFile();
    ASSERT_TRUE(engine.openFile(old)) << engine.lastErrorText();
    engine.closeFile();
    EXPECT_EQ(queryInt(old, "SELECT count(*) FROM match_keys"),
              queryInt(old, "SELECT count(*) FROM records"));
    EXPECT_EQ(queryInt(old, "PRAGMA user_version"), contacts::recordFileVersion);
}

// Another tool writes the records without the keys, or drops their table: the keys are made
// again from the records, never trusted and never a reason to refuse the file.
TEST_F(MatchingTest, KeysLeftBehindAreMendedNotRefused) {
    add(person("李强", "13800138000", "a@example.com"));
    add(person("张伟", "13700137000", "b@example.com"));
    engine.closeFile();
    // Both statements go round the engine. Record 3 now has record 1's number in another spelling,
    // and record 2 has its e-mail in another case.
    runSql(path,
           "INSERT INTO records (f1, f2, f3, f4, f5, f6, f7)"
           " VALUES ('强哥', '', '', '', '', '+86 138 0013 8000', '');"
           "UPDATE records SET f7 = 'A@example.com' WHERE rowid = 2;");
    open();
    // Records 2 and 3 share nothing with each other; record 1 joins them, by e-mail to 2 and by
    // phone to 3, so all three form one group.
    EXPECT_EQ(groupNames(),
              (std::vector<std::vector<std::string>>{{"李强/1", "张伟/2", "强哥/3"}}));
    engine.closeFile();
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM match_keys WHERE phone = '+8613800138000'"), 2)
        << "the keys are written back";
    // With the table gone, the open alone must make a row for each of the three records: no groups
    // are asked for before the count.
    runSql(path, "DROP TABLE match_keys");
    open();
    engine.closeFile();
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM match_keys"), 3) << "made again at the open";
    open();
}

TEST_F(MatchingTest, GroupsAreWhatOnePersonSharesMostCertainFirst) {
    add(person("王芳", "010-60000001", "wf@example.com"));                   // 1
    add(person("李强", "13800138000", "lq@example.com", "某某科技"));        // 2
    add(person("芳芳", "", "WF@example.com "));                              // 3: e-mail
    add(person("李强", "+86 138 0013 8000", "lq@example.com", "某某科技"));  // 4: all
    add(person("张伟", "13700000001", "", "联合贸易"));                      // 5
    add(person("张伟", "13700000002", "", "联合贸易"));                      // 6: name and unit
    add(person("张伟", "13700000003", "", "另一家"));                        // 7: a namesake
    add(person("赵六", "", "", "联合贸易"));                                 // 8: unit alone
    // The order is not that of the rowids: records 2 and 4 agree in everything and come first, 5
    // and 6 share name and unit, and 1 and 3 share just an e-mail. Records 7 and 8 share only a
    // name or only a unit with others, which is not enough.
    EXPECT_EQ(groupNames(), (std::vector<std::vector<std::string>>{
                                {"李强/2", "李强/4"}, {"张伟/5", "张伟/6"}, {"王芳/1", "芳芳/3"}}));
    std::int64_t count = 0;
    ASSERT_TRUE(engine.duplicateGroupCount(count));
    EXPECT_EQ(count, 3);

    std::vector<contacts::DuplicateGroup> groups;
    ASSERT_TRUE(engine.findDuplicateGroups(groups));
    EXPECT_EQ(groups[0].differing, std::vector<int>{}) << "one number written two ways is one";
    // Fields count from 1: the names differ, and one phone is blank. The e-mails differ in case
    // and a trailing space, which does not count, so 7 is absent.
    EXPECT_EQ(groups[2].differing, (std::vector<int>{1, 6}));
}

TEST_F(MatchingTest, ARegionReadsNumbersWithoutTheirCountryCode) {
    add(person("Anna", "(650) 253-0000", ""));
    add(person("Anna B.", "+1 650 253 0000", ""));
    EXPECT_TRUE(groupNames().empty()) << "read in China, the first is another number";
    // The region takes effect on the file already open: the first number is now read as +1 650 253
    // 0000 and meets the second.
    engine.setPhoneRegion("US");
    EXPECT_EQ(groupNames().size(), 1u);
}

TEST_F(MatchingTest, AMergeKeepsOneRecordAndTellsTheServerOfTheOthers) {
    add(person("李强", "13800138000", ""));
    add(person("王芳", "", ""));
    add(person("李强", "+86 138 0013 8000", "lq@example.com"));
    {
        // The link is committed in a batch of its own, which has to end before the engine makes
        // changes itself.
        contacts::RecordSync sync(engine);
        ASSERT_TRUE(sync.begin()) << engine.lastErrorText();
        contacts::SyncLink link;
        link.record = 3;
        link.uid = "uid-3";
        link.href = "/book/uid-3.vcf";
        link.etag = "\"e\"";
        ASSERT_TRUE(sync.writeLink(link)) << engine.lastErrorText();
        ASSERT_TRUE(sync.commit()) << engine.lastErrorText();
    }
    const Texts merged = person("李强", "13800138000", "lq@example.com");
    const contacts::StoredCard card{"BEGIN:VCARD\r\nVERSION:3.0\r\nNOTE:x\r\nEND:VCARD\r\n", ""};
    // Lists the rowids to remove, without the kept one, which is passed first. Record 2 is in
    // neither place and must stay, so the count goes from 3 to 2.
    const std::int64_t others[] = {3};
    ASSERT_TRUE(engine.mergeRecords(1, merged, card, others)) << engine.lastErrorText();
    EXPECT_EQ(engine.recordCount(), 2);
    EXPECT_EQ(engine.recordNumber(), 1) << "the kept record is current";
    EXPECT_EQ(engine.readField(7).text, "lq@example.com");
    contacts::StoredCard kept;
    ASSERT_TRUE(engine.readCard(kept));
    EXPECT_EQ(kept.vcard, card.vcard);
    EXPECT_TRUE(groupNames().empty());
    engine.closeFile();
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM sync_tombstones WHERE uid = 'uid-3'"), 1)
        << "the removed record's link becomes a deletion on the server";
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM match_keys"), 2);
    open();
}

}  // namespace
