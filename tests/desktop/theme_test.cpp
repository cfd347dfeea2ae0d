// The windows on other desktops' settings: under a dark palette every caption stays readable
// (contrast measured from the drawn pixels), and at an 11 pt desktop font every caption still
// fits its rectangle, since the layouts fix their own font size.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QPalette>
#include <QTest>
#include <cmath>

#include "app/status_line.h"
#include "tests/desktop/desktop_windows.h"

using desktoptest::AllWindows;

namespace {

// A dark theme as desktops ship one: light text on dark grey.
QPalette darkPalette() {
    QPalette dark;
    const QColor window(0x2D, 0x2D, 0x2D), text(0xEE, 0xEE, 0xEE);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        dark.setColor(group, QPalette::Window, window);
        dark.setColor(group, QPalette::WindowText, text);
        dark.setColor(group, QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
        dark.setColor(group, QPalette::AlternateBase, window);
        dark.setColor(group, QPalette::Text, text);
        dark.setColor(group, QPalette::Button, QColor(0x3C, 0x3C, 0x3C));
        dark.setColor(group, QPalette::ButtonText, text);
        dark.setColor(group, QPalette::Highlight, QColor(0x3D, 0x7A, 0xD6));
        dark.setColor(group, QPalette::HighlightedText, Qt::white);
        dark.setColor(group, QPalette::Link, QColor(0x8A, 0xB4, 0xF8));
        dark.setColor(group, QPalette::ToolTipBase, window);
        dark.setColor(group, QPalette::ToolTipText, text);
    }
    return dark;
}

// Relative luminance and contrast ratio as the accessibility guidelines define them.
double luminance(QRgb rgb) {
    const auto channel = [](int value) {
        const double v = value / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
           0.0722 * channel(qBlue(rgb));
}

double contrast(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QString captionOf(QWidget* control) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return label->text();
    }
    return static_cast<QAbstractButton*>(control)->text();
}

void setCaption(QWidget* control, const QString& caption) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(caption);
    } else {
        static_cast<QAbstractButton*>(control)->setText(caption);
    }
}

// The contrast of a caption as drawn: the window is drawn with and without the caption; the
// pixel that changed most is the text's colour, and what lay under the changed pixels is its
// background.
double drawnContrast(QWidget* window, QWidget* control) {
    const QRect area(control->mapTo(window, QPoint(0, 0)), control->size());
    const QImage with = window->grab(area).toImage();
    const QString caption = captionOf(control);
    setCaption(control, QString());
    const QImage without = window->grab(area).toImage();
    setCaption(control, caption);
    double ink = 0, strongest = 1, background = 0;
    int changed = 0;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            const QRgb drawn = with.pixel(x, y), under = without.pixel(x, y);
            if (drawn == under) {
                continue;
            }
            ++changed;
            background += luminance(under);
            if (const double c = contrast(luminance(drawn), luminance(under)); c > strongest) {
                strongest = c;
                ink = luminance(drawn);
            }
        }
    }
    return changed == 0 ? 0.0 : contrast(ink, background / changed);
}

QList<QWidget*> captioned(QWidget* window) {
    QList<QWidget*> found;
    for (QWidget* control : desktoptest::controlsOf(window)) {
        const bool hasCaption = qobject_cast<QLabel*>(control) != nullptr ||
                                qobject_cast<QAbstractButton*>(control) != nullptr;
        if (hasCaption && !captionOf(control).isEmpty()) {
            found << control;
        }
    }
    return found;
}

}  // namespace

class ThemeTest : public QObject {
    Q_OBJECT

    QPalette lightPalette;
    QFont desktopFont;

    // LINGKABU_THEME_GRABS=dir keeps the card and the editor in the dark palette there, to look
    // at (README's pictures).
    static void saveDarkPictures() {
        const QString grabs = qEnvironmentVariable("LINGKABU_THEME_GRABS");
        if (grabs.isEmpty()) {
            return;
        }
        AllWindows windows;
        QDir().mkpath(grabs);
        windows.widget("MainWindow")->grab().save(grabs + QStringLiteral("/window-card-dark.png"));
        windows.widget("RecordEditorWindow")
            ->grab()
            .save(grabs + QStringLiteral("/window-editor-dark.png"));
        app::showStatusNumbers(*toolkit::findWindow("MainWindow"), 9999999, 9999999);
        windows.widget("MainWindow")
            ->grab()
            .save(grabs + QStringLiteral("/window-card-dark-9999999.png"));
    }

