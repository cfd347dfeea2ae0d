// lingkabu-contacts sync while the card is open: the command hands the sync to the program that
// holds the file, which runs it on its own engine under a progress window; the card then shows
// the new count on the same record.
#include <atomic>
#include <thread>

#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "app/door_server.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "contacts/record_sync.h"
#include "door/holder_door.h"
#include "tests/support/card_fixture.h"
#include "tests/support/contact_fixture.h"
#include "tests/support/modal_script.h"
#include "tests/sync_support/phone_card.h"
#include "tests/sync_support/radicale_server.h"
#include "toolkit/toolkit.h"

namespace {

std::string contactFile() {
    return contacts::contactFilePath(toolkit::programDirectory());
}

// The command's side, in another thread while this one runs the card's message loop.
class ClientSync {
  public:
    explicit ClientSync(exchange::door::SyncRun run) {
        thread_ = std::thread([this, run] {
            const auto door = exchange::HolderDoor::connect(contactFile());
            outcome_ = door ? door->sync(run) : exchange::Outcome{99, "no door\n"};
            done_ = true;
        });
    }
    ~ClientSync() { thread_.join(); }
    bool done() const { return done_; }
    const exchange::Outcome& outcome() const { return outcome_; }

  private:
    std::thread thread_;
    std::atomic<bool> done_ = false;
    exchange::Outcome outcome_;
};

}  // namespace

class SyncDoorTest : public QObject {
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
        card_.reset();
        QVERIFY(support::finishCardTest());
    }

    void syncThroughTheCardRedrawsItOnTheSameRecord() {
        support::writeContactFile(support::contactsNamed({"甲", "乙", "丙"}));
        const QUrl book =
            server_->makeAddressBook(QUuid::createUuid().toString(QUuid::WithoutBraces));
        {
            contacts::RecordEngine engine;
            QVERIFY(engine.openFile(contactFile()));
            contacts::RecordSync state(engine);
            contacts::SyncAccount account;
            account.url = book.toString().toStdString();
            account.user = server_->user().toStdString();
            QVERIFY(state.writeAccount(account));
        }
        QVERIFY(!server_
                     ->putCard(book, "p-1.vcf",
                               QByteArray::fromStdString(synctest::phoneCard("p-1", "丁", {})))
                     .isEmpty());
        card_ = std::make_unique<support::StartedCard>();
        QTRY_VERIFY_WITH_TIMEOUT(app::doorIsOpen(), 5000);
        card_->moveTo(2);

        ClientSync client({{"--password-stdin"}, server_->password().toStdString()});
        QTRY_VERIFY_WITH_TIMEOUT(client.done(), 30000);
        QCOMPARE(client.outcome().exitCode, 0);
        // The fixture's three records share one telephone: a first sync tells them as one group.
        QCOMPARE(QString::fromStdString(client.outcome().message),
                 QStringLiteral("上传 3，下载 1，删除 0，冲突 0\n"
                                "联系人文件里有 1 组联系人可能是同一个人。要合并它们，请用 "
                                "lingkabu-contacts duplicates --gui。\n"));
        QCOMPARE(card_->text("标签2"), QStringLiteral("4"));
        QCOMPARE(card_->values().front(), QStringLiteral("乙"));
        QCOMPARE(server_->listHrefs(book).size(), std::size_t{4});
    }

    // lingkabu-contacts sync --gui (the setup window's desktop entry) with the card open: the
    // window stands over the card, and the command ends when it is closed.
    void theSetupWindowOpensOverTheCard() {
        support::writeContactFile(support::contactsNamed({"甲"}));
        card_ = std::make_unique<support::StartedCard>();
        QTRY_VERIFY_WITH_TIMEOUT(app::doorIsOpen(), 5000);
        QString title;
        support::ModalScript script;
        script.then([&title](QWidget* window) {
            title = window->windowTitle();
            support::clickControl(window, "按钮4");
        });
        ClientSync client({{"--gui"}, {}});
        QTRY_VERIFY_WITH_TIMEOUT(client.done(), 15000);
        QVERIFY(script.done());
        QCOMPARE(title, QStringLiteral("翎卡簿同步设置"));
        QCOMPARE(client.outcome().exitCode, 0);
    }

  private:
    QTemporaryDir runtime_;
    std::unique_ptr<synctest::RadicaleServer> server_;
    std::unique_ptr<support::StartedCard> card_;
};

QTEST_MAIN(SyncDoorTest)
#include "sync_door_test.moc"
