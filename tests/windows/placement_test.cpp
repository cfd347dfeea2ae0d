// Where the windows open on one screen: over the card wherever it was moved, the search window
// beside it, and every one whole on the screen however far the card reaches past its edges.
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <memory>

#include "tests/support/card_fixture.h"
#include "tests/support/contact_fixture.h"
#include "tests/windows/opened_window.h"
#include "toolkit/placement.h"

namespace {

QRect screenArea() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

}  // namespace

class PlacementTest : public QObject {
    Q_OBJECT

    support::CardOnScreen onScreen;
    QWidget* card() { return onScreen.card(); }

  private slots:
    void initTestCase() {
        toolkit::setUpApplication();
        QCOMPARE(screenArea(), QRect(0, 0, 800, 800));  // the rows below are drawn for it
    }
    void init() { QVERIFY(onScreen.start()); }
    void cleanup() { QVERIFY(onScreen.finish()); }

    // The card is 408 × 240; the search window 376 × 60 before its frame.
    void windowsOpenWhereTheCardIs_data() {
        QTest::addColumn<QPoint>("cardAt");
        QTest::addColumn<QString>("searchSide");
        QTest::newRow("not moved") << QPoint(50, 50) << "below";
        QTest::newRow("moved") << QPoint(200, 150) << "below";
        QTest::newRow("past the right edge") << QPoint(600, 100) << "below";
        QTest::newRow("near the bottom") << QPoint(0, 520) << "right";
        QTest::newRow("past the bottom right") << QPoint(500, 680) << "over";
        QTest::newRow("past the top left") << QPoint(-100, -50) << "below";
    }
    void windowsOpenWhereTheCardIs() {
        QFETCH(QPoint, cardAt);
        QFETCH(QString, searchSide);
        support::moveCard(card(), cardAt);
        const QRect cardFrame = card()->frameGeometry();

        for (const char* item : support::windowsOverCard) {
            const support::Opened opened = support::openedFromCard(card(), item);
            const QString wrong = support::misplacement(cardAt, opened, screenArea());
            QVERIFY2(wrong.isEmpty(), qPrintable(QString::fromUtf8(item) + ": " + wrong));
        }

        const support::Opened box = support::boundaryMessage(card());
        const QPoint centred =
            cardFrame.center() - QPoint(box.frame.width() / 2, box.frame.height() / 2);
        const QString boxWrong = support::misplacement(centred, box, screenArea());
        QVERIFY2(boxWrong.isEmpty(), qPrintable("message box: " + boxWrong));

        const support::Opened search = support::openedFromCard(card(), QStringLiteral("查找记录"));
        const QPoint wanted = searchSide == "below"   ? QPoint(cardAt.x(), cardFrame.bottom() + 1)
                              : searchSide == "right" ? QPoint(cardFrame.right() + 1, cardAt.y())
                                                      : cardAt;
        const QString searchWrong = support::misplacement(wanted, search, screenArea());
        QVERIFY2(searchWrong.isEmpty(), qPrintable("search window: " + searchWrong));
        // Beside the card means clear of it: the found name and the status line stay in sight.
        if (searchSide != "over") {
            QVERIFY(!search.frame.intersects(cardFrame));
        }
    }

    // The edges of "room": a frame that fits exactly goes there, one pixel more does not.
    // On a screen of 800 × 600.
    void besideTheCardAtTheEdges_data() {
        QTest::addColumn<QRect>("cardFrame");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QPoint>("expected");  // (-1,-1): nowhere beside it
        QTest::newRow("exactly room below")
            << QRect(10, 20, 400, 480) << QSize(300, 100) << QPoint(10, 500);
        QTest::newRow("a pixel short below, room right")
            << QRect(10, 20, 400, 481) << QSize(300, 100) << QPoint(410, 20);
        QTest::newRow("exactly room right")
            << QRect(100, 550, 400, 50) << QSize(300, 50) << QPoint(500, 550);
        QTest::newRow("no room either side")
            << QRect(101, 550, 400, 50) << QSize(300, 100) << QPoint(-1, -1);
        QTest::newRow("below, pulled in from the right edge")
            << QRect(600, 0, 400, 300) << QSize(300, 100) << QPoint(500, 300);
        QTest::newRow("right, pulled up from the bottom edge")
            << QRect(0, 550, 400, 250) << QSize(300, 100) << QPoint(400, 500);
        QTest::newRow("wider than the screen")
            << QRect(0, 0, 400, 200) << QSize(900, 100) << QPoint(-1, -1);
    }
    void besideTheCardAtTheEdges() {
        QFETCH(QRect, cardFrame);
        QFETCH(QSize, frame);
        QFETCH(QPoint, expected);
        const std::optional<QPoint> beside =
            toolkit::positionBesideCard(cardFrame, frame, QRect(0, 0, 800, 600));
        QCOMPARE(beside.value_or(QPoint(-1, -1)), expected);
    }
};

QTEST_MAIN(PlacementTest)
#include "placement_test.moc"
