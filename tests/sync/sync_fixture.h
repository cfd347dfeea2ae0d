// A contact file set up to sync with its own address book on a real Radicale, and a phone that
// writes to the same address book behind the program's back.
#pragma once

#include <gtest/gtest.h>

#include <QUrl>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contacts/record_engine.h"
#include "contacts/record_sync.h"
#include "sync/server_card.h"
#include "sync/sync_run.h"
#include "tests/sync_support/phone_card.h"
#include "tests/sync_support/radicale_server.h"

namespace synctest {

class SyncFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The server every test of the suite shares, each test with an address book of its own.
    static RadicaleServer& server();

    cardsync::SyncReport sync(cardsync::Prefer prefer = cardsync::Prefer::none,
                              cardsync::Missing missing = cardsync::Missing::ask);
    // Points the account at another URL (the proxy's) for the same address book.
    void useUrl(const QUrl& url, const std::string& certificate = {});

    // The program's side.
    void addLocal(const std::string& name, const std::string& tel = {});
    // Changes field `field` (1..7) of the record named name.
    void editLocal(const std::string& name, int field, const std::string& value);
    void deleteLocal(const std::string& name);
    // Every record's seven fields, by name; a name twice fails the test.
    std::map<std::string, contacts::SyncFields> localCards();

    // The phone's side: cards put straight onto the server.
    void phonePut(const std::string& uid, const std::string& vcard);
    void phoneDelete(const std::string& uid);
    // The server's cards read as the sync reads them, by name; a name twice fails the test.
    std::map<std::string, cardsync::ServerCard> serverCards();
    // The raw text of the server's card with that name.
    std::string serverText(const std::string& name);
    // The file and the server hold the same count cards, field for field; the file's cards.
    std::map<std::string, contacts::SyncFields> expectBothSidesHold(std::size_t count);

    std::string dir_;
    std::string file_;
    QString password_;  // what the sync is given; the server's own unless a test says otherwise
    QUrl book_;
    contacts::RecordEngine engine_;
};

}  // namespace synctest
