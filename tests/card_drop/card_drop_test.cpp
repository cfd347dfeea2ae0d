// Files dropped on the card, through Qt's own drag-and-drop events: vCard and CSV files go in
// as `lingkabu FILE` takes them, with the outcome over the card; anything else is refused with
// one box and nothing imported.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include "app/door_server.h"
#include "app/dropped_files.h"
#include "contacts/record_engine.h"
#include "tests/support/card_fixture.h"
#include "tests/support/contact_fixture.h"
#include "tests/support/modal_script.h"

using support::StartedCard;

namespace {

const QByteArray vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:丁\r\nTEL:10086\r\nEND:VCARD\r\n";
const QByteArray csv = "姓名,电话\r\n戊,10010\r\n";

}  // namespace

class CardDropTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        QVERIFY(runtime_.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
        toolkit::setUpApplication();
    }
    void init() {
        support::writeContactFile(support::contactsNamed({"甲", "乙", "丙"}));
        card_ = std::make_unique<StartedCard>();
        QTRY_VERIFY_WITH_TIMEOUT(app::doorIsOpen(), 5000);
        card_->moveTo(2);
    }
    void cleanup() {
        card_.reset();
        QVERIFY(support::finishCardTest());
    }

    // Each drop of files the card can read: in they go, on the card that stays on its contact.
    void aContactsFileDroppedIsImported_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("count");
        QTest::newRow("a vCard") << QStringList{"phone.vcf"} << 4;
        QTest::newRow("a CSV") << QStringList{"sheet.csv"} << 4;
        QTest::newRow("its name in capitals") << QStringList{"PHONE.VCF"} << 4;
        QTest::newRow("a vCard named as a card") << QStringList{"phone.vcard"} << 4;
        QTest::newRow("a vCard and a CSV") << QStringList{"phone.vcf", "sheet.csv"} << 5;
    }
    void aContactsFileDroppedIsImported() {
        QFETCH(QStringList, files);
        QFETCH(int, count);
        QList<QUrl> urls;
        for (const QString& name : files) {
            urls << QUrl::fromLocalFile(fileNamed(name));
        }
        QString outcome;
        support::ModalScript script;
        script.passOverProgressWindows().then([&outcome](QWidget* box) {
            outcome = support::messageText(box);
            support::pressMessageButton(box, QStringLiteral("确定"));
        });
        QMimeData data;
        data.setUrls(urls);
        QCOMPARE(drop(data), Qt::CopyAction);
        QTRY_VERIFY_WITH_TIMEOUT(script.done(), 10000);
        QVERIFY(script.unexpected().isEmpty());
        QVERIFY(outcome.contains(QStringLiteral("导入")));
        QCOMPARE(card_->text("标签2"), QString::number(count));
        QCOMPARE(card_->text("标签3"), QStringLiteral("2"));
        QCOMPARE(card_->values().first(), QStringLiteral("乙"));
    }

    // What is no vCard or CSV file is refused whole: one box, nothing imported, nothing moved.
    void anythingElseDroppedIsRefused_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("text");
        QTest::newRow("a picture") << QStringList{"photo.png"} << QStringList{} << QString();
        QTest::newRow("a text file") << QStringList{"notes.txt"} << QStringList{} << QString();
        QTest::newRow("a folder") << QStringList{"folder"} << QStringList{} << QString();
        QTest::newRow("a file that is gone")
            << QStringList{"gone.vcf"} << QStringList{} << QString();
        QTest::newRow("a vCard with a picture")
            << QStringList{"phone.vcf", "photo.png"} << QStringList{} << QString();
        QTest::newRow("a web address")
            << QStringList{} << QStringList{"https://example.com/phone.vcf"} << QString();
        QTest::newRow("a vCard with a web address")
            << QStringList{"phone.vcf"} << QStringList{"https://example.com/a.vcf"} << QString();
        QTest::newRow("a piece of text")
            << QStringList{} << QStringList{} << QStringLiteral("BEGIN:VCARD");
    }
    void anythingElseDroppedIsRefused() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, addresses);
        QFETCH(QString, text);
        QList<QUrl> urls;
        for (const QString& name : files) {
            urls << QUrl::fromLocalFile(fileNamed(name));
        }
        for (const QString& address : addresses) {
            urls << QUrl(address);
        }
        QMimeData data;
        if (!urls.isEmpty()) {
            data.setUrls(urls);
        }
        if (!text.isEmpty()) {
            data.setText(text);
        }
        support::ModalScript script;
        script.then(support::acknowledge(QString::fromUtf8(app::dropRefusedText)));
        QCOMPARE(drop(data), Qt::IgnoreAction);
        QTRY_VERIFY_WITH_TIMEOUT(script.done(), 5000);
        QTest::qWait(100);
        QVERIFY(script.unexpected().isEmpty());
        QCOMPARE(card_->text("标签2"), QStringLiteral("3"));
        QCOMPARE(contacts::recordEngine().recordCount(), 3);
    }

  private:
    // Dragged onto the middle of the card and let go there, as the window system hands it to
    // the card's window; answers what the drop told its source.
    Qt::DropAction drop(const QMimeData& data) {
        QWindow* window = card_->card.widget()->windowHandle();
        const QPointF at(200, 120);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        if (!enter.isAccepted() || enter.dropAction() != Qt::CopyAction) {
            return Qt::LinkAction;  // never let in, or let in as a move
        }
        QDropEvent dropped(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                           Qt::NoModifier);
        QCoreApplication::sendEvent(window, &dropped);
        return dropped.isAccepted() ? dropped.dropAction() : Qt::IgnoreAction;
    }

    // A file of that name in the suite's folder: cards for .vcf and .csv, a folder for "folder",
    // nothing for "gone.vcf", else a few bytes of something else.
    QString fileNamed(const QString& name) {
        const QString path = inputs_.filePath(name);
        if (name == QLatin1String("folder")) {
            QDir().mkpath(path);
            return path;
        }
        if (name == QLatin1String("gone.vcf")) {
            return path;
        }
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            const QString suffix = QFileInfo(name).suffix().toLower();
            file.write(suffix == QLatin1String("csv") ? csv
                       : suffix == QLatin1String("vcf") || suffix == QLatin1String("vcard")
                           ? vcard
                           : "\x89PNG");
        }
        return path;
    }

    QTemporaryDir runtime_;
    QTemporaryDir inputs_;
    std::unique_ptr<StartedCard> card_;
};

QTEST_MAIN(CardDropTest)
#include "card_drop_test.moc"
