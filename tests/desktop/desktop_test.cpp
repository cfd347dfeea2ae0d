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
#include <QTest>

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
    return QStringLiteral("帮助");  // the help text's box carries its window's title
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
        // The card's values and numbers, whose name is their current text (next test).
        const QStringList values = {"标签10",  "标签30",  "标签50", "标签70", "标签110",
                                    "标签130", "标签150", "标签2",  "标签3"};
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
                if (expected.isEmpty() && !values.contains(control->objectName())) {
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
