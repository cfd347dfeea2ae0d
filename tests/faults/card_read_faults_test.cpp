// What the user sees of a disk that fails reads: the card tells it and shows a marker instead of
// blanks, modify and delete refuse the unreadable record, a search says it could not read, the
// duplicate test adds nothing, and the next read that works shows the real record again.
#include <QLineEdit>
#include <QTest>
#include <cerrno>

#include "contacts/record_engine.h"
#include "tests/faults/fault_injection.h"
#include "tests/support/card_fixture.h"
#include "tests/support/contact_fixture.h"
#include "tests/support/modal_script.h"
#include "toolkit/toolkit.h"

using support::Contact;
using support::ModalScript;

namespace {

constexpr int recordCount = 60;

// Long texts put a few records on each page, so that the card, which has read record 1, has
// not yet read the last one's page.
Contact longContact(int k) {
    const std::string filler = std::string(50, static_cast<char>('a' + k % 26)) + "一二三";
    return {"名字" + std::to_string(k), filler, filler, filler, filler, filler, filler};
}

std::vector<Contact> longContacts() {
    std::vector<Contact> records;
    for (int k = 1; k <= recordCount; ++k) {
        records.push_back(longContact(k));
    }
    return records;
}

// A step that answers a message box and keeps its text.
ModalScript::Step answer(QString* text) {
    return [text](QWidget* box) {
        *text = support::messageText(box);
        support::pressMessageButton(box, QStringLiteral("确定"));
    };
}

// Chooses the item from the card's menu and answers the one message box it shows.
QString messageOf(support::StartedCard& started, const QString& item) {
    QString text;
    support::chooseFromCardMenu(started.card.widget(), item,
                                [&](ModalScript& script) { script.then(answer(&text)); });
    return text;
}

QStringList fieldsOf(const Contact& contact) {
    QStringList texts;
    for (const std::string& text : contact) {
        texts << QString::fromStdString(text);
    }
    return texts;
}

}  // namespace

class CardReadFaultsTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { toolkit::setUpApplication(); }
    void init() { support::writeContactFile(longContacts()); }
    void cleanup() {
        faults::heal();
        QVERIFY(support::finishCardTest());
    }

    void unreadableRecordIsMarkedAndRefused() {
        {
            support::StartedCard started;
            faults::failFrom(faults::Call::Read, EIO);
            const QString told = messageOf(started, QStringLiteral("尾记录"));
            QVERIFY(faults::injected() > 0);
            QVERIFY2(told.startsWith(QStringLiteral("无法读出当前记录。")), qPrintable(told));
            QCOMPARE(started.text("标签10"), QStringLiteral("无法读出"));
            QCOMPARE(started.text("标签2"), QString::number(recordCount));
            QCOMPARE(started.text("标签3"), QString::number(recordCount));

            // No editor with blanks to save over it, no question about a record nobody sees.
            QCOMPARE(messageOf(started, QStringLiteral("修改记录")),
                     QStringLiteral("这条记录无法读出，不能修改。"));
            QCOMPARE(messageOf(started, QStringLiteral("删除记录")),
                     QStringLiteral("这条记录无法读出，不能删除。"));

            faults::heal();
            support::chooseFromCardMenu(started.card.widget(), QStringLiteral("首记录"),
                                        [](ModalScript&) {});
            support::chooseFromCardMenu(started.card.widget(), QStringLiteral("尾记录"),
                                        [](ModalScript&) {});
            QCOMPARE(started.values(), fieldsOf(longContact(recordCount)));
        }
        contacts::recordEngine().closeFile();
        QCOMPARE(support::readContactFile(), longContacts());
    }

    void searchThatCannotReadDoesNotSayNotFound() {
        support::StartedCard started;
        const QString name = QString::fromStdString(longContact(recordCount)[0]);
        QString told;
        support::chooseFromCardMenu(
            started.card.widget(), QStringLiteral("查找记录"), [&](ModalScript& script) {
                script.then([&](QWidget* window) {
                    window->findChild<QLineEdit*>(QStringLiteral("编辑框1"))->setText(name);
                    faults::failFrom(faults::Call::Read, EIO);
                    support::clickControl(window, "按钮1");  // answered by the next step
                    QCOMPARE(started.text("标签10"), QString::fromStdString(longContact(1)[0]));
                    faults::heal();
                    support::clickControl(window, "按钮1");
                    support::clickControl(window, "按钮2");
                });
                script.then(answer(&told));
            });
        QVERIFY2(told.startsWith(QStringLiteral("查找记录时出错。")), qPrintable(told));
        QCOMPARE(started.values(), fieldsOf(longContact(recordCount)));
    }

    void duplicateTestThatCannotReadAddsNothing() {
        {
            support::StartedCard started;
            const QString name = QString::fromStdString(longContact(recordCount)[0]);
            QString failed, duplicate;
            support::chooseFromCardMenu(
                started.card.widget(), QStringLiteral("增加记录"), [&](ModalScript& script) {
                    script.then([&](QWidget* editor) {
                        editor->findChild<QLineEdit*>(QStringLiteral("编辑框1"))->setText(name);
                        faults::failFrom(faults::Call::Read, EIO);
                        support::clickControl(editor, "按钮1");
                        faults::heal();
                        support::clickControl(editor, "按钮1");
                        support::clickControl(editor, "按钮2");
                    });
                    script.then(answer(&failed));
                    script.then(answer(&duplicate));
                });
            QVERIFY2(failed.startsWith(QStringLiteral("无法确认是否已有这个人的记录，没有加入。")),
                     qPrintable(failed));
            QCOMPARE(duplicate, QStringLiteral("这个人已经有记录了。"));
        }
        contacts::recordEngine().closeFile();
        QCOMPARE(support::readContactFile(), longContacts());
    }
};

QTEST_MAIN(CardReadFaultsTest)
#include "card_read_faults_test.moc"