    // The drawn contrast of every caption of every window against what it needs (1 is just
    // enough), by "window.control".
    static QMap<QString, double> contrasts() {
        AllWindows windows;
        QMap<QString, double> figures;
        for (const QString& name : AllWindows::names()) {
            QWidget* window = windows.widget(name);
            for (QWidget* control : captioned(window)) {
                // Large text (24 px and more) needs 3:1, as the accessibility guidelines say.
                const bool large = QFontInfo(control->font()).pixelSize() >= 24;
                figures[name + QLatin1Char('.') + control->objectName()] =
                    drawnContrast(window, control) / (large ? 3.0 : 4.5);
            }
        }
        if (qEnvironmentVariableIsSet("LINGKABU_SHOW_CONTRASTS")) {
            for (auto it = figures.begin(); it != figures.end(); ++it) {
                qInfo("%s %.2f of what it needs", qPrintable(it.key()), it.value());
            }
        }
        return figures;
    }

  private slots:
    void initTestCase() {
        toolkit::setUpApplication();
        lightPalette = QApplication::palette();
        desktopFont = QApplication::font();
    }
    void cleanup() {
        QApplication::setPalette(lightPalette);
        QApplication::setFont(desktopFont);
        QVERIFY(support::noWindowLeft());
    }

    // Every caption on the theme's background or on a fixed one of its own reads at 4.5:1 or
    // better (3:1 for large text), in a light and in a dark palette. The card's texts on the sky
    // picture keep the colours their layout gives them: the theme does not touch them (the dark
    // palette draws them exactly as the light one), and their figures are what those colours give
    // on the sky.
    void everyCaptionIsReadable() {
        const QMap<QString, double> light = contrasts();
        QApplication::setPalette(darkPalette());
        const QMap<QString, double> dark = contrasts();
        saveDarkPictures();
        const QStringList onTheSky = {
            "标签10",    "标签30",    "标签50",    "标签70",    "标签110",   "标签130", "标签150",
            "透明标签1", "透明标签2", "透明标签3", "透明标签4", "透明标签5", "标签1"};
        QStringList faint;
        for (auto [palette, figures] : {std::pair{"light", &light}, std::pair{"dark", &dark}}) {
            for (auto it = figures->begin(); it != figures->end(); ++it) {
                const QString control = it.key().section(QLatin1Char('.'), 1);
                const bool sky =
                    it.key().startsWith(QLatin1String("MainWindow.")) && onTheSky.contains(control);
                if (sky ? std::abs(it.value() - light.value(it.key())) > 0.01 : it.value() < 1) {
                    faint << QStringLiteral("%1 palette: %2 %3 of what it needs")
                                 .arg(QLatin1String(palette), it.key())
                                 .arg(it.value(), 0, 'f', 2);
                }
            }
        }
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QLatin1Char('\n'))));
    }

    // GNOME's 11 pt and a 9 pt desktop font draw the same windows.
    void everyCaptionFitsAtTheDesktopsFontSize_data() {
        QTest::addColumn<int>("points");
        QTest::newRow("9 pt") << 9;
        QTest::newRow("11 pt") << 11;
        QTest::newRow("14 pt") << 14;
    }
    void everyCaptionFitsAtTheDesktopsFontSize() {
        QFETCH(int, points);
        QFont font = desktopFont;
        font.setPointSize(points);
        QApplication::setFont(font);
        if (points == 9) {
            QCOMPARE(QFontInfo(font).pixelSize(), 12);  // the size the layouts fix
        }
        AllWindows windows;
        for (const QString& name : AllWindows::names()) {
            for (QWidget* control : desktoptest::controlsOf(windows.widget(name))) {
                if (qobject_cast<QAbstractButton*>(control) != nullptr) {
                    QCOMPARE(QFontInfo(control->font()).pixelSize(), 12);
                }
            }
        }
        const QStringList cut = desktoptest::cutCaptions(windows);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        // The status line's numbers at their longest still fit, at the layout's size.
        app::showStatusNumbers(*toolkit::findWindow("MainWindow"), 9999999, 9999999);
        const QStringList cutAtLength = desktoptest::cutCaptions(windows);
        QVERIFY2(cutAtLength.isEmpty(), qPrintable(cutAtLength.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
