// The open card's own sync against a real Radicale and a real Secret Service: what the phone
// changes shows on the card, what the card changes reaches the server within seconds, and a
// conflict opens its window only once the editor over the card has closed.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <random>
#include <set>
#include <vector>

#include "app/card_sync.h"
#include "app/door_server.h"
#include "contacts/contact_record.h"
#include "contacts/record_backup.h"
#include "contacts/record_engine.h"
#include "contacts/record_sync.h"
#include "dialogs/record_changed.h"
#include "door/secret_memory.h"
#include "sync/answer_limits.h"
#include "sync/password_store.h"
#include "sync/server_card.h"
#include "sync/sync_run.h"
#include "sync/sync_setup.h"
#include "tests/support/card_fixture.h"
#include "tests/support/contact_fixture.h"
#include "tests/support/modal_script.h"
#include "tests/sync_support/fault_proxy.h"
#include "tests/sync_support/phone_card.h"
#include "tests/sync_support/radicale_server.h"
#include "toolkit/toolkit.h"

namespace {

std::string contactFile() {
    return contacts::contactFilePath(toolkit::programDirectory());
}

QByteArray phoneCard(const std::string& uid, const std::string& name, const std::string& tel) {
    return QByteArray::fromStdString(synctest::phoneCard(uid, name, tel));
}

// Field 6 (the telephone) of the record named name, changed in the file as the editor saves it.
void editTelephone(const std::string& name, const std::string& tel) {
    contacts::RecordEngine& engine = contacts::recordEngine();
    engine.goFirst();
    QVERIFY(engine.findRecord([&] { return engine.readField(1).text == name; }));
    std::vector<std::string> texts;
    for (int k = 1; k <= engine.fieldCount(); ++k) {
        texts.push_back(engine.readField(k).text);
    }
    texts[5] = tel;
    QVERIFY(engine.modifyRecord(texts));
}

}  // namespace

class CardSyncTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QVERIFY(runtime_.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
        toolkit::setUpApplication();
        server_ = std::make_unique<synctest::RadicaleServer>();
        QVERIFY2(server_->startError().isEmpty(), qPrintable(server_->startError()));
    }
    void cleanupTestCase() { server_.reset(); }
    void cleanup() {
        app::stopCardSync();
        cardsync::setAnswerLimitsForTesting({});
        card_.reset();
        QVERIFY(support::finishCardTest());
    }

    void changesShowOnTheOpenCardAndReachTheServer() {
        startSyncedCard({"甲", "乙", "丙"});
        // The phone adds a card: the card shows the new count on the same record.
        card_->moveTo(2);
        QVERIFY(!server_->putCard(book_, "p-1.vcf", phoneCard("p-1", "丁", "400")).isEmpty());
        app::syncSoon();
        QTRY_COMPARE_WITH_TIMEOUT(card_->text("标签2"), QStringLiteral("4"), 15000);
        QCOMPARE(card_->values().front(), QStringLiteral("乙"));
        // An edit saved on the card reaches the server a few seconds later.
        editTelephone("乙", "13800000002");
        dialogs::currentRecordChanged();
        QTRY_COMPARE_WITH_TIMEOUT(serverTelephone("乙"), std::string("13800000002"), 15000);
        // The phone changes the card under the cursor: its new value shows in place.
        editOnPhone("乙", "13900000002");
        app::syncSoon();
        QTRY_COMPARE_WITH_TIMEOUT(card_->values().at(5), QStringLiteral("13900000002"), 15000);
        // The phone deletes it: the card goes where it goes after 删除记录, the next record.
        QVERIFY(server_->deleteCard(book_.resolved(QUrl(hrefOf("乙")))));
        app::syncSoon();
        QTRY_COMPARE_WITH_TIMEOUT(card_->text("标签2"), QStringLiteral("3"), 15000);
        QCOMPARE(card_->values().front(), QStringLiteral("丙"));
        QCOMPARE(card_->text("标签3"), QStringLiteral("2"));
    }

    void conflictWindowWaitsForTheEditor_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("cardTel");
        QTest::addColumn<QString>("serverTel");
        QTest::newRow("保留本地") << "保留本地"
                                  << "本地-200"
                                  << "本地-200";
        QTest::newRow("采用服务器") << "采用服务器"
                                    << "手机-300"
                                    << "手机-300";
        QTest::newRow("以后再说") << "以后再说"
                                  << "本地-200"
                                  << "手机-300";
    }
    void conflictWindowWaitsForTheEditor() {
        QFETCH(QString, button);
        QFETCH(QString, cardTel);
        QFETCH(QString, serverTel);
        startSyncedCard({"甲"});
        editOnPhone("甲", "手机-300");
        editTelephone("甲", "本地-200");
        bool editorWasOnTop = false;
        support::chooseFromCardMenu(
            card_->card.widget(), QStringLiteral("修改记录"), [&](support::ModalScript& script) {
                script.then([&](QWidget* editor) {
                    // The sync starts meanwhile, and nothing of it shows while the editor is
                    // open.
                    app::syncSoon();
                    QTest::qWait(5000);
                    editorWasOnTop = QApplication::activeModalWidget() == editor;
                    support::clickControl(editor, "按钮2");
                });
            });
        support::ModalScript script;
        script.then([&](QWidget* conflict) {
            for (QPushButton* push : conflict->findChildren<QPushButton*>()) {
                if (push->text() == button) {
                    QTest::mouseClick(push, Qt::LeftButton);
                    return;
                }
            }
            QFAIL("no such button in the conflict window");
        });
        QTRY_VERIFY_WITH_TIMEOUT(script.done(), 20000);
        QVERIFY(script.unexpected().isEmpty());
        QVERIFY(editorWasOnTop);
        QTRY_VERIFY_WITH_TIMEOUT(!app::cardSyncRunning(), 15000);
        app::syncSoon();
        QTRY_COMPARE_WITH_TIMEOUT(card_->values().at(5), cardTel, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(serverTelephone("甲")), serverTel, 15000);
    }

    // The server's address book deleted and made again empty: the card asks over itself before
    // anything is deleted, and does as answered; 以后再说 changes nothing and the next sync asks
    // again.
    void missingCardsAreAskedOverTheCard_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("cardsAfter");
        QTest::addColumn<int>("serverAfter");
        QTest::newRow("在这里也删除") << "在这里也删除" << 0 << 0;
        QTest::newRow("重新上传") << "重新上传" << 3 << 3;
        QTest::newRow("以后再说") << "以后再说" << 3 << 0;
    }
    void missingCardsAreAskedOverTheCard() {
        QFETCH(QString, button);
        QFETCH(int, cardsAfter);
        QFETCH(int, serverAfter);
        startSyncedCard({"甲", "乙", "丙"});
        QVERIFY(server_->deleteCard(book_));
        QCOMPARE(server_->makeAddressBook(book_.path().section('/', -2, -2)), book_);
        QDir(QString::fromStdString(contacts::backupDirectoryOf(contactFile())))
            .removeRecursively();
        const bool later = button == QStringLiteral("以后再说");
        support::ModalScript script;
        QStringList asked;
        for (int ask = 0; ask < (later ? 2 : 1); ++ask) {
            script.then([&](QWidget* box) {
                asked << support::messageText(box);
                support::pressMessageButton(box, button);
            });
        }
        app::syncSoon();
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 15000);
        if (later) {
            QTRY_VERIFY_WITH_TIMEOUT(!app::cardSyncRunning(), 15000);
            app::syncSoon();
        }
        QTRY_VERIFY_WITH_TIMEOUT(script.done(), 15000);
        for (const QString& text : asked) {
            QVERIFY2(text.startsWith(QStringLiteral("服务器上有 3 位联系人不见了。")) &&
                         text.contains(QStringLiteral("/backups/")),
                     qPrintable(text));
        }
        QTRY_COMPARE_WITH_TIMEOUT(static_cast<int>(server_->listHrefs(book_).size()), serverAfter,
                                  15000);
        QTRY_COMPARE_WITH_TIMEOUT(contacts::recordEngine().recordCount(),
                                  static_cast<std::int64_t>(cardsAfter), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!app::cardSyncRunning(), 15000);
        // Asked again, the card tells the copy it made the first time.
        const std::size_t made = contacts::listBackups(contactFile()).size();
        QVERIFY2(later ? made == 1 : made >= 1, qPrintable(QString::number(made)));
        QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.unexpected().join(", ")));
    }

    // The sync's notes are told once over the card, in a box that takes no focus from the card;
    // the same notes found again by the next syncs are not told again, a new one is.
    void notesAreToldOnceWithoutTakingTheFocus() {
        synctest::FaultProxy proxy(server_->baseUrl());
        QVERIFY2(proxy.startError().isEmpty(), qPrintable(proxy.startError()));
        writeAccountFile({"甲", "乙"}, &proxy);
        proxy.queue(synctest::Fault::answer(403, "PUT").repeated(1000));
        card_ = std::make_unique<support::StartedCard>();
        app::accountChanged();  // a password refused in an earlier test waits no more
        QWidget* const card = card_->card.widget();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), card, 5000);
        QWidget* const focused = QApplication::focusWidget();
        QTRY_VERIFY_WITH_TIMEOUT(toolkit::noticeShown(), 15000);
        QTRY_COMPARE(QApplication::activeWindow(), card);
        QCOMPARE(QApplication::focusWidget(), focused);
        const QString first = noticeText();
        for (const char* name : {"甲", "乙"}) {
            QVERIFY2(
                first.contains(QStringLiteral("服务器拒绝了 “%1”").arg(QString::fromUtf8(name))),
                qPrintable(first));
        }
        support::pressMessageButton(notice(), QStringLiteral("确定"));
        QTRY_VERIFY(!toolkit::noticeShown());

        // Refused again: nothing more to tell.
        QTRY_VERIFY_WITH_TIMEOUT(!app::cardSyncRunning(), 15000);
        app::syncSoon();
        QTRY_VERIFY_WITH_TIMEOUT(app::cardSyncRunning(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!app::cardSyncRunning(), 15000);
        QTest::qWait(500);
        QVERIFY(!toolkit::noticeShown());

        std::vector<std::string> texts(contacts::contactFieldCount);
        texts[0] = "丙";
        QVERIFY(contacts::recordEngine().addRecord(texts));
        app::syncSoon();
        QTRY_VERIFY_WITH_TIMEOUT(toolkit::noticeShown(), 15000);
        const QString added = noticeText();
        QVERIFY2(added.contains(QStringLiteral("服务器拒绝了 “丙”")), qPrintable(added));
        QVERIFY2(!added.contains(QStringLiteral("“甲”")), qPrintable(added));
        QTRY_COMPARE(QApplication::activeWindow(), card);
    }

    // A refused password is said once over the card, and the card's sync then waits for the
    // setup window instead of asking again at every change.
    void aRefusedPasswordIsToldOnce() {
        writeAccountFile({"甲"});
        contacts::SyncAccount account;
        account.url = book_.toString().toStdString();
        account.user = server_->user().toStdString();
        QCOMPARE(cardsync::writePassword(cardsync::passwordKey(account), "wrong").status,
                 cardsync::KeyringStatus::ok);
        QString told;
        support::ModalScript script;
        script.then([&told](QWidget* box) {
            told = support::messageText(box);
            support::pressMessageButton(box, QStringLiteral("确定"));
        });
        card_ = std::make_unique<support::StartedCard>();
        QTRY_VERIFY_WITH_TIMEOUT(script.done(), 15000);
        QVERIFY2(told.contains("401") && told.contains("翎卡簿同步设置"), qPrintable(told));
        app::syncSoon();
        QTest::qWait(5000);
        QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.unexpected().join(", ")));
        QVERIFY(server_->listHrefs(book_).empty());
    }

    // An endless answer to the card's first sync: the card goes on, the cause is kept for the
    // setup window and sync --status, nothing is sent, and the next sync does the work.
    void anEndlessAnswerLeavesTheCardAndItsCause() {
        cardsync::AnswerLimits limits;
        limits.spoolBytes = 2 << 20;
        cardsync::setAnswerLimitsForTesting(limits);
        synctest::FaultProxy proxy(server_->baseUrl());
        QVERIFY2(proxy.startError().isEmpty(), qPrintable(proxy.startError()));
        writeAccountFile({"甲", "乙"}, &proxy);
        proxy.queue(synctest::Fault::generated(
            207, "REPORT", "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">",
            "<d:x>" + QByteArray(1000, 'x') + "</d:x>"));
        card_ = std::make_unique<support::StartedCard>();
        app::accountChanged();  // a password refused in an earlier test waits no more
        QTRY_VERIFY2_WITH_TIMEOUT(lastOutcome().contains("服务器的回答太大"),
                                  qPrintable(lastOutcome()), 15000);
        QCOMPARE(card_->text("标签2"), QStringLiteral("2"));
        QVERIFY(server_->listHrefs(book_).empty());
        proxy.clearFaults();
        app::accountChanged();
        QTRY_COMPARE_WITH_TIMEOUT(server_->listHrefs(book_).size(), std::size_t(2), 15000);
    }

    // The server sends the card's upload to another port: the other address gets nothing, the
    // kept outcome says why, and the card goes up once the server stops.
    void aCardSentElsewhereWaitsForTheNextSync() {
        synctest::FaultProxy given(server_->baseUrl());
        synctest::FaultProxy other(server_->baseUrl());
        QVERIFY2(given.startError().isEmpty(), qPrintable(given.startError()));
        QVERIFY2(other.startError().isEmpty(), qPrintable(other.startError()));
        writeAccountFile({"甲"}, &given);
        const QUrl elsewhere = other.baseUrl().resolved(QUrl(book_.path() + "moved.vcf"));
        given.queue(synctest::Fault::answer(307, "PUT", book_.path())
                        .withHeader("Location", elsewhere.toString())
                        .repeated(1000));
        card_ = std::make_unique<support::StartedCard>();
        // A new account: whatever an earlier test's card left waiting for the person is over.
        app::accountChanged();
        const auto outcome = [] {
            contacts::SyncAccount account;
            contacts::RecordSync(contacts::recordEngine()).readAccount(account);
            return QString::fromStdString(account.lastOutcome);
        };
        const QString told =
            "服务器把请求转到了 " + elsewhere.toString() + " 。要用那个地址，请用它重新设置。";
        QTRY_VERIFY2_WITH_TIMEOUT(outcome().contains(told), qPrintable(outcome()), 15000);
        QVERIFY(server_->listHrefs(book_).empty());
        given.clearFaults();
        app::syncSoon();
        QTRY_COMPARE_WITH_TIMEOUT(server_->listHrefs(book_).size(), std::size_t(1), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!app::cardSyncRunning(), 15000);
        QVERIFY(other.log().empty());
    }

    // While its sync holds the password the card leaves no core and cannot be traced; once the
    // sync has ended it can again.
    void theCardHoldsThePasswordOnlyWhileItsSyncRuns() {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        std::vector<QTcpSocket*> connections;
        bool dropping = false;
        connect(&silent, &QTcpServer::newConnection, &silent, [&] {
            while (QTcpSocket* socket = silent.nextPendingConnection()) {
                connections.push_back(socket);
                if (dropping) {
                    socket->abort();
                }
            }
        });
        support::writeContactFile(support::contactsNamed({"甲"}));
        {
            contacts::RecordEngine engine;
            QVERIFY(engine.openFile(contactFile()));
            contacts::SyncAccount account;
            account.url = QStringLiteral("http://127.0.0.1:%1/lin/book/")
                              .arg(silent.serverPort())
                              .toStdString();
            account.user = "lin";
            account.passwordInKeyring = true;
            QVERIFY(contacts::RecordSync(engine).writeAccount(account));
            QCOMPARE(cardsync::writePassword(cardsync::passwordKey(account), "pw").status,
                     cardsync::KeyringStatus::ok);
        }
        // A new account: what an earlier test's refused password left waiting is over.
        app::accountChanged();
        QVERIFY(exchange::processDumpable());
        card_ = std::make_unique<support::StartedCard>();
        QTRY_VERIFY_WITH_TIMEOUT(!connections.empty(), 15000);
        QVERIFY(app::cardSyncRunning());
        QVERIFY(!exchange::processDumpable());
        dropping = true;
        for (QTcpSocket* socket : connections) {
            socket->abort();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!app::cardSyncRunning(), 15000);
        QVERIFY(exchange::processDumpable());
    }

    // The program killed at random moments of its own syncs, round after round of changes on
    // both sides: one sync after it leaves both sides whole, with nothing doubled.
    void programKilledDuringItsSyncLosesNothing() {
        QStringList names;
        for (int k = 0; k < 80; ++k) {
            names << QStringLiteral("本地%1").arg(k);
        }
        writeAccountFile(names);
        std::set<std::string> expected;
        for (const QString& name : names) {
            expected.insert(name.toStdString());
        }
        for (int k = 0; k < 80; ++k) {
            const std::string uid = "phone-" + std::to_string(k);
            const std::string name = "手机" + std::to_string(k);
            QVERIFY(!server_
                         ->putCard(book_, QString::fromStdString(uid + ".vcf"),
                                   phoneCard(uid, name, std::to_string(k)))
                         .isEmpty());
            expected.insert(name);
        }
        std::mt19937 random(2026);
        const int rounds = 8;
        for (int round = 0; round < rounds; ++round) {
            {
                contacts::RecordEngine engine;
                QVERIFY(engine.openFile(contactFile()));
                std::vector<std::string> texts(contacts::contactFieldCount);
                texts[0] = "本地新" + std::to_string(round);
                QVERIFY(engine.addRecord(texts));
                expected.insert(texts[0]);
            }
            const std::string uid = "new-" + std::to_string(round);
            QVERIFY(!server_
                         ->putCard(book_, QString::fromStdString(uid + ".vcf"),
                                   phoneCard(uid, "手机新" + std::to_string(round), "1"))
                         .isEmpty());
            expected.insert("手机新" + std::to_string(round));
            QProcess program;
            program.start(programCopy(), {});
            QVERIFY(program.waitForStarted());
            std::uniform_int_distribution<int> at(300, 2500);
            QTest::qWait(at(random));
            program.kill();
            QVERIFY(program.waitForFinished());
        }
        // The killed programs' own syncs had sent part of the file's cards.
        const std::size_t sentBefore = server_->listHrefs(book_).size() - 80 - rounds;
        contacts::RecordEngine engine;
        QVERIFY(engine.openFile(contactFile()));
        cardsync::SyncRequest request;
        request.password = server_->password();
        const cardsync::SyncReport report = cardsync::runSync(engine, request);
        QVERIFY2(!report.failure, qPrintable(report.failure.text));
        std::set<std::string> local;
        engine.goFirst();
        for (std::int64_t n = 0; n < engine.recordCount(); ++n, engine.skipRecords(1)) {
            QVERIFY2(local.insert(engine.readField(1).text).second, "a card twice in the file");
        }
        std::set<std::string> there;
        const std::vector<QString> hrefs = server_->listHrefs(book_);
        for (const QString& href : hrefs) {
            const cardsync::ServerCard card = cardsync::readServerCard(
                server_->getCard(book_.resolved(QUrl(href))).toStdString());
            QVERIFY2(there.insert(card.fields[0]).second, "a card twice on the server");
        }
        QCOMPARE(local, expected);
        QCOMPARE(there, expected);
        qInfo(
            "program kills: runs %d, cards %zu, sent by the killed programs %zu, lost 0, "
            "duplicated 0",
            rounds, expected.size(), sentBefore);
    }

  private:
    QString programCopy() { return support::programCopy(QStringLiteral(LINGKABU_PROGRAM)); }

    // A contact file of these names whose account is a new address book of this suite's
    // server (or the same through a proxy), the password in the keyring.
    void writeAccountFile(const QStringList& names, const synctest::FaultProxy* through = nullptr) {
        support::writeContactFile(support::contactsNamed(names));
        book_ = server_->makeAddressBook(QUuid::createUuid().toString(QUuid::WithoutBraces));
        contacts::RecordEngine engine;
        QVERIFY(engine.openFile(contactFile()));
        contacts::RecordSync state(engine);
        contacts::SyncAccount account;
        account.url = (through ? through->proxied(book_) : book_).toString().toStdString();
        account.user = server_->user().toStdString();
        account.passwordInKeyring = true;
        QVERIFY(state.writeAccount(account));
        QCOMPARE(
            cardsync::writePassword(cardsync::passwordKey(account), server_->password()).status,
            cardsync::KeyringStatus::ok);
    }

    // The card started on a file whose account is this suite's server, and its first sync done.
    void startSyncedCard(const QStringList& names) {
        writeAccountFile(names);
        card_ = std::make_unique<support::StartedCard>();
        QTRY_VERIFY_WITH_TIMEOUT(app::doorIsOpen(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(server_->listHrefs(book_).size(),
                                  static_cast<std::size_t>(names.size()), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!app::cardSyncRunning(), 15000);
        QTest::qWait(100);
        QVERIFY(!toolkit::noticeShown());  // a sync with nothing to tell tells nothing
    }

    static QWidget* notice() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() == QStringLiteral("noticeBox") && window->isVisible()) {
                return window;
            }
        }
        return nullptr;
    }
    static QString noticeText() { return support::messageText(notice()); }

    // The open card's account's last outcome, as the setup window and sync --status show it.
    QString lastOutcome() {
        contacts::SyncAccount account;
        contacts::RecordSync(contacts::recordEngine()).readAccount(account);
        return QString::fromStdString(account.lastOutcome);
    }

    QString hrefOf(const std::string& name) {
        for (const QString& href : server_->listHrefs(book_)) {
            const QByteArray text = server_->getCard(book_.resolved(QUrl(href)));
            if (cardsync::readServerCard(text.toStdString()).fields[0] == name) {
                return href;
            }
        }
        return {};
    }

    std::string serverTelephone(const std::string& name) {
        const QString href = hrefOf(name);
        return href.isEmpty() ? std::string()
                              : cardsync::readServerCard(
                                    server_->getCard(book_.resolved(QUrl(href))).toStdString())
                                    .fields[5];
    }

    void editOnPhone(const std::string& name, const std::string& tel) {
        const QString href = hrefOf(name);
        QVERIFY(!href.isEmpty());
        const QUrl url = book_.resolved(QUrl(href));
        const cardsync::ServerCard card =
            cardsync::readServerCard(server_->getCard(url).toStdString());
        QVERIFY(!server_->putCard(book_, url.fileName(), phoneCard(card.uid, name, tel)).isEmpty());
    }

    QTemporaryDir runtime_;
    std::unique_ptr<synctest::RadicaleServer> server_;
    std::unique_ptr<support::StartedCard> card_;
    QUrl book_;
};

QTEST_MAIN(CardSyncTest)
#include "card_sync_test.moc"
