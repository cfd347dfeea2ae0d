// Two-way sync against a real Radicale: both sides' edits, merges, conflicts and deletions, the
// phone's properties kept, and a first sync that links what both sides already hold.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "commands/commands.h"
#include "contacts/record_backup.h"
#include "tests/sync/sync_fixture.h"

namespace synctest {
namespace {

using cardsync::Prefer;

class SyncTest : public SyncFixture {};

void expectCounts(const cardsync::SyncReport& report, int up, int down, int deleted,
                  int conflicts) {
    EXPECT_FALSE(report.failure) << report.failure.text.toStdString();
    EXPECT_EQ(report.uploaded, up);
    EXPECT_EQ(report.downloaded, down);
    EXPECT_EQ(report.deleted, deleted);
    EXPECT_EQ(report.conflicts, conflicts);
}

TEST_F(SyncTest, FirstSyncBringsEachSideTheOthersCardsAndAnIdleSyncCostsOneRequest) {
    addLocal("张三", "13800000001");
    addLocal("李四");
    phonePut("p-1", phoneCard("p-1", "王五", "13900000001"));
    phonePut("p-2", phoneCard("p-2", "赵六", "13900000002"));

    expectCounts(sync(), 2, 2, 0, 0);

    const auto local = localCards();
    const auto there = serverCards();
    ASSERT_EQ(local.size(), 4u);
    ASSERT_EQ(there.size(), 4u);
    for (const auto& [name, fields] : local) {
        ASSERT_TRUE(there.count(name)) << name;
        EXPECT_EQ(there.at(name).fields, fields) << name;
        EXPECT_FALSE(there.at(name).uid.empty()) << name;
    }
    EXPECT_EQ(local.at("王五")[5], "13900000001");

    const cardsync::SyncReport again = sync();
    expectCounts(again, 0, 0, 0, 0);
    // Our own uploads come back once in the changes, passed over by their ETags.
    const cardsync::SyncReport idle = sync();
    expectCounts(idle, 0, 0, 0, 0);
    EXPECT_EQ(idle.requests, 1);
}

// The phone's export imported, then the same phone synced: every card is linked, none added.
TEST_F(SyncTest, ImportingThePhonesExportThenSyncingAddsNothing) {
    const std::string withUid = phoneCard("p-1", "王五", "13900000001");
    // Exported by a program that leaves UIDs out: this one links by its seven fields.
    const std::string withoutUid =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:赵六\r\nN:赵六;;;;\r\nTEL:13900000002\r\nEND:VCARD\r\n";
    phonePut("p-1", withUid);
    phonePut("p-2", phoneCard("p-2", "赵六", "13900000002"));
    const std::string exported = dir_ + "/phone.vcf";
    std::ofstream(exported, std::ios::binary) << withUid << withoutUid;
    engine_.closeFile();
    exchange::ImportOptions import;
    import.contactFile = file_;
    import.inputs = {exported};
    ASSERT_EQ(exchange::importContacts(import).exitCode, exchange::exitDone);
    ASSERT_TRUE(engine_.openFile(file_));

    expectCounts(sync(), 0, 0, 0, 0);
    EXPECT_EQ(localCards().size(), 2u);
    EXPECT_EQ(serverCards().size(), 2u);
}

// Added on both sides with the same name but other values: two cards, on both sides.
TEST_F(SyncTest, SameNameWithOtherValuesStaysTwoCards) {
    addLocal("张三", "111");
    phonePut("p-1", phoneCard("p-1", "张三", "222"));
    const cardsync::SyncReport report = sync();
    EXPECT_EQ(report.uploaded, 1);
    EXPECT_EQ(report.downloaded, 1);
    EXPECT_EQ(engine_.recordCount(), 2);
    EXPECT_EQ(server().listHrefs(book_).size(), 2u);
}

struct Edit {
    const char* name;
    bool localEdit;   // the program changes the telephone
    bool serverEdit;  // the phone changes the telephone, or the e-mail with otherField
    bool otherField;
};

class EditTest : public SyncFixture, public ::testing::WithParamInterface<Edit> {};

// Each side's edit reaches the other; edits of different fields on both sides merge.
TEST_P(EditTest, EditsReachTheOtherSide) {
    const Edit edit = GetParam();
    phonePut("p-1", phoneCard("p-1", "王五", "100"));
    expectCounts(sync(), 0, 1, 0, 0);
    if (edit.localEdit) {
        editLocal("王五", 6, "200");
    }
    if (edit.serverEdit) {
        phonePut("p-1", edit.otherField ? phoneCard("p-1", "王五", "100", "EMAIL:w@example.com\r\n")
                                        : phoneCard("p-1", "王五", "300"));
    }
    const cardsync::SyncReport report = sync();
    EXPECT_EQ(report.conflicts, 0);
    const std::string tel = edit.localEdit ? "200" : edit.serverEdit ? "300" : "100";
    const std::string email = edit.serverEdit && edit.otherField ? "w@example.com" : "";
    const contacts::SyncFields local = localCards().at("王五");
    const cardsync::ServerCard there = serverCards().at("王五");
    EXPECT_EQ(local[5], tel);
    EXPECT_EQ(local[6], email);
    EXPECT_EQ(there.fields, local);
    expectCounts(sync(), 0, 0, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(Sides, EditTest,
                         ::testing::Values(Edit{"local", true, false, false},
                                           Edit{"server", false, true, false},
                                           Edit{"bothInDifferentFields", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same field changed both ways: both values kept until --prefer settles it.
class ConflictTest : public SyncFixture, public ::testing::WithParamInterface<Prefer> {};

TEST_P(ConflictTest, SameFieldChangedBothWaysWaitsForThePerson) {
    phonePut("p-1", phoneCard("p-1", "王五", "100"));
    sync();
    editLocal("王五", 6, "local-200");
    phonePut("p-1", phoneCard("p-1", "王五", "server-300", "EMAIL:w@example.com\r\n"));

    const cardsync::SyncReport report = sync();
    EXPECT_FALSE(report.failure);
    EXPECT_EQ(report.conflicts, 1);
    // Nothing overwritten: each side keeps its value; the e-mail, changed on one side, merges.
    EXPECT_EQ(localCards().at("王五")[5], "local-200");
    EXPECT_EQ(localCards().at("王五")[6], "w@example.com");
    EXPECT_EQ(serverCards().at("王五").fields[5], "server-300");
    EXPECT_EQ(sync().conflicts, 1);

    const Prefer prefer = GetParam();
    expectCounts(sync(prefer), prefer == Prefer::local ? 1 : 0, 0, 0, 0);
    const std::string tel = prefer == Prefer::local ? "local-200" : "server-300";
    EXPECT_EQ(localCards().at("王五")[5], tel);
    EXPECT_EQ(serverCards().at("王五").fields[5], tel);
    EXPECT_EQ(localCards().at("王五")[6], "w@example.com");
    expectCounts(sync(), 0, 0, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(Prefer, ConflictTest, ::testing::Values(Prefer::local, Prefer::server),
                         [](const auto& info) {
                             return std::string(info.param == Prefer::local ? "local" : "server");
                         });

TEST_F(SyncTest, DeletionsReachTheOtherSide) {
    phonePut("p-1", phoneCard("p-1", "王五", "100"));
    phonePut("p-2", phoneCard("p-2", "赵六", "200"));
    phonePut("p-3", phoneCard("p-3", "孙七", "300"));
    sync();
    deleteLocal("王五");
    phoneDelete("p-2");
    expectCounts(sync(), 0, 0, 2, 0);
    EXPECT_EQ(localCards().count("孙七"), 1u);
    EXPECT_EQ(localCards().size(), 1u);
    EXPECT_EQ(serverCards().size(), 1u);
    expectCounts(sync(), 0, 0, 0, 0);
}

// The card's own sync: the person acts between the sync's pieces of work. Here the record is
// deleted after its changed card went up and before the upload's confirmation: the deletion
// then goes over the card the upload made, instead of finding it changed and bringing it back.
class ActingGate : public cardsync::FileGate {
  public:
    std::function<bool()> due;
    std::function<void()> act;
    bool run(const std::function<bool()>& work, bool changes) override {
        if (changes && !acted_ && due()) {
            acted_ = true;
            act();
        }
        return work();
    }
    bool closed() const override { return false; }

  private:
    bool acted_ = false;
};

TEST_F(SyncTest, DeletedBetweenItsUploadAndItsConfirmationIsDeletedThere) {
    addLocal("王五", "100");
    addLocal("赵六", "200");
    sync();
    editLocal("王五", 2, "改过");
    ActingGate gate;
    gate.due = [&] { return serverText("王五").find("改过") != std::string::npos; };
    gate.act = [&] { deleteLocal("王五"); };
    cardsync::SyncRequest request;
    request.password = password_;
    const cardsync::SyncReport uploaded = cardsync::runSync(engine_, request, &gate);
    expectCounts(uploaded, 1, 0, 0, 0);

    const cardsync::SyncReport deleted = sync();
    expectCounts(deleted, 0, 0, 1, 0);
    EXPECT_TRUE(deleted.notes.empty()) << deleted.notes.front();
    expectBothSidesHold(1);
    EXPECT_EQ(localCards().count("赵六"), 1u);
}

// Many linked cards gone from the server at once (all of them, or more than a tenth and more
// than ten) are not deleted here before the person answers; a copy of the file is kept, and
// the rest of the sync goes through. Fewer go as any deletion does.
struct MassDeletionCase {
    const char* name;
    int linked;
    int gone;
    bool asks;
};

class MassDeletionTest : public SyncFixture,
                         public ::testing::WithParamInterface<MassDeletionCase> {};

TEST_P(MassDeletionTest, WaitsForTheAnswerAboveTheThreshold) {
    const MassDeletionCase& row = GetParam();
    server().seedCards(book_, row.linked, [](int k) {
        const std::string uid = "seed-" + std::to_string(k);
        return QByteArray::fromStdString(phoneCard(uid, "种子" + std::to_string(k), "1"));
    });
    expectCounts(sync(), 0, row.linked, 0, 0);
    for (int k = 0; k < row.gone; ++k) {
        ASSERT_TRUE(server().deleteCard(book_.resolved(QUrl(QString("seed-%1.vcf").arg(k)))));
    }
    addLocal("本地新");
    phonePut("p-new", phoneCard("p-new", "手机新", "2"));

    // Above the threshold the sync stops before it changes anything, and asks again until
    // answered; the copy holds the file as it was.
    for (int ask = 0; ask < (row.asks ? 2 : 1); ++ask) {
        const cardsync::SyncReport report = sync();
        const int done = row.asks ? 0 : 1;
        expectCounts(report, done, done, done * row.gone, 0);
        EXPECT_EQ(report.missing, row.asks ? row.gone : 0);
        EXPECT_EQ(localCards().size(),
                  static_cast<std::size_t>(row.linked + 1 + done - done * row.gone));
        const std::vector<contacts::BackupCopy> copies = contacts::listBackups(file_);
        ASSERT_EQ(copies.empty(), !row.asks);
        if (row.asks) {
            EXPECT_EQ(report.missingCopy, copies.front().path);
            EXPECT_EQ(contacts::backupRecordCount(report.missingCopy), row.linked + 1);
        }
    }
    if (row.asks) {
        const cardsync::SyncReport deleted = sync(Prefer::none, cardsync::Missing::deleteHere);
        expectCounts(deleted, 1, 1, row.gone, 0);
        EXPECT_EQ(deleted.missing, 0);
    }
    EXPECT_EQ(localCards().size(), static_cast<std::size_t>(row.linked + 2 - row.gone));
    expectCounts(sync(), 0, 0, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, MassDeletionTest,
                         ::testing::Values(MassDeletionCase{"allOfThree", 3, 3, true},
                                           MassDeletionCase{"elevenOfTwelve", 12, 11, true},
                                           MassDeletionCase{"tenOfTwelve", 12, 10, false},
                                           MassDeletionCase{"elevenOfOneHundredTen", 110, 11,
                                                            false},
                                           MassDeletionCase{"oneOfTwo", 2, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Deleted on one side, changed on the other: the card stays, with the change, and is told.
TEST_F(SyncTest, DeletedOnOneSideAndChangedOnTheOtherIsKeptWithTheChange) {
    phonePut("p-1", phoneCard("p-1", "王五", "100"));
    phonePut("p-2", phoneCard("p-2", "赵六", "200"));
    sync();
    deleteLocal("王五");
    phonePut("p-1", phoneCard("p-1", "王五", "101"));
    editLocal("赵六", 6, "201");
    phoneDelete("p-2");

    const cardsync::SyncReport report = sync();
    EXPECT_FALSE(report.failure);
    EXPECT_EQ(report.notes.size(), 2u);
    const auto local = localCards();
    const auto there = serverCards();
    ASSERT_EQ(local.size(), 2u);
    ASSERT_EQ(there.size(), 2u);
    EXPECT_EQ(local.at("王五")[5], "101");
    EXPECT_EQ(local.at("赵六")[5], "201");
    EXPECT_EQ(there.at("赵六").fields[5], "201");
    expectCounts(sync(), 0, 0, 0, 0);
}

// What the phone wrote beyond the seven fields goes back to the server unchanged.
TEST_F(SyncTest, ThePhonesPropertiesSurviveAnEditInTheProgram) {
    const std::string more =
        "TEL;TYPE=HOME:010-88886666\r\n"
        "BDAY:1990-05-01\r\n"
        "NOTE:会议上认识的\r\n"
        "CATEGORIES:同事,朋友\r\n"
        "item1.EMAIL;TYPE=INTERNET:w@example.com\r\n"
        "item1.X-ABLabel:工作\r\n"
        "X-PHONE-RINGTONE;X-KIND=a:chime\r\n"
        "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD/"
        "2wBDAAMCAgMCAgMDAwMEAwMEBQgFBQQEBQoHBwYIDA"
        "oMDAsKCwsNDhIQDQ4RDgsLEBYQERMUFRUVDA8XGBYUGBIUFRT/wAALCAABAAEBAREA/"
        "8QAFAABAAAAAAAAAAAAAAAAAAAACf"
        "/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AKp//2Q==\r\n";
    phonePut("p-1", phoneCard("p-1", "王五", "13900000001", more));
    sync();
    editLocal("王五", 2, "经理");
    expectCounts(sync(), 1, 0, 0, 0);

    // Unfolded and as the readers keep it (property names in upper case, which vCard reads
    // alike), whichever way the server folds its lines.
    const std::string text = cardsync::readServerCard(serverText("王五")).stored.vcard;
    for (const char* kept :
         {"TEL;TYPE=HOME:010-88886666", "BDAY:1990-05-01", "NOTE:会议上认识的",
          "CATEGORIES:同事,朋友", "item1.X-ABLABEL:工作", "X-PHONE-RINGTONE;X-KIND=a:chime",
          "UID:p-1", "13900000001", "w@example.com", "/9j/4AAQSkZJRgABAQEASABIAAD"}) {
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " lost from:\n" << text;
    }
    EXPECT_EQ(serverCards().at("王五").fields[1], "经理");
}

}  // namespace
}  // namespace synctest
