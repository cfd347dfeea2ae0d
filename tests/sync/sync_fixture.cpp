/*
 * Runs the sync tests against one Radicale server per test suite, while each test gets an address
 * book, a directory and a record file of its own. SetUp stores the book's address in the file's
 * account, so a sync needs only the password added. The helpers then change either side, through
 * the engine for the records here and through the server for the phone, and read both back by
 * name. Those that search or list records move the engine's current record.
 */
#include "tests/sync/sync_fixture.h"

#include <stdlib.h>

#include <QUuid>
#include <filesystem>

#include "contacts/contact_record.h"

namespace synctest {

namespace {

std::unique_ptr<RadicaleServer> shared;

// No slash is added between the two, so the book's address has to end with one.
std::string uidPath(const QUrl& book, const std::string& uid) {
    return book.toString().toStdString() + uid + ".vcf";
}

}  // namespace

void SyncFixture::SetUpTestSuite() {
    shared = std::make_unique<RadicaleServer>(Transport::plain);
}

void SyncFixture::TearDownTestSuite() {
    shared.reset();
}

RadicaleServer& SyncFixture::server() {
    return *shared;
}

void SyncFixture::SetUp() {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // server.
    ASSERT_TRUE(server().startError().isEmpty()) << server().startError().toStdString();
    std::string pattern = (std::filesystem::temp_directory_path() / "sync.XXXXXX").string();
    // mkdtemp writes the name it chose over the X's, so it needs a writable string, which
    // afterwards holds the directory's path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/ming.edb";
    password_ = server().password();
    const auto fields = contacts::contactFields();
    ASSERT_TRUE(engine_.createFile(file_, fields)) << engine_.lastErrorText();
    ASSERT_TRUE(engine_.openFile(file_)) << engine_.lastErrorText();
    // The server outlives the single test, so a random name keeps the cards of earlier tests out
    // of this one's listings.
    book_ = server().makeAddressBook(QUuid::createUuid().toString(QUuid::WithoutBraces));
    useUrl(book_);
}

void SyncFixture::TearDown() {
    engine_.closeFile();
    std::filesystem::remove_all(dir_);
}

void SyncFixture::useUrl(const QUrl& url, const std::string& certificate) {
    contacts::RecordSync state(engine_);
    contacts::SyncAccount account;
    // The account is read first so that the settings not assigned below keep their values.
    ASSERT_TRUE(state.readAccount(account));
    account.url = url.toString().toStdString();
    account.user = server().user().toStdString();
    account.certificate = certificate;
    // As a setup does: another server may be behind the new address.
    account.authScheme.clear();
    account.noSyncCollection = false;
    ASSERT_TRUE(state.writeAccount(account)) << engine_.lastErrorText();
}

cardsync::SyncReport SyncFixture::sync(cardsync::Prefer prefer, cardsync::Missing missing) {
    cardsync::SyncRequest request;
    request.password = password_;
    request.prefer = prefer;
    request.missing = missing;
    cardsync::SyncReport report = cardsync::runSync(engine_, request);
    // Only a failure of the file fails the test here; report.failure is left to the caller to
    // check.
    EXPECT_TRUE(report.fileFailure.empty()) << report.fileFailure;
    return report;
}

void SyncFixture::addLocal(const std::string& name, const std::string& tel) {
    std::vector<std::string> texts(contacts::contactFieldCount);
    texts[0] = name;
    texts[5] = tel;
    ASSERT_TRUE(engine_.addRecord(texts)) << engine_.lastErrorText();
}

void SyncFixture::editLocal(const std::string& name, int field, const std::string& value) {
    engine_.goFirst();
    ASSERT_TRUE(engine_.findRecord([&] { return engine_.readField(1).text == name; })) << name;
    std::vector<std::string> texts;
    // modifyRecord takes the texts of the whole record, so the others are read back first. Fields
    // count from 1 and texts from 0, hence field - 1.
    for (int k = 1; k <= engine_.fieldCount(); ++k) {
        texts.push_back(engine_.readField(k).text);
    }
    texts[static_cast<std::size_t>(field - 1)] = value;
    ASSERT_TRUE(engine_.modifyRecord(texts)) << engine_.lastErrorText();
}

void SyncFixture::deleteLocal(const std::string& name) {
    engine_.goFirst();
    ASSERT_TRUE(engine_.findRecord([&] { return engine_.readField(1).text == name; })) << name;
    engine_.deleteRecord();
    ASSERT_TRUE(engine_.purgeDeleted()) << engine_.lastErrorText();
}

std::map<std::string, contacts::SyncFields> SyncFixture::localCards() {
    std::map<std::string, contacts::SyncFields> cards;
    engine_.goFirst();
    for (std::int64_t n = 0; n < engine_.recordCount(); ++n) {
        contacts::SyncFields fields;
        for (int k = 1; k <= static_cast<int>(fields.size()); ++k) {
            fields[static_cast<std::size_t>(k - 1)] = engine_.readField(k).text;
        }
        // Names are the keys, so a second record of the same name fails the test and the first one
        // stays in the map.
        EXPECT_TRUE(cards.emplace(fields[0], fields).second) << "twice here: " << fields[0];
        engine_.skipRecords(1);
    }
    return cards;
}

void SyncFixture::phonePut(const std::string& uid, const std::string& vcard) {
    ASSERT_FALSE(
        server()
            .putCard(book_, QString::fromStdString(uid + ".vcf"), QByteArray::fromStdString(vcard))
            .isEmpty());
}

void SyncFixture::phoneDelete(const std::string& uid) {
    ASSERT_TRUE(server().deleteCard(QUrl(QString::fromStdString(uidPath(book_, uid)))));
}

std::map<std::string, cardsync::ServerCard> SyncFixture::serverCards() {
    std::map<std::string, cardsync::ServerCard> cards;
    for (const QString& href : server().listHrefs(book_)) {
        const QByteArray text = server().getCard(book_.resolved(QUrl(href)));
        cardsync::ServerCard card = cardsync::readServerCard(text.toStdString());
        EXPECT_TRUE(card.problem.empty()) << card.problem;
        // The name is copied because the card is moved into the map in the next statement, whose
        // message still needs it.
        const std::string name = card.fields[0];
        EXPECT_TRUE(cards.emplace(name, std::move(card)).second) << "twice there: " << name;
    }
    return cards;
}

std::string SyncFixture::serverText(const std::string& name) {
    for (const QString& href : server().listHrefs(book_)) {
        const QByteArray text = server().getCard(book_.resolved(QUrl(href)));
        if (cardsync::readServerCard(text.toStdString()).fields[0] == name) {
            return text.toStdString();
        }
    }
    // The caller gets an empty string after this failure, so its own searches for a property find
    // nothing.
    ADD_FAILURE() << "no card " << name << " on the server";
    return {};
}

std::map<std::string, contacts::SyncFields> SyncFixture::expectBothSidesHold(std::size_t count) {
    const auto local = localCards();
    const auto there = serverCards();
    EXPECT_EQ(local.size(), count);
    EXPECT_EQ(there.size(), count);
    // Equal counts and every local name found there mean the same names on both sides, so no loop
    // the other way is needed. Fields are compared exactly: 138-0013-8001 does not equal
    // +8613800138001 here.
    for (const auto& [name, fields] : local) {
        const auto found = there.find(name);
        EXPECT_TRUE(found != there.end() && found->second.fields == fields) << name;
    }
    return local;
}

}  // namespace synctest
