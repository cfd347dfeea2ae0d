// The first sync against a real Radicale finds the card typed here in the phone's card of the same
// name that shares a telephone or an e-mail address with it; a card changed beyond its seven
// fields goes up whole; and a dry run tells what a sync would do without writing anything.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "contacts/contact_record.h"
#include "sync/sync_command.h"
#include "sync/sync_conflicts.h"
#include "tests/sync/sync_fixture.h"

namespace synctest {
namespace {

using contacts::SyncFields;

// The result is in the record's own order, not the order of the arguments: index 0 is the name, 1
// the position, 2 the unit, 5 the telephone and 6 the e-mail address. The tests below index cards
// by these numbers.
SyncFields fields(const std::string& name, const std::string& tel, const std::string& email = {},
                  const std::string& position = {}, const std::string& unit = {}) {
    return {name, position, unit, "", "", tel, email};
}

// One row: what each side holds before the first sync and what the reports must count. The counts
// overlap: a linked person also counts in up when the phone's card lacks something the record has,
// as in eachSideEmptyTakesTheOther with up 1 and linked 1. A link that only fills empty fields
// here leaves down at 0.
struct FirstLinkCase {
    const char* name;
    std::vector<SyncFields> local;
    std::vector<std::string> phone;  // the phone's cards, put as p-1, p-2 …
    std::int64_t records;            // in the file after the sync
    int up;
    int down;
    int linked;
    int conflicts;
    // The linked record's fields after the sync, when the case links one.
    std::optional<SyncFields> merged;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside FirstLinkCase; a
// failing case then shows its name instead of the struct's bytes.
void PrintTo(const FirstLinkCase& row, std::ostream* out) {
    *out << row.name;
}

// The rows give their uids in list order, p-1 then p-2, to agree with the names under which the
// test stores the cards.
std::string card(const std::string& uid, const std::string& name, const std::string& tel,
                 const std::string& more = {}) {
    return phoneCard(uid, name, tel, more);
}

// A link needs exactly one candidate on each side. With two 王芳 here and one there nothing is
// linked: 2 go up, 1 comes down and 3 records remain. sharedSecondTelephone links through the
// phone's HOME number, but the first numbers, 13800138002 and 010-66668888, differ, so it counts a
// conflict as well. Rows that end with two records of one name have no merged value, because
// localCards fails on a repeated name.
const FirstLinkCase firstLinkCases[] = {
    {"eachSideEmptyTakesTheOther",
     {fields("李强", "13800138000", "", "经理")},
     {card("p-1", "李强", "+86 138 0013 8000", "EMAIL:li@example.com\r\nORG:甲公司\r\n")},
     1,
     1,
     0,
     1,
     0,
     fields("李强", "13800138000", "li@example.com", "经理", "甲公司")},
    {"equalFieldsStay",
     {fields("赵六", "13900000002", "zhao@example.com")},
     {card("p-1", "赵六", "13900000002", "EMAIL:zhao@example.com\r\n")},
     1,
     0,
     0,
     1,
     0,
     fields("赵六", "13900000002", "zhao@example.com")},
    {"sharedEmailInAnotherCase",
     {fields("王芳", "", "Wang.Fang@Example.com")},
     {card("p-1", "王芳", "13900000000", "EMAIL:wang.fang@example.com\r\n")},
     1,
     0,
     0,
     1,
     0,
     fields("王芳", "13900000000", "Wang.Fang@Example.com")},
    {"sharedTelephoneInAnotherFormat",
     {fields("舅舅", "138-0013-8001")},
     {card("p-1", "舅舅", "+8613800138001", "TITLE:老师\r\n")},
     1,
     0,
     0,
     1,
     0,
     fields("舅舅", "138-0013-8001", "", "老师")},
    // A second telephone of the phone's card is shared too.
    {"sharedSecondTelephone",
     {fields("刘洋", "13800138002")},
     {card("p-1", "刘洋", "010-66668888", "TEL;TYPE=HOME:13800138002\r\n")},
     1,
     0,
     0,
     1,
     1,
     std::nullopt},
    {"differentFieldIsAConflict",
     {fields("张伟", "13800000001", "", "", "乙公司")},
     {card("p-1", "张伟", "138 0000 0001", "ORG:丙公司\r\n")},
     1,
     0,
     0,
     1,
     1,
     fields("张伟", "13800000001", "", "", "乙公司")},
    {"twoNamesakesHere",
     {fields("王芳", "13900000000"), fields("王芳", "13900000000", "", "会计")},
     {card("p-1", "王芳", "13900000000", "EMAIL:w@example.com\r\n")},
     3,
     2,
     1,
     0,
     0,
     std::nullopt},
    {"twoNamesakesThere",
     {fields("王芳", "13900000000", "", "", "甲公司")},
     {card("p-1", "王芳", "13900000000"), card("p-2", "王芳", "139 0000 0000", "TITLE:会计\r\n")},
     3,
     1,
     2,
     0,
     0,
     std::nullopt},
    {"nothingSharedStaysTwo",
     {fields("张三", "13800000003", "a@example.com")},
     {card("p-1", "张三", "13800000004", "EMAIL:b@example.com\r\n")},
     2,
     1,
     1,
     0,
     0,
     std::nullopt},
};

class FirstLinkTest : public SyncFixture, public ::testing::WithParamInterface<FirstLinkCase> {
  protected:
    // Sets all seven fields, where addLocal sets only name and telephone. A failed ASSERT leaves
    // this helper alone; the test itself goes on.
    void addFields(const SyncFields& values) {
        ASSERT_TRUE(engine_.addRecord({values.begin(), values.end()})) << engine_.lastErrorText();
    }
};

void expectPlan(const cardsync::SyncReport& report, const FirstLinkCase& row) {
    EXPECT_EQ(report.uploaded, row.up);
    EXPECT_EQ(report.downloaded, row.down);
    EXPECT_EQ(report.linked, row.linked);
    EXPECT_EQ(report.conflicts, row.conflicts);
}

// The dry run tells the counts the sync then gives; a second sync has nothing left to do.
TEST_P(FirstLinkTest, OnePersonThroughTheFirstSync) {
    const FirstLinkCase& row = GetParam();
    for (const SyncFields& values : row.local) {
        addFields(values);
    }
    for (std::size_t k = 0; k < row.phone.size(); ++k) {
        phonePut("p-" + std::to_string(k + 1), row.phone[k]);
    }
    // The plan has to be taken before the first real sync, which leaves nothing to count. The
    // request is built by hand because sync() cannot set dryRun.
    cardsync::SyncRequest dry;
    dry.password = password_;
    dry.dryRun = true;
    const cardsync::SyncReport plan = cardsync::runSync(engine_, dry);
    EXPECT_FALSE(plan.failure) << plan.failure.text.toStdString();
    expectPlan(plan, row);

    const cardsync::SyncReport report = sync();
    EXPECT_FALSE(report.failure) << report.failure.text.toStdString();
    expectPlan(report, row);
    EXPECT_EQ(engine_.recordCount(), row.records);
    // Both sides must end with the same number of cards. For twoNamesakesHere that is 2 records
    // plus 1 download here, and 1 card plus 2 uploads there.
    EXPECT_EQ(server().listHrefs(book_).size(), static_cast<std::size_t>(row.records));
    if (row.merged) {
        const SyncFields local = localCards().at((*row.merged)[0]);
        EXPECT_EQ(local, *row.merged);
        // A conflict row uploads nothing, so the server still has 丙公司 against 乙公司 here and the
        // units would not compare equal.
        if (row.conflicts == 0) {
            // The server has the merged card too, each number in its own spelling.
            SyncFields there = serverCards().at(local[0]).fields;
            // Telephone and e-mail are left out because a link keeps each side's spelling, such as
            // 138-0013-8001 here and +8613800138001 there.
            EXPECT_EQ(there[1], local[1]);
            EXPECT_EQ(there[2], local[2]);
        }
    }
    const cardsync::SyncReport again = sync();
    EXPECT_EQ(again.uploaded + again.downloaded + again.linked, 0);
    // Syncing again settles no conflict, so it is counted again while the other counts stay at 0.
    EXPECT_EQ(again.conflicts, row.conflicts);
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FirstLinkTest, ::testing::ValuesIn(firstLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

class FirstSyncTest : public SyncFixture {};

// The conflict of a first link waits with both values, and the phone's other properties come in
// once the person has chosen.
TEST_F(FirstSyncTest, AFirstLinksConflictIsSettledFieldByField) {
    addLocal("张伟", "13800000001");
    // editLocal counts fields from 1, so 3 is the unit, which the arrays below hold at index 2.
    editLocal("张伟", 3, "乙公司");
    phonePut("p-1", phoneCard("p-1", "张伟", "138 0000 0001", "ORG:丙公司\r\nNOTE:老同学\r\n"));
    ASSERT_EQ(sync().conflicts, 1);

    cardsync::WaitingConflict waiting;
    bool found = false;
    ASSERT_TRUE(cardsync::nextConflict(engine_, 0, waiting, found));
    ASSERT_TRUE(found);
    // The telephones differ only in spelling and must not be flagged. The NOTE can have no flag,
    // as it is none of the seven fields.
    const std::array<bool, contacts::contactFieldCount> only{false, false, true, false,
                                                             false, false, false};
    EXPECT_EQ(waiting.conflicting, only);
    std::array<bool, contacts::contactFieldCount> takeServer{};
    takeServer[2] = true;
    ASSERT_TRUE(cardsync::settleConflict(engine_, waiting.record, takeServer, found));
    // settleConflict is given no password, so the exchange with the server is left to this sync.
    sync();
    EXPECT_EQ(localCards().at("张伟")[2], "丙公司");
    // The NOTE was in the phone's card from the start; finding it here shows that settling the
    // unit did not drop it.
    EXPECT_NE(serverText("张伟").find("NOTE:老同学"), std::string::npos);
    EXPECT_EQ(engine_.recordCount(), 1);
    EXPECT_EQ(server().listHrefs(book_).size(), 1u);
}

// The file changed behind the engine's back, as another part of the program changes a stored card
// without touching the fields.
void changeFile(contacts::RecordEngine& engine, const std::string& file, const std::string& sql) {
    engine.closeFile();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    // With EXPECT instead of ASSERT a failing statement still gets its message freed, the database
    // closed and the file reopened. sqlite3_free accepts the null pointer that success leaves.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message != nullptr ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_TRUE(engine.openFile(file)) << engine.lastErrorText();
}

// The UPDATE has no WHERE, so every stored card gets the line, placed with its CRLF just before
// the closing one: NOTE:x, END:VCARD becomes NOTE:x, BDAY:1990-01-02, END:VCARD. The line is
// pasted between SQL quotes and so must not contain a single quote.
std::string addedProperty(const std::string& line) {
    return "UPDATE cards SET vcard = replace(vcard, 'END:VCARD', '" + line +
           "' || char(13, 10) ||"
           " 'END:VCARD');";
}

// The download comes first so that the file holds a card to change. The edit touches only the
// vcard column and leaves the seven fields equal on both sides, so the upload can come only from a
// change in the card itself. The last sync checks that the card is not sent again.
TEST_F(FirstSyncTest, ACardChangedBeyondItsFieldsGoesUpWhole) {
    phonePut("p-1", phoneCard("p-1", "李强", "13800138000", "NOTE:手机上的备注\r\n"));
    ASSERT_EQ(sync().downloaded, 1);
    changeFile(engine_, file_, addedProperty("BDAY:1990-01-02"));

    cardsync::SyncRequest dry;
    dry.password = password_;
    dry.dryRun = true;
    EXPECT_EQ(cardsync::runSync(engine_, dry).uploaded, 1);
    EXPECT_EQ(sync().uploaded, 1);
    const std::string there = serverText("李强");
    EXPECT_NE(there.find("BDAY:1990-01-02"), std::string::npos) << there;
    EXPECT_NE(there.find("NOTE:手机上的备注"), std::string::npos) << there;
    EXPECT_EQ(sync().uploaded, 0);
}

// Changed beyond its fields here and changed on the phone too: both sides' additions stay.
TEST_F(FirstSyncTest, ACardChangedOnBothSidesKeepsBothSidesProperties) {
    phonePut("p-1", phoneCard("p-1", "李强", "13800138000", "NOTE:手机上的备注\r\n"));
    ASSERT_EQ(sync().downloaded, 1);
    changeFile(engine_, file_, addedProperty("BDAY:1990-01-02"));
    // The same uid replaces the whole card on the server: telephone and title are new, and the
    // NOTE is gone.
    phonePut("p-1", phoneCard("p-1", "李强", "13900139000", "TITLE:老板\r\n"));

    const cardsync::SyncReport report = sync();
    // One person counts both ways: the new number comes down and the merged card goes up. There is
    // no conflict because no field was changed here since the last sync.
    EXPECT_EQ(report.downloaded, 1);
    EXPECT_EQ(report.uploaded, 1);
    EXPECT_EQ(report.conflicts, 0);
    const std::string there = serverText("李强");
    EXPECT_NE(there.find("BDAY:1990-01-02"), std::string::npos) << there;
    EXPECT_NE(there.find("TITLE:老板"), std::string::npos) << there;
    EXPECT_NE(there.find("13900139000"), std::string::npos) << there;
    // What the phone removed stays removed.
    EXPECT_EQ(there.find("NOTE:手机上的备注"), std::string::npos) << there;
    EXPECT_EQ(localCards().at("李强")[5], "13900139000");
    const cardsync::SyncReport idle = sync();
    EXPECT_EQ(idle.uploaded + idle.downloaded, 0);
}

// A record imported with a card of its own keeps what that card holds beyond its fields when it
// takes the phone's card as the same person, without a second copy of the shared number.
TEST_F(FirstSyncTest, AFirstLinkKeepsTheRecordsOwnProperties) {
    addLocal("李强", "138-0013-8000");
    // The derived column has a heading, then a tab-separated line for each field from 1 to 7,
    // ending in the record's own text: 李强 for 1, 138-0013-8000 for 6, nothing for the others. The
    // card holds one number in two spellings, CELL and WORK, so with the phone's 13800138000 three
    // spellings have to end as one. The SELECT yields one row because addLocal made one record.
    changeFile(engine_, file_,
               "INSERT INTO cards (record, vcard, derived) SELECT rowid, 'BEGIN:VCARD' || char(13, "
               "10) || 'VERSION:3.0' || char(13, 10) || 'FN:李强' || char(13, 10) || "
               "'TEL;TYPE=CELL:138-0013-8000' || char(13, 10) || 'TEL;TYPE=WORK:+86 138 0013 "
               "8000' || char(13, 10) || 'NOTE:导入的备注' || char(13, 10) || 'END:VCARD' || "
               "char(13, 10), 'lingkabu-derived 1' || char(10) || '1' || char(9) || '0' || "
               "char(9) || '李强' || char(10) || '2' || char(9) || '-' || char(9) || char(10) || "
               "'3' || char(9) || '-' || char(9) || char(10) || '4' || char(9) || '-' || char(9) "
               "|| char(10) || '5' || char(9) || '-' || char(9) || char(10) || '6' || char(9) || "
               "'1' || char(9) || '138-0013-8000' || char(10) || '7' || char(9) || '-' || "
               "char(9) || char(10) FROM records;");
    phonePut("p-1", phoneCard("p-1", "李强", "13800138000", "EMAIL:li@example.com\r\n"));
    cardsync::SyncRequest dry;
    dry.password = password_;
    dry.dryRun = true;
    // The phone's card already has every field the record holds, so this upload is for the NOTE
    // alone.
    EXPECT_EQ(cardsync::runSync(engine_, dry).uploaded, 1);

    const cardsync::SyncReport report = sync();
    EXPECT_EQ(report.linked, 1);
    EXPECT_EQ(report.uploaded, 1);
    const std::string there = serverText("李强");
    EXPECT_NE(there.find("NOTE:导入的备注"), std::string::npos) << there;
    EXPECT_NE(there.find("EMAIL:li@example.com"), std::string::npos) << there;
    std::size_t telephones = 0;
    // Looking for the newline as well counts only lines that begin with TEL, not the same letters
    // inside another line.
    for (std::size_t at = there.find("\nTEL"); at != std::string::npos;
         at = there.find("\nTEL", at + 1)) {
        ++telephones;
    }
    EXPECT_EQ(telephones, 1u) << there;
    EXPECT_EQ(engine_.recordCount(), 1);
    const cardsync::SyncReport idle = sync();
    EXPECT_EQ(idle.uploaded + idle.downloaded, 0);
}

// A link from a file before the cards' hashes were kept is not sent for the upgrade alone; its
// next change is.
TEST_F(FirstSyncTest, AnOlderLinkIsSentOnlyForALaterChange) {
    phonePut("p-1", phoneCard("p-1", "李强", "13800138000"));
    addLocal("王五", "100");
    ASSERT_EQ(sync().uploaded, 1);
    // Without this table no hash tells whether a card has changed since it was linked. The sync
    // right after must send nothing, and it has to run before the edit, or the two causes could
    // not be told apart.
    changeFile(engine_, file_, "DROP TABLE sync_card_hashes;");
    EXPECT_EQ(sync().uploaded, 0);
    changeFile(engine_, file_, addedProperty("NOTE:后来加的"));
    // Both cards count, since addedProperty edits the downloaded 李强 as well as the uploaded 王五.
    EXPECT_EQ(sync().uploaded, 2);
    EXPECT_NE(serverText("王五").find("NOTE:后来加的"), std::string::npos);
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The server as its cards' texts by href.
std::map<QString, QByteArray> serverState(RadicaleServer& server, const QUrl& book) {
    std::map<QString, QByteArray> cards;
    // Keyed by href, two states compare equal whatever the order of the listing, and a card added,
    // removed or changed makes them differ.
    for (const QString& href : server.listHrefs(book)) {
        cards[href] = server.getCard(book.resolved(QUrl(href)));
    }
    return cards;
}

// Each count has its own card: 李强 is on both sides and is linked, 本地 is only here and 手机 only on
// the phone. 李强 adds no upload because the phone's card lacks nothing the record has. The real
// sync must then give the same counts and turn 2 records into 3.
TEST_F(FirstSyncTest, ADryRunWritesNothingToEitherSide) {
    addLocal("李强", "13800138000");
    addLocal("本地", "100");
    editLocal("本地", 2, "经理");
    phonePut("p-1", phoneCard("p-1", "李强", "+86 138 0013 8000", "EMAIL:li@example.com\r\n"));
    phonePut("p-2", phoneCard("p-2", "手机", "200"));
    const std::string before = fileBytes(file_);
    const auto serverBefore = serverState(server(), book_);

    cardsync::SyncCommandLine line =
        cardsync::parseSyncCommandLine({"--dry-run", "--password-stdin", "--region", "CN"}, file_);
    ASSERT_TRUE(line.error.empty()) << line.error;
    const exchange::Outcome outcome =
        cardsync::syncCommandOn(engine_, line, password_.toStdString());
    EXPECT_EQ(outcome.exitCode, exchange::exitDone) << outcome.message;
    // Searching backwards from position 0 can match only at the start, so the message may go on
    // after this line.
    EXPECT_EQ(outcome.message.rfind("同步将会：上传 1，下载 1，认作同一个人 1，冲突 0\n", 0), 0u)
        << outcome.message;

    // Both comparisons must come before sync(), which changes the file and the server.
    EXPECT_EQ(fileBytes(file_), before);
    EXPECT_EQ(serverState(server(), book_), serverBefore);
    const cardsync::SyncReport report = sync();
    EXPECT_EQ(report.uploaded, 1);
    EXPECT_EQ(report.downloaded, 1);
    EXPECT_EQ(report.linked, 1);
    EXPECT_EQ(engine_.recordCount(), 3);
}

TEST(SyncCommandLineTest, TheRegionIsTwoCapitalLetters) {
    // Each value breaks the rule in its own way: lower case, a third letter, no letters.
    for (const char* region : {"cn", "CHN", ""}) {
        EXPECT_FALSE(cardsync::parseSyncCommandLine({"--region", region}, "f").error.empty())
            << region;
    }
    const cardsync::SyncCommandLine line = cardsync::parseSyncCommandLine({"--region", "HK"}, "f");
    EXPECT_TRUE(line.error.empty());
    EXPECT_EQ(line.region, "HK");
    EXPECT_EQ(cardsync::parseSyncCommandLine({}, "f").region, "CN");
}

}  // namespace
}  // namespace synctest
