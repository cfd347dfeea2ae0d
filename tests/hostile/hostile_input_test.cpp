// Hostile texts typed, set or pasted into the real dialogs: each is stored as the box shows it,
// shown literally on the card and in the editor, found again by the search window, or refused
// with a message that names the limit. None crashes and none is taken as markup.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "contacts/record_engine.h"
#include "dialogs/search_window.h"
#include "tests/editor/editor_test_support.h"
#include "tests/support/card_fixture.h"
#include "tests/support/contact_fixture.h"
#include "tests/support/modal_script.h"
#include "toolkit/qt_text.h"
#include "toolkit/toolkit.h"

using editortest::StartedCard;
using support::contactNamed;

namespace {

enum class Entry { SetText, Typed, Pasted };

// Every value label shows its text as given, never as rich text.
void verifyCardShowsLiterally(const StartedCard& started, const QStringList& expected) {
    // Fields are numbered from 1, as the editor's boxes are, but valueLabels and expected start at
    // 0.
    for (int field = 1; field <= 7; ++field) {
        auto* label = started.card.widget()->findChild<QLabel*>(
            QString::fromUtf8(editortest::valueLabels[field - 1]));
        QVERIFY(label != nullptr);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), expected[field - 1]);
    }
}

// One key event per character, a surrogate pair included, as a keyboard or an input method
// delivers it.
void typeByCharacter(QLineEdit* box, const QString& text) {
    // Starts from an empty box, so the comparison at the end shows that each key event arrived and
    // nothing else was left in.
    box->clear();
    for (qsizetype at = 0; at < text.size(); ++at) {
        // A high surrogate followed by a low one goes out as one event of two units; a surrogate
        // without its partner goes out alone. For "😀" at 0 the length is 2, the line after the
        // event moves at to 1, and the loop's own step moves it to 2.
        const qsizetype length =
            text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate() ? 2
                                                                                                : 1;
        QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, text.mid(at, length),
                            Qt::NoModifier);
        at += length - 1;
    }
    QCOMPARE(box->text(), text);
}

void enter(QLineEdit* box, const QString& text, Entry entry) {
    switch (entry) {
        case Entry::SetText:
            box->setText(text);
            break;
        case Entry::Typed:
            typeByCharacter(box, text);
            break;
        case Entry::Pasted:
            QApplication::clipboard()->setText(text);
            box->setFocus();
            // Selecting everything first makes the paste replace the old contents, as setText
            // does.
            QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
            break;
    }
}

}  // namespace

// Lets Entry be a column type in the data tables; it must stand outside the unnamed namespace,
// because it specializes a Qt template.
Q_DECLARE_METATYPE(Entry)

class HostileInputTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { toolkit::setUpApplication(); }
    // Each data row starts from a file with this single record, so a record added by a test
    // becomes number 2.
    void init() { support::writeContactFile({contactNamed("张三")}); }
    void cleanup() { QVERIFY(support::finishCardTest()); }

    void storedAndShownLiterally_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Entry>("entry");
        // What is stored when it is not the text itself: a one-line box shows line breaks and
        // control characters as spaces, and stores what it shows.
        QTest::addColumn<QString>("stored");
        // A null stored means that the text itself is expected; the test tells the two cases apart
        // with isNull.
        const auto row = [](const char* name, const QString& text, Entry entry = Entry::SetText,
                            const QString& stored = {}) {
            QTest::newRow(name) << text << entry << stored;
        };
        row("bold markup", QStringLiteral("<b>粗体</b>"), Entry::Typed);
        row("image with handler", QStringLiteral("<img src=x onerror=alert(1)>"));
        row("link", QStringLiteral("<a href=\"http://example.com\">点我</a>"));
        row("rich-text document", QStringLiteral("<html><body><h1>标题</h1></body></html>"));
        row("qt marker", QStringLiteral("<qt>x</qt>"));
        row("entities", QStringLiteral("&lt;&amp;&#x41;&nbsp;"));
        row("sql quote", QStringLiteral("'); DROP TABLE records;--"), Entry::Typed);
        row("sql or", QStringLiteral("\" OR 1=1 --"));
        row("format strings", QStringLiteral("%s%n%x%p %1 %L2 {0} ${HOME}"), Entry::Typed);
        // Only \x01 and \x1b turn into spaces here, which gives the two in a row; the tab and \x7f
        // stay as they are.
        row("control characters", QStringLiteral("a\tb\x01\x1b[31mc\x7f"), Entry::SetText,
            QStringLiteral("a\tb  [31mc\x7f"));
        // The pair \r\n counts as one break and leaves one space, not two.
        row("line breaks pasted", QStringLiteral("一行\n二行\r\n三行\r四行\u2028五\u2029六"),
            Entry::Pasted, QStringLiteral("一行 二行 三行 四行 五 六"));
        // The length is passed because the text holds a NUL, where a search for the end would stop
        // after the first character.
        row("NUL pasted", QString::fromUtf16(u"前\0后", 3), Entry::Pasted, QStringLiteral("前 后"));
        row("combining marks", QStringLiteral("e\u0301\u0301\u0301 Z\u0336\u0335a"));
        row("emoji sequences", QStringLiteral("👨‍👩‍👧‍👦🏳️‍🌈👍🏽"),
            Entry::Typed);
        row("right-to-left", QStringLiteral("\u202Eabc\u202C مرحبا שלום"));
        row("zero width", QStringLiteral("a\u200Bb\uFEFFc"));
        row("backslashes", QStringLiteral("C:\\ming.edb\\0\\n"));
        // Sixty is the longest text accepted; the test below shows 61 refused.
        row("sixty Chinese", QStringLiteral("名").repeated(60), Entry::Pasted);
        // These sixty take 120 UTF-16 units and 240 UTF-8 bytes, so the row fails if the limit is
        // ever counted in either of those.
        row("sixty 4-byte characters", QStringLiteral("😀").repeated(60), Entry::Typed);
        // A broken surrogate cannot be stored; the toolkit hands it on as U+FFFD, shown as that.
        QString lone = QStringLiteral("a");
        // Appended as single units, because a string literal may not name a lone surrogate.
        lone.append(QChar(0xD800));
        lone.append(QStringLiteral("b"));
        row("lone surrogate", lone);
        QString reversed = QStringLiteral("x");
        reversed.append(QChar(0xDC00));
        reversed.append(QChar(0xD800));
        row("reversed surrogates", reversed);
    }
    void storedAndShownLiterally() {
        QFETCH(QString, text);
        QFETCH(Entry, entry);
        QFETCH(QString, stored);
        // What UTF-8 can hold of the text: the same, or U+FFFD for each broken surrogate.
        const QString storable =
            stored.isNull() ? toolkit::toQString(toolkit::toUtf8(text)) : stored;
        QStringList saved;
        {
            StartedCard started;
            editortest::withEditor(started, QStringLiteral("增加记录"),
                                   [&](QWidget* editor, support::ModalScript& script) {
                                       for (int number = 1; number <= 7; ++number) {
                                           enter(editortest::box(editor, number), text, entry);
                                       }
                                       // Taken before saving, while the boxes still hold what was
                                       // entered.
                                       saved = editortest::boxTexts(editor);
                                       QCOMPARE(editortest::saveAndAnswer(script, editor),
                                                QStringLiteral("加入成功"));
                                   });
            // Turns the box texts into what the card, the editor and the file must show from here
            // on: the UTF-8 round trip of each, or the row's stored text where one is given.
            for (QString& value : saved) {
                value = stored.isNull() ? toolkit::toQString(toolkit::toUtf8(value)) : stored;
            }
            // Where the row gives no stored text, this catches a first box that cut or changed the
            // entry; otherwise both sides are the stored text.
            QCOMPARE(saved.first(), storable);
            verifyCardShowsLiterally(started, saved);

            // Read back into the editor's boxes unchanged.
            editortest::withEditor(started, QStringLiteral("修改记录"),
                                   [&](QWidget* editor, support::ModalScript&) {
                                       QCOMPARE(editortest::boxTexts(editor), saved);
                                       support::clickControl(editor, "按钮2");
                                   });

            // And found again by its exact name from the first record.
            contacts::recordEngine().goFirst();
            std::int64_t foundAt = 0;
            support::ModalScript script;
            // Both steps are queued before the right click further down that opens the menu.
            script.then(
                [](QWidget* menu) { support::chooseMenuItem(menu, QStringLiteral("查找记录")); });
            script.then([&](QWidget* search) {
                auto* input = search->findChild<QLineEdit*>(QStringLiteral("编辑框1"));
                // The search gets the raw text, not the stored form, so it has to match even where
                // saving changed characters, as with a line break or a lone surrogate.
                input->setText(text);
                support::clickControl(search, "按钮1");
                // Read between the two clicks, while the search window is still in use; 0 would
                // mean that this step never ran.
                foundAt = contacts::recordEngine().recordNumber();
                support::clickControl(search, "按钮2");
            });
            support::clickControl(started.card.widget(), "透明标签6", Qt::RightButton);
            QVERIFY(script.done());
            QCOMPARE(script.unexpected(), QStringList());
            QCOMPARE(foundAt, 2);
            verifyCardShowsLiterally(started, saved);
        }
        // The engine lets go of the file before the test reads it directly.
        contacts::recordEngine().closeFile();
        const auto records = support::readContactFile();
        QCOMPARE(records.size(), std::size_t{2});
        for (int field = 0; field < 7; ++field) {
            QCOMPARE(QString::fromStdString(records[1][field]), saved[field]);
            // Compares the bytes as well, since fromStdString turns invalid UTF-8 into U+FFFD and
            // could hide a badly encoded value from the line above.
            QCOMPARE(records[1][field], toolkit::toUtf8(saved[field]));
        }
    }

    void overlongTextIsRefusedWithTheLimit_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Entry>("entry");
        QTest::newRow("61 Chinese typed") << QStringLiteral("名").repeated(61) << Entry::Typed;
        QTest::newRow("61 4-byte characters typed")
            << QStringLiteral("😀").repeated(61) << Entry::Typed;
        // The piece has 10 characters, markup included, so 10000 copies make 100000.
        QTest::newRow("100000 pasted")
            << QStringLiteral("汉字<b>x</b>").repeated(10000) << Entry::Pasted;
    }
    void overlongTextIsRefusedWithTheLimit() {
        QFETCH(QString, text);
        QFETCH(Entry, entry);
        {
            StartedCard started;
            editortest::withEditor(
                started, QStringLiteral("增加记录"),
                [&](QWidget* editor, support::ModalScript& script) {
                    // A short text in box 1 leaves the address as the only entry that is over the
                    // limit.
                    enter(editortest::box(editor, 1), QStringLiteral("长名字"), Entry::SetText);
                    auto* address = editortest::box(editor, 4);
                    enter(address, text, entry);
                    QVERIFY(!address->text().isEmpty());
                    // Taken from the box and not from text, because a line edit cuts a paste at
                    // its own maximum length, 32767 unless set otherwise. What is left is still
                    // far above 60.
                    const QString kept = address->text();
                    const QString shown = editortest::saveAndAnswer(script, editor);
                    // The message must name both the field and the limit; only its first 200
                    // characters are printed on failure, in case it repeats the long entry.
                    QVERIFY2(shown.contains(QStringLiteral("地址")) &&
                                 shown.contains(QStringLiteral("60")),
                             qPrintable(shown.left(200)));
                    // A refusal must leave the entry in place for correction, add no record and
                    // keep the card on the record it showed.
                    QCOMPARE(address->text(), kept);
                    QCOMPARE(contacts::recordEngine().recordCount(), 1);
                    editortest::verifyCardShowsCursor(started);
                });
        }
        contacts::recordEngine().closeFile();
        // Compares the whole file, so a partly written record or a change to the first one would
        // fail here too.
        QCOMPARE(support::readContactFile(), std::vector{contactNamed("张三")});
    }
};

QTEST_MAIN(HostileInputTest)
#include "hostile_input_test.moc"
