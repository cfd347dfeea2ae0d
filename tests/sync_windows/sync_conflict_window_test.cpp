// The conflict window driven as a person drives it: what it shows of a conflict, the answer each
// of its buttons gives, and that answer settled in a file whose sync state holds the conflict as
// a sync leaves it. No server is needed: nothing is sent until the next sync.
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include "contacts/record_sync.h"
#include "dialogs/sync_conflict_window.h"
#include "sync/server_card.h"
#include "tests/support/modal_script.h"
#include "toolkit/toolkit.h"

namespace {

using Flags = std::array<bool, contacts::contactFieldCount>;

// 张三's card: the telephone and the e-mail changed differently on both sides; the position
// changed on one side only, which the sync has merged into the record already.
cardsync::WaitingConflict twoFieldsInConflict() {
    cardsync::WaitingConflict conflict;
    conflict.record = 4;
    conflict.local = {"张三", "经理", "甲公司", "北京", "10001", "010-1111", "zs@local.cn"};
    conflict.server = {"张三", "职员", "甲公司", "北京", "10001", "010-2222", "zs@server.cn"};
    conflict.conflicting = {false, false, false, false, false, true, true};
    return conflict;
}

std::string phoneCard(const std::string& tel, const std::string& email) {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:zhang-san\r\nFN:张三\r\nN:张三;;;;\r\nTITLE:职员\r\n"
           "TEL:" +
           tel + "\r\nEMAIL:" + email + "\r\nEND:VCARD\r\n";
}

// A contact file whose one record, 张三, waits with a conflict as a sync leaves it: the
// telephone and the e-mail changed differently here and on the server, the position here only
// (already merged into the record).
struct ConflictFile {
    QTemporaryDir dir;
    contacts::RecordEngine engine;
    contacts::SyncFields server;

    ConflictFile() {
        const std::string path = dir.filePath("ming.edb").toStdString();
        if (!engine.createFile(path, contacts::contactFields()) || !engine.openFile(path)) {
            qFatal("%s", engine.lastErrorText().c_str());
        }
        contacts::SyncLink link;
        link.uid = "zhang-san";
        link.href = "/lin/book/zhang-san.vcf";
        link.etag = "\"1\"";
        link.base = phoneCard("010-0000", "zs@base.cn");
        link.baseFields = cardsync::readServerCard(link.base).fields;
        link.conflict = phoneCard("010-2222", "zs@server.cn");
        link.conflictEtag = "\"2\"";
        server = cardsync::readServerCard(link.conflict).fields;
        contacts::SyncFields local = link.baseFields;
        local[1] = "经理";
        local[5] = "010-1111";
        local[6] = "zs@local.cn";
        contacts::RecordSync state(engine);
        if (!state.begin() || !state.addRecord(local, {}, link) || !state.commit()) {
            qFatal("%s", engine.lastErrorText().c_str());
        }
    }

    // The record's fields, and whether its conflict still waits.
    contacts::SyncFields record(bool& waiting) {
        contacts::RecordSync state(engine);
        contacts::SyncRecord read;
        bool found = false;
        if (!state.readRecord(1, read, found) || !found || !read.link) {
            qFatal("the record is gone");
        }
        waiting = !read.link->conflict.empty();
        return read.fields;
    }
};

QWidget* child(QWidget* window, const QString& name) {
    auto* control = window->findChild<QWidget*>(name);
    if (control == nullptr) {
        qFatal("no control %s", qUtf8Printable(name));
    }
    return control;
}

QString labelText(QWidget* window, const QString& name) {
    return qobject_cast<QLabel*>(child(window, name))->text();
}

// Runs the window over the conflict with one step for it, failing the test when the step did
// not run or something else showed.
dialogs::ConflictAnswer answerWindow(const cardsync::WaitingConflict& conflict,
                                     const support::ModalScript::Step& step) {
    support::ModalScript script;
    script.then(step);
    const dialogs::ConflictAnswer answer = dialogs::openConflictWindow(conflict);
    [&] {
        QVERIFY2(script.done(), "the window did not show");
        QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.unexpected().join(", ")));
    }();
    return answer;
}

}  // namespace

class SyncConflictWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { toolkit::setUpApplication(); }
    void cleanup() {
        QVERIFY(toolkit::findWindow(dialogs::conflictWindowName) == nullptr);
        QVERIFY(support::noWindowLeft());
    }

    // Each way out gives its answer; the radio buttons count only for 逐项选择.
    void eachChoiceGivesItsAnswer_data() {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<bool>("settle");
        QTest::addColumn<Flags>("takeServer");
        const Flags none{};
        QTest::newRow("保留本地") << QStringList{"单选框26", "按钮1"} << true << none;
        QTest::newRow("采用服务器")
            << QStringList{"按钮2"} << true << Flags{false, false, false, false, false, true, true};
        QTest::newRow("逐项选择, the local values chosen") << QStringList{"按钮3"} << true << none;
        QTest::newRow("逐项选择, one of each")
            << QStringList{"单选框27", "按钮3"} << true
            << Flags{false, false, false, false, false, false, true};
        QTest::newRow("逐项选择, chosen and chosen back")
            << QStringList{"单选框26", "单选框27", "单选框16", "按钮3"} << true
            << Flags{false, false, false, false, false, false, true};
        QTest::newRow("以后再说") << QStringList{"单选框27", "按钮4"} << false << none;
    }
    void eachChoiceGivesItsAnswer() {
        QFETCH(QStringList, clicks);
        QFETCH(bool, settle);
        QFETCH(Flags, takeServer);
        const dialogs::ConflictAnswer answer =
            answerWindow(twoFieldsInConflict(), [&](QWidget* window) {
                for (const QString& name : clicks) {
                    support::clickControl(window, name.toUtf8().constData());
                }
            });
        QCOMPARE(answer.settle, settle);
        QCOMPARE(answer.takeServer, takeServer);
    }

    // The conflict a file holds, shown, answered and settled: the record takes the chosen values
    // and the conflict is gone; 以后再说 leaves the record and its conflict as they were.
    void theAnswerIsSettledInTheFile_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("serverTelephone");
        QTest::addColumn<bool>("serverEmail");
        QTest::addColumn<bool>("settled");
        QTest::newRow("保留本地") << "按钮1" << false << false << true;
        QTest::newRow("采用服务器") << "按钮2" << true << true << true;
        QTest::newRow("逐项选择") << "按钮3" << false << true << true;
        QTest::newRow("以后再说") << "按钮4" << false << false << false;
    }
    void theAnswerIsSettledInTheFile() {
        QFETCH(QString, button);
        QFETCH(bool, serverTelephone);
        QFETCH(bool, serverEmail);
        QFETCH(bool, settled);
        ConflictFile file;
        bool waiting = false;
        const contacts::SyncFields before = file.record(waiting);
        cardsync::WaitingConflict conflict;
        bool found = false;
        QVERIFY(cardsync::nextConflict(file.engine, 0, conflict, found) && found);
        QCOMPARE(conflict.conflicting, Flags({false, false, false, false, false, true, true}));

        const dialogs::ConflictAnswer answer = answerWindow(conflict, [&](QWidget* window) {
            support::clickControl(window, "单选框27");
            support::clickControl(window, button.toUtf8().constData());
        });
        QVERIFY(dialogs::settleFromWindow(file.engine, conflict, answer));

        contacts::SyncFields expected = before;
        expected[5] = serverTelephone ? file.server[5] : before[5];
        expected[6] = serverEmail ? file.server[6] : before[6];
        QCOMPARE(file.record(waiting), expected);
        QCOMPARE(waiting, !settled);
        QCOMPARE(expected[1], "经理");  // the change made here alone stays whatever the choice
    }

    // Escape and the title bar's close button decide nothing, as 以后再说.
    void closingIsLater_data() {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("Escape") << true;
        QTest::newRow("close button") << false;
    }
    void closingIsLater() {
        QFETCH(bool, byEscape);
        const dialogs::ConflictAnswer answer =
            answerWindow(twoFieldsInConflict(), [&](QWidget* window) {
                support::clickControl(window, "单选框27");
                if (byEscape) {
                    QTest::keyClick(window, Qt::Key_Escape);
                } else {
                    window->close();
                }
            });
        QVERIFY(!answer.settle);
        QCOMPARE(answer.takeServer, Flags{});
    }

    // The card's seven captions; the two fields in conflict with both values, the local one
    // chosen; every other field once, with the record's value and nothing to choose.
    void onlyTheConflictingFieldsAreOffered() {
        const cardsync::WaitingConflict conflict = twoFieldsInConflict();
        QStringList captions;
        QStringList offered;
        QStringList once;
        QStringList checked;
        answerWindow(conflict, [&](QWidget* window) {
            for (int field = 1; field <= 7; ++field) {
                captions << labelText(window, QString("标签1%1").arg(field));
                const bool both = child(window, QString("单选框1%1").arg(field))->isVisible();
                QCOMPARE(child(window, QString("单选框2%1").arg(field))->isVisible(), both);
                QCOMPARE(child(window, QString("标签2%1").arg(field))->isVisible(), both);
                QCOMPARE(child(window, QString("标签3%1").arg(field))->isVisible(), both);
                QCOMPARE(child(window, QString("标签4%1").arg(field))->isVisible(), !both);
                if (both) {
                    offered << labelText(window, QString("标签2%1").arg(field)) + " / " +
                                   labelText(window, QString("标签3%1").arg(field));
                    for (int side = 1; side <= 2; ++side) {
                        auto* radio = qobject_cast<QRadioButton*>(
                            child(window, QString("单选框%1%2").arg(side).arg(field)));
                        if (radio->isChecked()) {
                            checked << radio->accessibleName();
                        }
                    }
                } else {
                    once << labelText(window, QString("标签4%1").arg(field));
                }
            }
            support::clickControl(window, "按钮4");
        });
        QCOMPARE(captions, QStringList({"姓名", "职务", "工作单位", "家庭地址", "QQ号码",
                                        "联系电话", "电子邮件"}));
        QCOMPARE(offered, QStringList({"010-1111 / 010-2222", "zs@local.cn / zs@server.cn"}));
        QCOMPARE(checked,
                 QStringList({"联系电话，本地的值：010-1111", "电子邮件，本地的值：zs@local.cn"}));
        QCOMPARE(once, QStringList({"张三", "经理", "甲公司", "北京", "10001"}));
    }

    // A record's value is shown as it is, never as markup or a shortcut.
    void valuesArePlainText() {
        cardsync::WaitingConflict conflict = twoFieldsInConflict();
        conflict.local[0] = "<b>张&三</b>";
        conflict.local[5] = "<i>1&2</i>";
        QString once;
        QString local;
        answerWindow(conflict, [&](QWidget* window) {
            once = labelText(window, "标签41");
            local = labelText(window, "标签26");
            QCOMPARE(qobject_cast<QLabel*>(child(window, "标签41"))->textFormat(), Qt::PlainText);
            QCOMPARE(qobject_cast<QLabel*>(child(window, "标签26"))->textFormat(), Qt::PlainText);
            support::clickControl(window, "按钮4");
        });
        QCOMPARE(once, "<b>张&三</b>");
        QCOMPARE(local, "<i>1&2</i>");
    }
};

QTEST_MAIN(SyncConflictWindowTest)
#include "sync_conflict_window_test.moc"
