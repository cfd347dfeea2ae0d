// The windows at a desktop scale of 2 (the suite runs with QT_SCALE_FACTOR=2): the fixed layouts
// keep their sizes in layout pixels, are drawn at twice the pixels, the sky comes from its sharp
// picture, and no caption is cut off.
#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

#include "app/status_line.h"
#include "tests/desktop/desktop_windows.h"

using desktoptest::AllWindows;

namespace {

// The client sizes the layouts give (outer size less border and title bar for the dialogs).
QSize layoutSize(const QString& window) {
    static const QMap<QString, QSize> sizes = {
        {"MainWindow", {408, 240}},        {"RecordEditorWindow", {308, 225}},
        {"SearchWindow", {376, 60}},       {"HelpWindow", {348, 226}},
        {"AboutWindow", {376, 136}},       {"SyncSetupWindow", {440, 340}},
        {"SyncConflictWindow", {600, 310}}};
    return sizes.value(window);
}

}  // namespace

class HiDpiTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        toolkit::setUpApplication();
        QVERIFY2(qgetenv("QT_SCALE_FACTOR") == "2", "the suite runs at QT_SCALE_FACTOR=2");
    }
    void cleanup() { QVERIFY(support::noWindowLeft()); }

    // Each window keeps its layout size and is drawn with two device pixels per layout pixel.
    // LINGKABU_HIDPI_GRABS=dir keeps the pictures there, to look at.
    void everyWindowKeepsItsLayoutAtTwiceThePixels() {
        AllWindows windows;
        const QString grabs = qEnvironmentVariable("LINGKABU_HIDPI_GRABS");
        for (const QString& name : AllWindows::names()) {
            QWidget* window = windows.widget(name);
            QCOMPARE(window->devicePixelRatioF(), 2.0);
            QCOMPARE(window->size(), layoutSize(name));
            const QPixmap grab = window->grab();
            QCOMPARE(grab.devicePixelRatio(), 2.0);
            QCOMPARE(grab.size(), layoutSize(name) * 2);
            if (!grabs.isEmpty()) {
                QDir().mkpath(grabs);
                grab.save(grabs + QLatin1Char('/') + name + QStringLiteral("@2x.png"));
            }
        }
    }

    // The card's sky is painted from the picture made for twice the pixels, not an enlarged one:
    // the bottom strip, where no control lies, shows that picture's own pixels.
    void theSkyIsDrawnFromItsSharpPicture() {
        AllWindows windows;
        const QImage drawn = windows.widget("MainWindow")->grab().toImage();
        const QImage sharp(QStringLiteral(":/pictures/sky@2x.jpg"));
        QVERIFY(!sharp.isNull());
        int differing = 0;
        for (int y = 452; y < 480; y += 3) {
            for (int x = 0; x < 816; x += 7) {
                differing += drawn.pixelColor(x, y) != sharp.pixelColor(x, y);
            }
        }
        QCOMPARE(differing, 0);
    }

    // No one-line caption is cut off at this scale, the status line's longest numbers included.
    void noCaptionIsCutOff() {
        AllWindows windows;
        const QStringList cut = desktoptest::cutCaptions(windows);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        app::showStatusNumbers(*toolkit::findWindow("MainWindow"), 9999999, 9999999);
        const QStringList cutAtLength = desktoptest::cutCaptions(windows);
        QVERIFY2(cutAtLength.isEmpty(), qPrintable(cutAtLength.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(HiDpiTest)
#include "hidpi_test.moc"
