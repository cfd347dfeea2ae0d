// "合并重复联系人" driven as a person drives it: each group shown side by side with the fuller
// values chosen, the choices merged into the first record in one change (the others deleted, their
// sync links told to the server), a copy made before the first merge, 跳过 and 以后再说 changing
// nothing.
#include <QLabel>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include "contacts/record_backup.h"
#include "contacts/record_sync.h"
#include "dialogs/duplicates_window.h"
#include "formats/whole_card.h"
#include "tests/support/modal_script.h"
#include "toolkit/toolkit.h"

namespace {

using Texts = std::vector<std::string>;

// A stored card with a note beside the fields.
contacts::StoredCard noteCard() {
    // The seven fields repeat the texts of the record imported below; the NOTE has no field of its
    // own, so it can be found later only in the stored card.
    exchange::ContactCard card;
    card.fields = {"李强", "", "", "", "", "+86 138 0013 8000", "lq@example.com"};
    card.whole.properties.push_back({"", "NOTE", {}, "大学同学"});
    return exchange::storedCardOf(card);
}

// Two groups: 李强 twice (one number written two ways, the second with an e-mail and a card),
// and 王芳 with 芳芳 (one e-mail address); 赵六 alone.
struct DuplicatesFile {
    // The order of these members matters: path is built from dir, and destruction runs backwards,
    // so the engine is gone before the folder is removed.
    QTemporaryDir dir;
    std::string path = dir.filePath("ming.edb").toStdString();
    contacts::RecordEngine engine;

    // A failure here ends the program through qFatal, because QVERIFY can only leave a test
    // function and a half-filled file would make every later check misleading.
    DuplicatesFile() {
        if (!engine.createFile(path, contacts::contactFields()) || !engine.openFile(path)) {
            qFatal("%s", engine.lastErrorText().c_str());
        }
        // The order fixes the record numbers: 李强 is 1, 王芳 2, 赵六 3, 芳芳 4, and the imported 李强
        // becomes 5.
        add({"李强", "", "某某科技", "", "", "13800138000", ""});
        add({"王芳", "经理", "", "", "", "", "wf@example.com"});
        add({"赵六", "", "", "", "", "13700137000", ""});
        add({"芳芳", "", "", "北京", "", "", "WF@example.com"});
        // The fifth record goes in through an import because importRecord takes a stored card
        // along with the texts, which addRecord is not given.
        if (!engine.beginImport() ||
            !engine.importRecord(
                Texts{"李强", "", "", "", "", "+86 138 0013 8000", "lq@example.com"}, noteCard()) ||
            !engine.commitImport()) {
            qFatal("%s", engine.lastErrorText().c_str());
        }
        contacts::RecordSync sync(engine);
        contacts::SyncLink link;
        // Links the imported 李强, the record that goes away when the first group is merged, so that
        // the merge has a deletion to pass on.
        link.record = 5;
        link.uid = "li-qiang";
        link.href = "/book/li-qiang.vcf";
        link.etag = "\"1\"";
        if (!sync.begin() || !sync.writeLink(link) || !sync.commit()) {
            qFatal("%s", engine.lastErrorText().c_str());
        }
    }
    void add(const Texts& texts) {
        if (!engine.addRecord(texts)) {
            qFatal("%s", engine.lastErrorText().c_str());
        }
    }
    // Moves the engine's cursor through the file and does not put it back; a caller that needs a
    // certain record must go to it afterwards.
    std::vector<Texts> records() {
        std::vector<Texts> all;
        engine.goFirst();
        for (std::int64_t k = 1; k <= engine.recordCount(); ++k, engine.skipRecords(1)) {
            all.emplace_back();
            // Fields count from 1 in the engine but from 0 in the answer, so the phone, field 6,
            // is found at index 5.
            for (int field = 1; field <= contacts::contactFieldCount; ++field) {
                all.back().push_back(engine.readField(field).text);
            }
        }
        return all;
    }
};

// Searches all levels below the window by object name; the names are Chinese, hence the conversion
// from UTF-8.
QString labelText(QWidget* window, const char* name) {
    return window->findChild<QLabel*>(QString::fromUtf8(name))->text();
}

}  // namespace

class DuplicatesWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { toolkit::setUpApplication(); }
    // Qt Test runs this after each test function and each data row, so a dialog left open fails
    // the case that left it.
    void cleanup() {
        QVERIFY(toolkit::findWindow(dialogs::duplicatesWindowName) == nullptr);
        QVERIFY(support::noWindowLeft());
    }

    // The first group is the surest: the two 李强, shown side by side, the fuller values chosen.
    void theSurestGroupShowsFirstWithTheFullerValuesChosen() {
        DuplicatesFile file;
        QStringList shown;
        bool fullerChosen = false;
        // The step is queued before the window opens, because runDuplicatesWindow does not return
        // until the window is closed.
        support::ModalScript script;
        script.then([&](QWidget* window) {
            // The results are kept for checking after the window closes: a QVERIFY failing in here
            // would return from the lambda before the click that closes the window.
            shown = {labelText(window, "标签21"), labelText(window, "标签31"),
                     labelText(window, "标签26"), labelText(window, "标签36"),
                     labelText(window, "标签5")};
            // The first digit tells the record and the last the field: 13 is the first record's
            // company, 27 the second's e-mail, both empty on the other side, and 26 the longer way
            // of writing the phone.
            fullerChosen =
                window->findChild<QRadioButton*>(QStringLiteral("单选框13"))->isChecked() &&
                window->findChild<QRadioButton*>(QStringLiteral("单选框27"))->isChecked() &&
                window->findChild<QRadioButton*>(QStringLiteral("单选框26"))->isChecked();
            support::clickControl(window, "按钮3");
        });
        const exchange::Outcome outcome = dialogs::runDuplicatesWindow(file.engine, "CN");
        QVERIFY(script.done());
        QCOMPARE(shown, (QStringList{"李强", "李强", "13800138000", "+86 138 0013 8000",
                                     "第 1 组，共 2 组"}));
        QVERIFY(fullerChosen);
        QCOMPARE(outcome.message, std::string());
        // Looking and closing merged nothing: all five records are still there.
        QCOMPARE(file.records().size(), std::size_t{5});
    }

    // Each row gives the buttons to click in order, then the records left, the copies made for a
    // merge, and the phone of record 1.
    void eachButtonDoesItsPart_data() {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("copies");
        QTest::addColumn<QString>("firstPhone");
        QTest::newRow("合并 the fuller values")
            << QStringList{"按钮1", "按钮3"} << 4 << 1 << "+86 138 0013 8000";
        // 单选框16 takes the first record's phone in place of the fuller one chosen beforehand, so
        // the short number survives the merge.
        QTest::newRow("合并 a value chosen")
            << QStringList{"单选框16", "按钮1", "按钮3"} << 4 << 1 << "13800138000";
        // Two merges take 5 records to 3 but make one copy. There is no click on 按钮3, since the
        // window has to close by itself after the last group.
        QTest::newRow("合并 both groups")
            << QStringList{"按钮1", "按钮1"} << 3 << 1 << "+86 138 0013 8000";
        // 按钮2 passes over the first group and 按钮3 leaves the second, so the count, the phone and
        // the backups stay as they were.
        QTest::newRow("跳过, then 以后再说")
            << QStringList{"按钮2", "按钮3"} << 5 << 0 << "13800138000";
    }
    void eachButtonDoesItsPart() {
        QFETCH(QStringList, clicks);
        QFETCH(int, records);
        QFETCH(int, copies);
        QFETCH(QString, firstPhone);
        DuplicatesFile file;
        support::ModalScript script;
        script.then([&](QWidget* window) {
            for (const QString& name : clicks) {
                support::clickControl(window, name.toUtf8().constData());
            }
        });
        dialogs::runDuplicatesWindow(file.engine, "CN");
        QVERIFY(script.done());
        QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.unexpected().join(", ")));
        const std::vector<Texts> now = file.records();
        QCOMPARE(int(now.size()), records);
        QCOMPARE(QString::fromStdString(now[0][5]), firstPhone);
        int merges = 0;
        for (const contacts::BackupCopy& copy : contacts::listBackups(file.path)) {
            // Counts by cause, so a copy made for another reason would not be mistaken for the one
            // before a merge.
            merges += copy.cause == "merge" ? 1 : 0;
        }
        QCOMPARE(merges, copies);
        // The rows that end with fewer than five records all merged the first group, so the same
        // facts hold for each of them.
        if (records < 5) {
            // The kept record took the e-mail and the other's card; the other's link is a
            // deletion for the server.
            QCOMPARE(now[0][6], std::string("lq@example.com"));
            // The company was filled in the first record alone and must not be lost to the empty
            // value of the other.
            QCOMPARE(now[0][2], std::string("某某科技"));
            // records() has left the cursor at the end of the walk, and readCard needs it back on
            // the merged record.
            file.engine.goFirst();
            contacts::StoredCard card;
            QVERIFY(file.engine.readCard(card));
            QVERIFY(card.vcard.find("NOTE:大学同学") != std::string::npos);
            QCOMPARE(file.engine.recordNumber(), std::int64_t{1});
            contacts::RecordSync sync(file.engine);
            QStringList tombstones;
            QVERIFY(sync.forEachTombstone({}, [&](const contacts::SyncTombstone& tombstone) {
                tombstones << QString::fromStdString(tombstone.uid);
                return true;
            }));
            // One deletion even when both groups were merged, because 芳芳 had no sync link.
            QCOMPARE(tombstones, QStringList{"li-qiang"});
        }
    }

    void valuesArePlainText() {
        DuplicatesFile file;
        // Two records with the same name and number form a group whose name would show as bold
        // text if a label took it for markup.
        file.add({"<b>甲</b>", "", "", "", "", "13900139000", ""});
        file.add({"<b>甲</b>", "", "", "", "", "139 0013 9000", ""});
        // Starts as the wrong answer, so the comparison fails if the step never reads the label.
        Qt::TextFormat format = Qt::RichText;
        support::ModalScript script;
        script.then([&](QWidget* window) {
            format = window->findChild<QLabel*>(QStringLiteral("标签21"))->textFormat();
            support::clickControl(window, "按钮3");
        });
        dialogs::runDuplicatesWindow(file.engine, "CN");
        QVERIFY(script.done());
        QCOMPARE(format, Qt::PlainText);
    }
};

QTEST_MAIN(DuplicatesWindowTest)
#include "duplicates_window_test.moc"
