// The about and help windows, opened from the card's context menu as the user opens them.
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QUrl>

#include "contacts/record_engine.h"
#include "dialogs/help_window.h"
#include "tests/support/browser_stub.h"
#include "tests/support/card_fixture.h"
#include "tests/support/contact_fixture.h"
#include "tests/support/modal_script.h"
#include "toolkit/toolkit.h"

namespace {

// The about window's link must lead to forumAddress; the help text names both addresses, this one
// first.
const QString forumAddress = QStringLiteral("http://bbs.hechuan.example/");
const QString otherAddress = QStringLiteral("http://www.hechuan.example/bbs/");

// A press as the window system delivers it: to whichever control lies topmost at that point.
void pressAt(QWidget* window, QPoint at, Qt::MouseButton button) {
    // Sent to the QWindow, not to a widget, so Qt itself finds the receiver and applies modality.
    // Only the press is sent: the button stays down until a release follows.
    QTest::mousePress(window->windowHandle(), button, {}, at);
}

// The centre in the window's coordinates, as pressAt takes them. The window must hold a control of
// that object name, at whatever depth.
QPoint centreOf(QWidget* window, const char* control) {
    auto* widget = window->findChild<QWidget*>(QString::fromUtf8(control));
    return widget->mapTo(window, widget->rect().center());
}

QPlainTextEdit* helpBox(QWidget* help) {
    return help->findChild<QPlainTextEdit*>(QStringLiteral("编辑框1"));
}

}  // namespace

// Each test runs on a fresh card over a file of one contact, and drives a window inside the step
// given to openFromMenu. Where a step copies values out to be compared later, the reason is that a
// failed QCOMPARE or QVERIFY returns from the function it stands in: inside the step it would skip
// the line that closes the modal window.
class AboutHelpTest : public QObject {
    Q_OBJECT

    std::unique_ptr<support::StartedCard> started;

    QWidget* cardWidget() { return started->card.widget(); }

    // Opens the menu with a right press on the card and chooses the item; `inWindow` then runs
    // on the window the item opens and must close it. Returns once the opener has returned.
    void openFromMenu(const QString& item, const support::ModalScript::Step& inWindow) {
        support::openFromCardMenu(cardWidget(), item, inWindow);
    }

    // The window is modal: a right press on the card behind it opens no menu.
    void checkCardTakesNoInput(QWidget* window) {
        // Meant to be called from a step while the window is open. A check that fails returns from
        // this function only, so the caller still goes on to close the window.
        QCOMPARE(QApplication::activeModalWidget(), window);
        pressAt(cardWidget(), centreOf(cardWidget(), "透明标签6"), Qt::RightButton);
        // Gives a menu time to appear; without the wait the next check could pass before a wrongly
        // accepted press had shown its effect.
        QTest::qWait(20);
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
        QVERIFY(window->isVisible());
    }

    // The help text the box shows, one entry per line.
    static QStringList shownLines(QWidget* help) {
        // The box joins its lines with a bare \n, though helpText() uses \r\n, so the split
        // differs from the one in the test of the raw text. Blank lines stay in the list as empty
        // entries, which keeps the indexes fixed.
        return helpBox(help)->toPlainText().split(QLatin1Char('\n'));
    }

  private slots:
    void initTestCase() { toolkit::setUpApplication(); }
    void init() {
        // The file comes before the card that is started on it. The wait for exposure matters
        // because the tests send presses through the window handle, which needs a window really on
        // screen.
        support::writeContactFile({support::contactNamed("张三")});
        started = std::make_unique<support::StartedCard>();
        QVERIFY(QTest::qWaitForWindowExposed(cardWidget()));
    }
    void cleanup() {
        // The card is gone before finishCardTest() runs, and a false answer from that fails the
        // test just ended.
        started.reset();
        QVERIFY(support::finishCardTest());
    }

