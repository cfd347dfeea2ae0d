// Where the windows open with two monitors (two_screens.json): the primary on the right, the
// side one lower on its left, so that the virtual desktop's corner lies on neither. (The
// offscreen platform orders its screens by name and takes the first for the primary.) The card
// comes up on the primary; wherever it goes, the windows follow it and stay on its monitor.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <memory>

#include "tests/support/card_fixture.h"
#include "tests/support/contact_fixture.h"
#include "tests/windows/opened_window.h"

namespace {

QRect areaOf(const char* name) {
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == QLatin1String(name)) {
            return screen->availableGeometry();
        }
    }
    return {};
}

}  // namespace

class ScreensTest : public QObject {
    Q_OBJECT

    support::CardOnScreen onScreen;
    QWidget* card() { return onScreen.card(); }

  private slots:
    void initTestCase() {
        toolkit::setUpApplication();
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QCOMPARE(QGuiApplication::primaryScreen()->name(), QStringLiteral("primary"));
    }
    void init() { QVERIFY(onScreen.start()); }
    void cleanup() { QVERIFY(onScreen.finish()); }

    void theCardComesUpOnThePrimaryScreen() {
        QCOMPARE(card()->pos(), areaOf("primary").topLeft() + QPoint(50, 50));
    }

    // The card is 408 × 240.
    void windowsStayOnTheCardsScreen_data() {
        QTest::addColumn<QPoint>("cardAt");
        QTest::addColumn<QString>("screen");
        QTest::newRow("not moved") << QPoint(1330, 50) << "primary";
        // Mostly on the side monitor, reaching onto the primary: nothing may open across.
        QTest::newRow("across the seam, mostly side") << QPoint(1000, 400) << "side";
        QTest::newRow("across the seam, mostly primary") << QPoint(1100, 200) << "primary";
        QTest::newRow("bottom of the side one") << QPoint(200, 1000) << "side";
    }
    void windowsStayOnTheCardsScreen() {
        QFETCH(QPoint, cardAt);
        QFETCH(QString, screen);
        const QRect area = areaOf(qPrintable(screen));
        support::moveCard(card(), cardAt);

        for (const char* item : support::windowsOverCard) {
            const support::Opened opened = support::openedFromCard(card(), item);
            const QString wrong = support::misplacement(cardAt, opened, area);
            QVERIFY2(wrong.isEmpty(), qPrintable(QString::fromUtf8(item) + ": " + wrong));
        }
        const support::Opened box = support::boundaryMessage(card());
        QVERIFY2(area.contains(box.frame), "message box off the card's screen");
        const support::Opened search = support::openedFromCard(card(), QStringLiteral("查找记录"));
        QVERIFY2(area.contains(search.frame), "search window off the card's screen");
    }
};

QTEST_MAIN(ScreensTest)
#include "screens_test.moc"
