// What a window manager is told of the program's windows: each dialog and message box belongs
// to its window (the dialogs to the card, a message box to the open dialog, else the card) and
// stands over it, carries a close button only, and a message box has room for its title.
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QWindow>
#include <memory>
#include <tuple>

#include "app/main_window.h"
#include "tests/support/card_fixture.h"
#include "tests/support/contact_fixture.h"
#include "tests/support/modal_script.h"
#include "tests/windows/opened_window.h"

namespace {

struct Seen {
    QPointer<QWidget> window;
    QWidget* parent = nullptr;  // not to be followed: it may be gone
    QString parentName;
    QRect geometry;
    QPoint framePosition;
    Qt::WindowFlags flags;
    QString title;  // as the window system gets it
};

Seen see(QWidget* window) {
    QWidget* parent = window->parentWidget();
    return {window,
            parent,
            parent != nullptr ? parent->objectName() : QString(),
            window->geometry(),
            window->pos(),
            window->windowFlags(),
            window->windowHandle() != nullptr ? window->windowHandle()->title() : QString()};
}

QString flagProblems(const QString& what, Qt::WindowFlags flags) {
    QStringList wrong;
    if (!flags.testFlag(Qt::WindowCloseButtonHint)) {
        wrong << "no close button";
    }
    for (auto [flag, name] : {std::pair{Qt::WindowMinimizeButtonHint, "minimize"},
                              std::pair{Qt::WindowMaximizeButtonHint, "maximize"}}) {
        if (flags.testFlag(flag) || !flags.testFlag(Qt::CustomizeWindowHint)) {
            wrong << QString::fromLatin1(name) + " button";
        }
    }
    return wrong.isEmpty() ? QString() : what + ": " + wrong.join(", ");
}

bool centredOver(const QRect& inner, const QRect& outer) {
    const QPoint offset = inner.center() - outer.center();
    return std::abs(offset.x()) <= 1 && std::abs(offset.y()) <= 1;
}

}  // namespace

class WindowManagerTest : public QObject {
    Q_OBJECT

    support::CardOnScreen onScreen;
    QWidget* card() { return onScreen.card(); }

  private slots:
    void initTestCase() { toolkit::setUpApplication(); }
    void init() { QVERIFY(onScreen.start()); }
    void cleanup() { QVERIFY(onScreen.finish()); }

    // Task bars and window switchers name the borderless card by its title.
    void theCardBearsTheProgramsName() {
        QCOMPARE(card()->windowHandle()->title(), QStringLiteral("翎卡簿"));
    }

    // Each dialog is transient for the card, at its top-left (the search window just below it),
    // with a close button only, and bears its own title, with nothing added.
    void everyDialogBelongsToTheCard_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QPoint>("at");
        const QPoint cardCorner(50, 50);
        const QPoint belowCard(50, 50 + 240);
        for (auto [item, title, at] : {std::tuple{"增加记录", "加入记录", cardCorner},
                                       {"修改记录", "修改记录", cardCorner},
                                       {"查找记录", "记录查找", belowCard},
                                       {"帮助", "帮助", cardCorner},
                                       {"关于", "关于", cardCorner}}) {
            QTest::newRow(item) << QString::fromUtf8(item) << QString::fromUtf8(title) << at;
        }
    }
    void everyDialogBelongsToTheCard() {
        QFETCH(QString, item);
        QFETCH(QString, title);
        QFETCH(QPoint, at);
        Seen dialog;
        support::openFromCardMenu(card(), item, [&](QWidget* window) {
            dialog = see(window);
            window->close();
        });
        QCOMPARE(dialog.parent, card());
        QCOMPARE(dialog.framePosition, at);
        QCOMPARE(dialog.title, title);
        const QString wrong = flagProblems(item, dialog.flags);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // A message box takes the open dialog as its parent, else the card, and stands centred over
    // it; it is wide enough for a title bar with "翎卡簿" and its close button.
    void aMessageBelongsToTheWindowItCameFrom() {
        Seen overCard;
        support::chooseFromCardMenu(card(), QStringLiteral("上一记录"), [&](auto& script) {
            script.then([&](QWidget* box) {
                overCard = see(box);
                support::pressMessageButton(box, QStringLiteral("确定"));
            });
        });
        QCOMPARE(overCard.parent, card());
        QVERIFY(centredOver(overCard.geometry, card()->geometry()));

        Seen overSearch;
        QRect search;
        support::chooseFromCardMenu(card(), QStringLiteral("查找记录"), [&](auto& script) {
            script.then([&](QWidget* window) {
                search = window->geometry();
                QTest::keyClick(window, Qt::Key_Return);  // nothing typed: asks for a name
            });
            script.then([&](QWidget* box) {
                overSearch = see(box);
                support::pressMessageButton(box, QStringLiteral("确定"));
                QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
            });
        });
        QCOMPARE(overSearch.parentName, QStringLiteral("SearchWindow"));
        QVERIFY2(centredOver(overSearch.geometry, search),
                 qPrintable(QStringLiteral("box %1,%2 %3x%4")
                                .arg(overSearch.geometry.x())
                                .arg(overSearch.geometry.y())
                                .arg(overSearch.geometry.width())
                                .arg(overSearch.geometry.height())));
        const QString wrong = flagProblems("message box", overSearch.flags);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QCOMPARE(overSearch.title, QStringLiteral("翎卡簿"));
        QVERIFY2(overSearch.geometry.width() >= 220,
                 qPrintable(QString::number(overSearch.geometry.width())));
    }
};

QTEST_MAIN(WindowManagerTest)
#include "window_manager_test.moc"
