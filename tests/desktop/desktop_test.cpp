// The program on a fresh desktop: its faces resolve to installed CJK faces, and a screen reader
// finds a name on every control and the current values on the card.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include "app/status_line.h"
#include "tests/desktop/desktop_windows.h"

using desktoptest::AllWindows;

namespace {

// Characters of every window's captions, the help text's and the card's.
const QString chineseSample = QStringLiteral(
    "翎卡簿当前第条总计姓名职务工作单位家庭地址号码联系电话"
    "电子邮件查找开始取消确定帮助关于禾川欢迎");

QString accessibleText(QObject* object, QAccessible::Text kind) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface == nullptr ? QStringLiteral("<no interface>") : iface->text(kind);
}

QString missingGlyphs(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    QString missing;
    for (const QChar ch : text) {
        if (!metrics.inFont(ch)) {
            missing += ch;
        }
    }
    return missing;
}

bool isSongFace(const QString& family) {
    for (const char* word : {"Serif CJK", "Ming", "Song", "Sung"}) {
        if (family.contains(QLatin1String(word), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

// The name a screen reader gives the edit boxes: their caption beside them.
QString boxCaption(const QString& window, const QString& box) {
    static const QMap<QString, QString> editor = {{"编辑框1", "姓名"},     {"编辑框2", "职务"},
                                                  {"编辑框3", "工作单位"}, {"编辑框4", "地址"},
                                                  {"编辑框5", "QQ号码"},   {"编辑框6", "联系电话"},
                                                  {"编辑框7", "电子邮箱"}};
    if (window == QLatin1String("RecordEditorWindow")) {
        return editor.value(box);
    }
    if (window == QLatin1String("SearchWindow")) {
        return QStringLiteral("查找姓名");
    }
    static const QMap<QString, QString> setup = {
        {"编辑框1", "服务器地址"}, {"编辑框2", "用户名"}, {"编辑框3", "密码"}};
    if (window == QLatin1String("SyncSetupWindow")) {
        return setup.value(box);
    }
    if (window == QLatin1String("MainWindow")) {
        return QStringLiteral("查找");  // the card's find line
    }
    return QStringLiteral("帮助");  // the help text's box carries its window's title
}

// Which columns of `drawn` are somewhere less than half as bright as `blank`, from the first such
// column to the last: where a dark caption put the cores of its strokes, without their soft edges,
// on any background.
QList<bool> inkColumns(const QImage& drawn, const QImage& blank) {
    QList<bool> columns;
    for (int x = 0; x < drawn.width(); ++x) {
        bool ink = false;
        for (int y = 0; y < drawn.height() && !ink; ++y) {
            ink = qGray(drawn.pixel(x, y)) * 2 < qGray(blank.pixel(x, y));
        }
        columns << ink;
    }
    while (!columns.isEmpty() && !columns.last()) {
        columns.removeLast();
    }
    while (!columns.isEmpty() && !columns.first()) {
        columns.removeFirst();
    }
    return columns;
}

// The ink columns of `text` drawn whole in `font`, condensed by `scale`, on a wide picture.
QList<bool> wholeTextInk(const QString& text, const QFont& font, qreal scale) {
    QImage blank(400, 40, QImage::Format_RGB32);
    blank.fill(Qt::white);
    QImage drawn = blank;
    QPainter painter(&drawn);
    painter.setFont(font);
    painter.translate(10, 0);
    painter.scale(scale, 1.0);
    painter.drawText(QPointF(0, 30), text);
    painter.end();
    return inkColumns(drawn, blank);
}

QString picture(const QList<bool>& columns) {
    QString shown;
    for (bool ink : columns) {
        shown += ink ? QLatin1Char('#') : QLatin1Char('.');
    }
    return shown;
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { toolkit::setUpApplication(); }
    void cleanup() { QVERIFY(support::noWindowLeft()); }

    // "宋体" of the layouts comes out in an installed Song (Ming) face with Chinese glyphs.
    void theSongFaceResolvesToAnInstalledCjkFace() {
        const QFont song(QStringLiteral("宋体"));
        const QString family = QFontInfo(song).family();
        QVERIFY2(isSongFace(family), qPrintable(family));
        QVERIFY(QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese));
        QCOMPARE(missingGlyphs(song, chineseSample), QString());
    }

    // The default face, used by every control without a face of its own, has the glyphs itself:
    // no box glyphs and no mixed-in fallback face.
    void theDefaultFaceHasTheChineseGlyphs() {
        const QFont font = QApplication::font();
        const QString family = QFontInfo(font).family();
        QVERIFY2(QFontDatabase::writingSystems(family).contains(QFontDatabase::SimplifiedChinese),
                 qPrintable(family));
        QCOMPARE(missingGlyphs(font, chineseSample + QStringLiteral("QQV1.01X")), QString());
    }

    // The card's faces as drawn: the name and the "X" in the Song face, the rest in the default.
    void theCardsLabelsUseTheirFaces() {
        AllWindows windows;
        QWidget* card = windows.widget("MainWindow");
        for (const char* name : {"标签10", "标签1"}) {
            auto* label = card->findChild<QLabel*>(QString::fromUtf8(name));
            const QString family = QFontInfo(label->font()).family();
            QVERIFY2(isSongFace(family), qPrintable(QString::fromUtf8(name) + ": " + family));
            QCOMPARE(missingGlyphs(label->font(), label->text()), QString());
        }
    }

    // Every control of every window has a name a screen reader can say, taken from its caption:
    // a button or caption label by its text, an edit box by the caption beside it.
    void everyControlHasANameFromItsCaption() {
        AllWindows windows;
        // The card's values and numbers, whose name is their current text (next test), and the
        // setup window's last sync and outcome, named by their captions.
        const QMap<QString, QStringList> values = {
            {"MainWindow",
             {"标签10", "标签30", "标签50", "标签70", "标签110", "标签130", "标签150", "标签2",
              "标签3"}},
            {"SyncSetupWindow", {"标签8", "标签10"}}};
        QStringList wrong;
        for (const QString& windowName : AllWindows::names()) {
            QWidget* window = windows.widget(windowName);
            if (accessibleText(window, QAccessible::Name).isEmpty()) {
                wrong << windowName + ": the window has no name";
            }
            for (QWidget* control : desktoptest::controlsOf(window)) {
                const QString name = accessibleText(control, QAccessible::Name);
                QString expected;
                if (auto* label = qobject_cast<QLabel*>(control)) {
                    expected = label->text();
                } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
                    expected = button->text().remove(QLatin1Char('&'));
                } else {
                    expected = boxCaption(windowName, control->objectName());
                }
                if (windowName == QLatin1String("MainWindow") &&
                    control->objectName() == QStringLiteral("标签1")) {
                    expected = QStringLiteral("关闭");  // the red "X" says what it does
                }
                const bool value = values.value(windowName).contains(control->objectName());
                if ((expected.isEmpty() && !value) || (value && windowName != "MainWindow")) {
                    expected = name;  // no caption (the card's overlay, about's close area)
                }
                if (name.isEmpty() || name != expected) {
                    wrong << QStringLiteral("%1.%2: \"%3\", caption \"%4\"")
                                 .arg(windowName, control->objectName(), name, expected);
                }
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }

    // The card's value labels say the contact's current values, each described by its caption.
    void theCardsValuesAreReadWithTheirCaptions() {
        AllWindows windows;
        QWidget* card = windows.widget("MainWindow");
        const support::Contact contact = desktoptest::shownContact();
        const QList<std::pair<const char*, QString>> labels = {
            {"标签10", "姓名"},     {"标签30", "职务"},    {"标签50", "工作单位"},
            {"标签70", "家庭地址"}, {"标签110", "QQ号码"}, {"标签130", "联系电话"},
            {"标签150", "电子邮件"}};
        for (int i = 0; i < labels.size(); ++i) {
            auto* label = card->findChild<QLabel*>(QString::fromUtf8(labels[i].first));
            QCOMPARE(accessibleText(label, QAccessible::Name), QString::fromStdString(contact[i]));
            QCOMPARE(accessibleText(label, QAccessible::Description), labels[i].second);
        }
        auto* number = card->findChild<QLabel*>(QStringLiteral("标签3"));
        QCOMPARE(accessibleText(number, QAccessible::Name), QStringLiteral("1"));
        QCOMPARE(accessibleText(number, QAccessible::Description), QStringLiteral("当前记录号"));
        auto* count = card->findChild<QLabel*>(QStringLiteral("标签2"));
        QCOMPARE(accessibleText(count, QAccessible::Name), QStringLiteral("1"));
        QCOMPARE(accessibleText(count, QAccessible::Description), QStringLiteral("记录总数"));
    }

    // A count or record number too wide for its 24-pixel label is drawn whole, in a smaller font
    // or condensed: its ink is as wide as the whole text's, and read out whole.
    void aLongCountOrNumberIsDrawnWhole_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("number");
        for (const char* label : {"标签2", "标签3"}) {
            for (const char* number : {"7", "100", "1000", "12345", "100000", "9999999"}) {
                QTest::addRow("%s %s", label, number)
                    << QString::fromUtf8(label) << QString::fromLatin1(number);
            }
        }
    }
    void aLongCountOrNumberIsDrawnWhole() {
        QFETCH(QString, label);
        QFETCH(QString, number);
        AllWindows windows;
        toolkit::Window& card = *toolkit::findWindow("MainWindow");
        auto* shown = windows.widget("MainWindow")->findChild<QLabel*>(label);
        const QSize layoutSize = shown->size();
        toolkit::setText(card, label.toStdString(), "");
        const QImage blank = shown->grab().toImage();
        toolkit::setText(card, label.toStdString(), number.toStdString());
        const QImage drawn = shown->grab().toImage();

        QCOMPARE(shown->size(), layoutSize);
        QCOMPARE(accessibleText(shown, QAccessible::Name), number);
        const int pixels = QFontInfo(shown->font()).pixelSize();
        QVERIFY2(pixels >= 8 && pixels <= 12, qPrintable(QString::number(pixels)));
        const qreal advance = QFontMetricsF(shown->font()).horizontalAdvance(number);
        const qreal scale = std::min(1.0, shown->contentsRect().width() / advance);
        // Drawn whole, the label's ink has the whole text's gaps between its digits, column for
        // column; a cut one stops short.
        const QList<bool> ink = inkColumns(drawn, blank);
        const QList<bool> whole = wholeTextInk(number, shown->font(), scale);
        QVERIFY2(ink == whole,
                 qPrintable(QStringLiteral("at %1 px, scale %2:\n  label %3\n  whole %4")
                                .arg(pixels)
                                .arg(scale)
                                .arg(picture(ink), picture(whole))));
        if (scale < 1.0) {
            QCOMPARE(pixels, 8);  // condensed only below the smallest size
        }
    }

    // The status line at any count. Up to four digits it is exactly the layout's; up to
    // 9,999,999 both numbers keep the layout's 12 px and show whole, the line growing left
    // along the top of the card, its right end, top and height kept, while nothing else on the
    // card moves. Back at a short count it is the layout's again.
    void theStatusLineStaysReadableAtAnyCount_data() {
        QTest::addColumn<qint64>("number");
        QTest::addColumn<qint64>("count");
        QTest::newRow("1 of 1") << qint64{1} << qint64{1};
        QTest::newRow("12 of 99") << qint64{12} << qint64{99};
        QTest::newRow("999 of 1000") << qint64{999} << qint64{1000};
        QTest::newRow("9999 of 9999") << qint64{9999} << qint64{9999};
        QTest::newRow("1 of 10000") << qint64{1} << qint64{10000};
        QTest::newRow("12345 of 100000") << qint64{12345} << qint64{100000};
        QTest::newRow("1 of 9999999") << qint64{1} << qint64{9999999};
        QTest::newRow("9999999 of 9999999") << qint64{9999999} << qint64{9999999};
    }
    void theStatusLineStaysReadableAtAnyCount() {
        QFETCH(qint64, number);
        QFETCH(qint64, count);
        // The layout's status line, left to right.
        const QList<std::pair<QString, QRect>> layout = {{"标签4", {216, 8, 40, 16}},
                                                         {"标签3", {256, 8, 24, 16}},
                                                         {"标签5", {280, 8, 56, 16}},
                                                         {"标签2", {336, 8, 24, 16}},
                                                         {"标签6", {360, 8, 16, 16}}};
        AllWindows windows;
        QWidget* card = windows.widget("MainWindow");
        QMap<QString, QRect> others;
        for (QWidget* control : card->findChildren<QWidget*>()) {
            others[control->objectName()] = control->geometry();
        }
        const auto label = [card](const QString& name) { return card->findChild<QLabel*>(name); };
        const auto showBoth = [&](qint64 shownNumber, qint64 shownCount) {
            app::showStatusNumbers(*toolkit::findWindow("MainWindow"), shownCount, shownNumber);
        };

        showBoth(number, count);
        QCOMPARE(label("标签3")->text(), QString::number(number));
        QCOMPARE(label("标签2")->text(), QString::number(count));
        for (QWidget* control : card->findChildren<QWidget*>()) {
            const bool inTheLine = std::any_of(layout.begin(), layout.end(), [&](const auto& row) {
                return row.first == control->objectName();
            });
            if (!inTheLine) {
                QCOMPARE(control->geometry(), others.value(control->objectName()));
            }
        }
        const bool short_ = number <= 9999 && count <= 9999;
        for (int i = 0; i < layout.size(); ++i) {
            const QRect drawn = label(layout[i].first)->geometry();
            if (short_) {
                QCOMPARE(drawn, layout[i].second);
                continue;
            }
            QCOMPARE(drawn.top(), layout[i].second.top());
            QCOMPARE(drawn.height(), layout[i].second.height());
            QVERIFY(drawn.left() >= 8);
            QCOMPARE(drawn.right(), i + 1 < layout.size()
                                        ? label(layout[i + 1].first)->geometry().left() - 1
                                        : layout[i].second.right());
            if (layout[i].first != QStringLiteral("标签2") &&
                layout[i].first != QStringLiteral("标签3")) {
                QCOMPARE(drawn.width(), layout[i].second.width());
            }
        }
        if (!short_) {
            for (const char* name : {"标签2", "标签3"}) {
                QLabel* shown = label(QString::fromUtf8(name));
                QCOMPARE(QFontInfo(shown->font()).pixelSize(), 12);
                QVERIFY(QFontMetricsF(shown->font()).horizontalAdvance(shown->text()) <=
                        shown->contentsRect().width());
                QCOMPARE(accessibleText(shown, QAccessible::Name), shown->text());
            }
            qInfo(
                "the line at %lld of %lld: 标签4 %d,%d,%d,%d 标签3 %d,%d,%d,%d 标签5 %d,%d,%d,%d "
                "标签2 %d,%d,%d,%d 标签6 %d,%d,%d,%d",
                static_cast<long long>(number), static_cast<long long>(count), label("标签4")->x(),
                label("标签4")->y(), label("标签4")->width(), label("标签4")->height(),
                label("标签3")->x(), label("标签3")->y(), label("标签3")->width(),
                label("标签3")->height(), label("标签5")->x(), label("标签5")->y(),
                label("标签5")->width(), label("标签5")->height(), label("标签2")->x(),
                label("标签2")->y(), label("标签2")->width(), label("标签2")->height(),
                label("标签6")->x(), label("标签6")->y(), label("标签6")->width(),
                label("标签6")->height());
        }

        showBoth(1, 1);
        for (const auto& [name, rect] : layout) {
            QCOMPARE(label(name)->geometry(), rect);
        }
    }

    // The editor's save button is read by the caption of its mode.
    void theSaveButtonIsReadByItsCaption() {
        AllWindows windows;
        auto* save = windows.widget("RecordEditorWindow")->findChild<QAbstractButton*>("按钮1");
        save->setText(QStringLiteral("确定修改"));
        QCOMPARE(accessibleText(save, QAccessible::Name), QStringLiteral("确定修改"));
    }

    // The menu's items are read by their texts.
    void theMenuItemsAreReadByTheirTexts() {
        AllWindows windows;
        auto* menu = windows.widget("MainWindow")->findChild<QMenu*>();
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(menu);
        QVERIFY(iface != nullptr);
        QStringList read;
        for (int i = 0; i < iface->childCount(); ++i) {
            read << iface->child(i)->text(QAccessible::Name);
        }
        QCOMPARE(read, QStringList({"增加记录", "修改记录", "删除记录", "", "首记录", "上一记录",
                                    "下一记录", "尾记录", "", "查找记录", "", "帮助", "关于", "",
                                    "退出"}));
    }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