    void helpTextIsSevenLinesJoinedByCrLf() {
        const QString text = QString::fromStdString(dialogs::helpText());
        // A break after the last line would give the split below an eighth, empty entry.
        QVERIFY(!text.endsWith(QLatin1Char('\n')));
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 7);
        for (const QString& line : lines) {
            // A lone \r or \n is not a separator for the split above, so it would survive inside a
            // line and be found here.
            QVERIFY2(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')),
                     qPrintable(line));
        }
    }

    void helpWindowShowsTheSevenParts() {
        QStringList lines;
        openFromMenu(QStringLiteral("帮助"), [&](QWidget* help) {
            QCOMPARE(help->windowTitle(), QStringLiteral("帮助"));
            lines = shownLines(help);
            support::clickControl(help, "按钮1");
        });
        QCOMPARE(lines.size(), 7);
        // The leading blanks are part of the text, so the counts of 22, 30 and 28 on the heading
        // and the two closing lines are checked exactly.
        QCOMPARE(lines[0], QString(22, QLatin1Char(' ')) + QStringLiteral("翎卡簿 V1.01"));
        QCOMPARE(lines[1], QString());
        QCOMPARE(lines[4], QString());
        QCOMPARE(lines[5], QString(30, QLatin1Char(' ')) + QStringLiteral("禾川"));
        QCOMPARE(lines[6], QString(28, QLatin1Char(' ')) + QStringLiteral("2004.1.13"));

        const QString indent(4, QLatin1Char(' '));
        QVERIFY(lines[2].startsWith(indent + QStringLiteral("翎卡簿 V1.01是")));
        // Drops the four blanks just checked and cuts at the full-width commas, giving clauses 0
        // to 6. Clauses 1 to 4 and 6 are compared word for word; 0 and 5 only by their beginning
        // or end and by words they must contain, so the rest of their wording may change. Clause 6
        // keeps its full stop and the bracketed remark, since no comma parts them.
        const QStringList clauses = lines[2].mid(4).split(QStringLiteral("，"));
        QCOMPARE(clauses.size(), 7);
        for (const QString& clause : {clauses[0], clauses[5]}) {
            QVERIFY2(clause.contains(QLatin1String("C++")) && clause.contains(QLatin1String("Qt")),
                     qPrintable(clause));
        }
        QVERIFY(clauses[0].endsWith(QStringLiteral("小程序")));
        QCOMPARE(
            clauses.mid(1, 4),
            QStringList({"这是一个简单的关于数据库操作的例子", "可以满足大部分人的对电子名片的记录",
                         "它主要的操作也都在右键菜单上", "源程序可以提供给大家"}));
        QVERIFY(clauses[5].startsWith(QStringLiteral("推荐给")));
        QVERIFY(clauses[5].contains(QStringLiteral("数据库")));
        QVERIFY(clauses[5].endsWith(QStringLiteral("初学者")));
        QCOMPARE(clauses[6],
                 QStringLiteral("有兴趣的朋友也可以尽量的完善它。（源程序请到本站内下载）"));

        QCOMPARE(lines[3], indent +
                               QStringLiteral("禾川信息网论坛开了，欢迎你到那里做客，地址为：") +
                               forumAddress + QStringLiteral("  或者  ") + otherAddress +
                               QStringLiteral("  都可以访问。"));
    }

    void helpTextIsWhollyVisibleWithoutScrolling() {
        int visibleHeight = 0;
        int textBottom = 0;
        openFromMenu(QStringLiteral("帮助"), [&](QWidget* help) {
            QPlainTextEdit* box = helpBox(help);
            QTextCursor end(box->document());
            end.movePosition(QTextCursor::End);
            // Both heights are read while the window is open, and in the viewport's coordinates:
            // cursorRect() gives the place of the text's end relative to the visible area.
            visibleHeight = box->viewport()->height();
            textBottom = box->cursorRect(end).bottom();
            support::clickControl(help, "按钮1");
        });
        // Strictly less, because rows count from 0: in a viewport 200 high, a bottom of 199 is the
        // last visible row and 200 is already cut off.
        QVERIFY2(
            textBottom < visibleHeight,
            qPrintable(QStringLiteral("text ends at %1 of %2").arg(textBottom).arg(visibleHeight)));
    }

    void theHelpTextCannotBeChanged() {
        QString before;
        QString after;
        bool readOnly = false;
        openFromMenu(QStringLiteral("帮助"), [&](QWidget* help) {
            QPlainTextEdit* box = helpBox(help);
            readOnly = box->isReadOnly();
            before = box->toPlainText();
            box->setFocus();
            // With the whole text selected, an accepted key would show at once: the first letter
            // typed would replace everything. The test thus checks the behaviour as well as the
            // read-only flag.
            box->selectAll();
            QTest::keyClicks(box, QStringLiteral("abc"));
            QTest::keyClick(box, Qt::Key_Delete);
            QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
            after = box->toPlainText();
            support::clickControl(help, "按钮1");
        });
        QVERIFY(readOnly);
        QCOMPARE(after, before);
    }

    void aSecondOpeningShowsTheTextOnce() {
        QStringList first;
        QStringList second;
        // Makes a step that writes into the given list; the list must live until openFromMenu has
        // returned.
        const auto readAndClose = [](QStringList* lines) {
            return [lines](QWidget* help) {
                *lines = shownLines(help);
                support::clickControl(help, "按钮1");
            };
        };
        openFromMenu(QStringLiteral("帮助"), readAndClose(&first));
        openFromMenu(QStringLiteral("帮助"), readAndClose(&second));
        // Without this size check, two equally empty readings would pass the comparison below.
        // Text appended to what an earlier opening left would make the second list differ from the
        // first.
        QCOMPARE(first.size(), 7);
        QCOMPARE(second, first);
    }

    void eitherWindowKeepsTheCardFromInput_data() {
        QTest::addColumn<QString>("item");
        QTest::newRow("帮助") << QStringLiteral("帮助");
        QTest::newRow("关于") << QStringLiteral("关于");
    }
    void eitherWindowKeepsTheCardFromInput() {
        QFETCH(QString, item);
        // The close stands outside the checks, so the window also goes away when one of them
        // fails.
        openFromMenu(item, [this](QWidget* window) {
            checkCardTakesNoInput(window);
            window->close();
        });
    }

    void escapeAndTheCloseButtonCloseEitherWindow_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("escape");
        QTest::newRow("帮助, Escape") << QStringLiteral("帮助") << true;
        QTest::newRow("帮助, close button") << QStringLiteral("帮助") << false;
        QTest::newRow("关于, Escape") << QStringLiteral("关于") << true;
        QTest::newRow("关于, close button") << QStringLiteral("关于") << false;
    }
    void escapeAndTheCloseButtonCloseEitherWindow() {
        QFETCH(QString, item);
        QFETCH(bool, escape);
        // The window may be destroyed on closing or merely hidden. QPointer turns null in the
        // first case, so the check after the menu returns accepts both without touching a deleted
        // widget.
        QPointer<QWidget> opened;
        openFromMenu(item, [&](QWidget* window) {
            opened = window;
            if (escape) {
                QTest::keyClick(window, Qt::Key_Escape);
            } else {
                window->close();  // what the title bar's close button asks for
            }
        });
        QVERIFY(opened.isNull() || !opened->isVisible());
    }

    void aLeftPressOutsideTheLinkClosesAboutWindow_data() {
        // Points in the window's own coordinates, named by what lies there. If the layout changes,
        // they must still miss the link, or the press would no longer test the window itself.
        QTest::addColumn<QPoint>("at");
        QTest::newRow("product name") << QPoint(60, 30);
        QTest::newRow("version") << QPoint(280, 50);
        QTest::newRow("empty area above the link") << QPoint(200, 80);
        QTest::newRow("beside the link") << QPoint(30, 110);
        QTest::newRow("bottom right corner") << QPoint(370, 130);
    }
    void aLeftPressOutsideTheLinkClosesAboutWindow() {
        QFETCH(QPoint, at);
        // In place before the window opens, so that an address opened by the press is listed in
        // browser.opened, which must stay empty.
        support::BrowserStub browser;
        QPointer<QWidget> opened;
        openFromMenu(QStringLiteral("关于"), [&](QWidget* about) {
            opened = about;
            // The step has no close of its own: the press alone has to end the window.
            pressAt(about, at, Qt::LeftButton);
        });
        QVERIFY(opened.isNull() || !opened->isVisible());
        QVERIFY(browser.opened.isEmpty());
    }

    void theLinkOpensTheForumAndLeavesAboutWindowOpen() {
        support::BrowserStub browser;
        bool linkOnTop = false;
        bool openAfterPress = false;
        bool openAfterClick = false;
        bool openAfterKeys = false;
        QStringList openedByClick;
        openFromMenu(QStringLiteral("关于"), [&](QWidget* about) {
            // The link lies topmost at its place; the menu's right press is still held down, so
            // the click goes to the link itself.
            auto* link = about->findChild<QWidget*>(QStringLiteral("超级链接框1"));
            // childAt() answers the topmost child at that point, so a label or panel laid over the
            // link makes this false even though the link exists.
            linkOnTop = about->childAt(centreOf(about, "超级链接框1")) == link;
            pressAt(about, centreOf(about, "超级链接框1"), Qt::LeftButton);
            openAfterPress = about->isVisible();
            QTest::mouseClick(link, Qt::LeftButton);
            openAfterClick = about->isVisible();
            // Copied before the keys are sent, so the click is judged alone: the press through the
            // window and the click on the link must together open the forum once.
            openedByClick = browser.opened;
            link->setFocus();
            QTest::keyClick(link, Qt::Key_Return);
            QTest::keyClick(link, Qt::Key_Space);
            openAfterKeys = about->isVisible();
            // The link leaves the window open, so the step ends it with a left press on the empty
            // area, the same point the test of presses outside the link uses.
            pressAt(about, QPoint(200, 80), Qt::LeftButton);
        });
        QVERIFY(linkOnTop);
        QVERIFY(openAfterPress);
        QVERIFY(openAfterClick);
        QCOMPARE(openedByClick, QStringList({forumAddress}));
        QVERIFY(openAfterKeys);
        // One entry from the click, one from Return and one from Space.
        QCOMPARE(browser.opened, QStringList({forumAddress, forumAddress, forumAddress}));
    }

    void aRightPressDoesNothingInAboutWindow() {
        bool stillOpen = false;
        openFromMenu(QStringLiteral("关于"), [&](QWidget* about) {
            for (const QPoint at : {QPoint(60, 30), QPoint(280, 50), QPoint(200, 80),
                                    centreOf(about, "超级链接框1")}) {
                pressAt(about, at, Qt::RightButton);
                // pressAt leaves the button down; the release completes the click, so a menu that
                // opens on release is caught too, and the next point starts with a new press.
                QTest::mouseRelease(about->windowHandle(), Qt::RightButton, {}, at);
            }
            QTest::qWait(20);
            // Both conditions are read before the left press below, which closes the window.
            stillOpen = about->isVisible() && QApplication::activePopupWidget() == nullptr;
            pressAt(about, QPoint(200, 80), Qt::LeftButton);
        });
        QVERIFY(stillOpen);
    }

    void aboutWindowShowsItsTexts() {
        QStringList texts;
        openFromMenu(QStringLiteral("关于"), [&](QWidget* about) {
            // The list grows in a fixed order: the title, the three labels' texts, then the link's
            // target. One comparison at the end covers them, and a failure names the first index
            // that differs.
            texts << about->windowTitle();
            for (const char* name : {"标签1", "标签2", "超级链接框1"}) {
                texts << about->findChild<QLabel*>(QString::fromUtf8(name))->text();
            }
            // The address the link holds, apart from the text it shows; whether a click really
            // opens it is checked in the link's own test.
            texts << about->findChild<QLabel*>(QStringLiteral("超级链接框1"))
                         ->property("target")
                         .toString();
            pressAt(about, QPoint(200, 80), Qt::LeftButton);
        });
        QCOMPARE(texts, QStringList({"关于", "翎卡簿", "V1.01", "欢迎来到禾川工作室查看更多资料。",
                                     forumAddress}));
    }
};

QTEST_MAIN(AboutHelpTest)
#include "about_help_test.moc"
