// An import started from the desktop entry (--gui): its outcome in a message box, the question
// whether to import the others when cards would be refused, and boxes that fit the screen
// whatever the length of the list.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QDir>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "contacts/record_file_reader.h"
#include "dialogs/gui_outcome.h"
#include "tests/support/modal_script.h"
#include "toolkit/toolkit.h"

namespace {

// Messages put file names in these curly quotes, and refusalsPrefix() builds its expected text
// with them, so a change of quote style in the messages must be followed here.
QString quoted(const std::string& text) {
    return QStringLiteral("“") + QString::fromStdString(text) + QStringLiteral("”");
}

}  // namespace

// Each test queues its answers in a ModalScript before it starts the import, because
// importWithMessageBoxes returns only after its boxes are answered. The callbacks run during that
// call and fill locals captured by reference; the exit code, the texts and the names in the
// contact file are compared afterwards.
class GuiOutcomeTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    // The stream is a temporary, destroyed at the end of its statement, so the bytes are flushed
    // and the file closed before an import gets the path. A file of the same name is overwritten.
    std::string write(const char* name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

    // Every import here goes into the same ming.edb, the one init() has just seeded, so 甲 is what
    // a tested import finds there.
    exchange::ImportOptions optionsFor(const std::string& input) const {
        exchange::ImportOptions options;
        options.contactFile = path("ming.edb");
        options.inputs = {input};
        return options;
    }

    // Gives the first field of each record in the order read. If the file can't be read, the error
    // text comes back as the only name, so the caller's comparison fails and shows the reason.
    QStringList namesInFile() const {
        QStringList names;
        std::vector<contacts::FieldInfo> fields;
        std::string error;
        const bool read = contacts::readRecordFile(
            path("ming.edb"), fields,
            [&](std::span<const std::string_view> texts) {
                // A string_view need not end in a NUL, so the length is passed along; fromUtf8
                // makes a copy that outlives the view.
                names << QString::fromUtf8(texts[0].data(), static_cast<int>(texts[0].size()));
            },
            error);
        return read ? names : QStringList{QString::fromStdString(error)};
    }

    // 甲 is in the file already; of the three cards, 甲 completes it with a number and the last,
    // its quote never closed, is refused.
    std::string input() const { return write("in.csv", "姓名,电话\n甲,1\n乙,2\n\"丙,3\n"); }

    QString refusalsPrefix() const {
        return QStringLiteral("以下 1 位联系人无法导入：\n  文件") + quoted(path("in.csv")) +
               QStringLiteral("第 4 行，");
    }

  private slots:
    // Runs once before the tests; if the temporary folder could not be made, the failure here
    // keeps Qt Test from running any of them.
    void initTestCase() {
        QVERIFY(dir.isValid());
        toolkit::setUpApplication();
    }
    // Runs before each data row too, so every row starts from a file holding 甲 alone. The result
    // of remove() is ignored, as there is no file yet the first time.
    void init() {
        QDir(dir.path()).remove(QStringLiteral("ming.edb"));
        QCOMPARE(exchange::importContacts(optionsFor(write("seed.csv", "姓名\n甲\n"))).exitCode,
                 exchange::exitDone);
    }
    // Runs after each test and data row, so a window left open is counted against the one that
    // left it and not the next.
    void cleanup() { QVERIFY(support::noWindowLeft()); }

    void theOutcomeTellsTheImportedAndTheSkipped() {
        QString seen;
        support::ModalScript script;
        script.then(support::acknowledge(QStringLiteral("已导入 1 位联系人。\n跳过 1 张重复的名片"),
                                         &seen));
        // 甲 is the duplicate of the seeded record and 乙 is new, hence one imported and one
        // skipped. A skipped duplicate is no refusal: the exit code stays exitDone.
        const auto outcome =
            exchange::importWithMessageBoxes(optionsFor(write("dup.csv", "姓名\n甲\n乙\n")));
        QVERIFY(script.done());
        QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.unexpected().join("; ")));
        QCOMPARE(outcome.exitCode, exchange::exitDone);
        QCOMPARE(namesInFile(), (QStringList{"甲", "乙"}));
    }

    // Both rows expect exitRefused, since the card of 丙 is refused whichever button is pressed;
    // the answer decides only whether 乙 and the number of 甲 reach the file.
    void refusedCardsAreListedAndTheOthersOffered_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("outcomeStart");
        QTest::addColumn<QString>("outcomeEnd");
        QTest::addColumn<QStringList>("names");
        // 乙 counts as imported and 甲 as completed, with the number 1. The empty outcomeEnd matches
        // whatever the text ends with.
        QTest::newRow("yes: the others imported")
            << QStringLiteral("是(&Y)") << int(exchange::exitRefused)
            << QStringLiteral("已导入 1 位联系人。\n补全了 1 位联系人\n") << QString()
            << QStringList{"甲", "乙"};
        QTest::newRow("no: nothing imported")
            << QStringLiteral("否(&N)") << int(exchange::exitRefused) << refusalsPrefix()
            << QStringLiteral("没有导入任何联系人。") << QStringList{"甲"};
    }
    // LINGKABU_EXCHANGE_GRABS=dir keeps a picture of the question there, to look at.
    void refusedCardsAreListedAndTheOthersOffered() {
        QFETCH(QString, answer);
        QFETCH(int, exitCode);
        QFETCH(QString, outcomeStart);
        QFETCH(QString, outcomeEnd);
        QFETCH(QStringList, names);
        QString question, outcomeText;
        support::ModalScript script;
        script
            .then([&](QWidget* box) {
                question = support::messageText(box);
                const QString grabs = qEnvironmentVariable("LINGKABU_EXCHANGE_GRABS");
                if (!grabs.isEmpty()) {
                    // QPixmap::save makes no folders, so the folder has to exist first. Both rows
                    // use one file name, and the later picture replaces the earlier.
                    QDir().mkpath(grabs);
                    box->grab().save(grabs + QStringLiteral("/import-question.png"));
                }
                support::pressMessageButton(box, answer);
            })
            .then([&](QWidget* box) {
                outcomeText = support::messageText(box);
                support::pressMessageButton(box, QStringLiteral("确定"));
            });
        const auto outcome = exchange::importWithMessageBoxes(optionsFor(input()));
        QVERIFY(script.done());
        QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.unexpected().join("; ")));

        // The texts are checked out here because a failed QVERIFY2 returns from the function it
        // stands in: inside a callback it would end that callback, not the test.
        QVERIFY2(question.startsWith(refusalsPrefix()), qPrintable(question));
        QVERIFY2(question.contains(QStringLiteral("引号没有结束")), qPrintable(question));
        QVERIFY2(question.endsWith(QStringLiteral("\n\n要导入其余的联系人吗？")),
                 qPrintable(question));
        QVERIFY2(outcomeText.startsWith(outcomeStart), qPrintable(outcomeText));
        QVERIFY2(outcomeText.endsWith(outcomeEnd), qPrintable(outcomeText));
        // Holds for both answers: after a yes the outcome still names the refused card, below what
        // was imported.
        QVERIFY2(outcomeText.contains(refusalsPrefix()), qPrintable(outcomeText));
        QCOMPARE(outcome.exitCode, exitCode);
        QCOMPARE(namesInFile(), names);
    }

    // An import that takes longer than a second shows its progress in a window; its 取消 rolls
    // the import back. Enough cards to take several seconds on a fast machine: cancelled, it
    // reads only the first.
    void theProgressWindowCancels() {
        // A card with a six-digit number takes 76 bytes, so the file comes to about 45 MB. The
        // number in each name keeps the cards from being duplicates of one another.
        std::string cards;
        for (int k = 0; k < 600000; ++k) {
            cards += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:联系人" + std::to_string(k) +
                     "\r\nTEL:1380000" + std::to_string(k) + "\r\nEND:VCARD\r\n";
        }
        const QStringList before = namesInFile();
        QString label;
        support::ModalScript script;
        script
            .then([&](QWidget* window) {
                // Should the import finish before its progress window appears, the first window
                // would be the outcome box; the cast then gives null and the message names the
                // class that came instead.
                auto* progress = qobject_cast<QProgressDialog*>(window);
                QVERIFY2(progress != nullptr, qPrintable(window->metaObject()->className()));
                // Copied before the click, since the label is checked only after the import has
                // returned.
                label = progress->labelText();
                for (auto* button : progress->findChildren<QPushButton*>()) {
                    if (button->text() == QStringLiteral("取消")) {
                        QTest::mouseClick(button, Qt::LeftButton);
                    }
                }
            })
            .then(support::acknowledge(QStringLiteral("导入已取消，没有导入任何联系人。")));
        const auto outcome = exchange::importWithMessageBoxes(optionsFor(write("many.vcf", cards)));
        QVERIFY(script.done());
        QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.unexpected().join("; ")));
        QVERIFY2(label.startsWith(QStringLiteral("正在导入：已读 ")), qPrintable(label));
        // A cancelled import shares its exit code with refused cards, so the unchanged names are
        // what show that nothing was kept.
        QCOMPARE(outcome.exitCode, exchange::exitRefused);
        QCOMPARE(namesInFile(), before);
    }

    // Another import holds the file's turn: the progress window says the import waits for it.
    // 取消 stops the wait as a cancelled import ends; once the other ends, the import goes on.
    void theProgressWindowTellsTheWaitForAnotherImport_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("取消") << true;
        QTest::newRow("the other ends") << false;
    }
    void theProgressWindowTellsTheWaitForAnotherImport() {
        QFETCH(bool, cancel);
        // The lock that imports take turns by is on the folder, not on ming.edb. flock belongs to
        // the open file description, so this descriptor holds off the import even though both are
        // in one process.
        const int folder = ::open(dir.path().toUtf8().constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(folder >= 0);
        // Without LOCK_NB this call would wait if the seeding import of init() still held the
        // lock.
        QCOMPARE(::flock(folder, LOCK_EX), 0);
        // Holds the descriptor while the lock is ours and -1 once a callback has closed it, so
        // that it is closed exactly once.
        int held = folder;
        QString label, outcomeText;
        support::ModalScript script;
        script
            .then([&](QWidget* window) {
                auto* progress = qobject_cast<QProgressDialog*>(window);
                QVERIFY2(progress != nullptr, qPrintable(window->metaObject()->className()));
                label = progress->labelText();
                // Closing the only descriptor releases the lock. The window is left alone in this
                // row: the import has to notice by itself that its turn has come.
                if (!cancel) {
                    ::close(std::exchange(held, -1));  // the other import ends
                    return;
                }
                for (auto* button : progress->findChildren<QPushButton*>()) {
                    if (button->text() == QStringLiteral("取消")) {
                        QTest::mouseClick(button, Qt::LeftButton);
                    }
                }
            })
            .then([&](QWidget* box) {
                outcomeText = support::messageText(box);
                support::pressMessageButton(box, QStringLiteral("确定"));
            });
        const auto outcome =
            exchange::importWithMessageBoxes(optionsFor(write("one.csv", "姓名\n乙\n")));
        // In the 取消 row the lock is still held here. It is released before the checks, because a
        // failing one returns at once and would leave the next import waiting.
        if (held >= 0) {
            ::close(held);
        }
        QVERIFY(script.done());
        QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.unexpected().join("; ")));
        QCOMPARE(label, QStringLiteral("正在等待另一个导入结束…"));
        if (cancel) {
            QCOMPARE(outcomeText, QStringLiteral("导入已取消，没有导入任何联系人。"));
            QCOMPARE(outcome.exitCode, exchange::exitRefused);
            QCOMPARE(namesInFile(), QStringList{"甲"});
        } else {
            QVERIFY2(outcomeText.startsWith(QStringLiteral("已导入 1 位联系人")),
                     qPrintable(outcomeText));
            QCOMPARE(outcome.exitCode, exchange::exitDone);
            QCOMPARE(namesInFile(), (QStringList{"甲", "乙"}));
        }
    }

    // Once closed, the progress window is gone for its request: no timer of its own is left to
    // bring it back over the outcome (a dialog's timer once showed it 4 s after it was made), and
    // reports after the close show nothing. Shown never, at once, or by a report.
    void aClosedProgressWindowNeverComesBack_data() {
        QTest::addColumn<int>("shownBy");
        QTest::newRow("never shown") << 0;
        QTest::newRow("shown at once") << 1;
        QTest::newRow("shown by a report") << 2;
    }
    void aClosedProgressWindowNeverComesBack() {
        QFETCH(int, shownBy);
        // A report of two seconds is past the one second after which progress is shown, so this
        // one, with 50 of 100 bytes read, is enough to bring up the window.
        exchange::ImportProgress late;
        late.seconds = 2;
        late.totalBytes = 100;
        late.bytesRead = 50;
        exchange::ProgressWindow window;
        if (shownBy == 1) {
            window.showAtOnce("正在导入联系人…");
        } else if (shownBy == 2) {
            QVERIFY(window(late));
        }
        QCOMPARE(window.shown(), shownBy != 0);
        window.close();
        QVERIFY(support::noWindowLeft());
        // topLevelWidgets() lists hidden widgets as well, so a dialog that was closed but still
        // exists is examined too.
        const auto dialogs = QApplication::topLevelWidgets();
        for (QWidget* dialog : dialogs) {
            // Looking for active timers finds a pending reappearance at once, without waiting out
            // the 4 s that QProgressDialog takes by default.
            for (const QTimer* timer : dialog->findChildren<QTimer*>()) {
                QVERIFY2(!timer->isActive(), qPrintable(dialog->metaObject()->className()));
            }
        }
        QVERIFY(window(late));
        window.showAtOnce("正在导入联系人…");
        // Lets the event loop run, so that a show merely queued by the two calls above would have
        // taken effect before the last check.
        QTest::qWait(50);
        QVERIFY(support::noWindowLeft());
    }

    // A list of 20,000 lines, as entries or as lines of their own: the box shows a short summary
    // with everything in a scrolled area, and its button stays on the screen.
    // LINGKABU_EXCHANGE_GRABS=dir keeps a picture of each box there.
    void aLongListStaysInsideTheScreen_data() {
        QTest::addColumn<QString>("line");
        QTest::newRow("list entries")
            << QStringLiteral("  文件“x.csv”第 %1 行，“甲”：已有同名记录");
        QTest::newRow("notes") << QStringLiteral("文件“x.vcf”第 %1 行的照片超过 16 MiB，已略过。");
    }
    void aLongListStaysInsideTheScreen() {
        QFETCH(QString, line);
        // The message has 20,002 lines: this headline, one line for each k, and the pointer to the
        // complete list.
        QString message = QStringLiteral("已导入 0 位联系人，跳过 20000 位（已有同名记录）。\n");
        for (int k = 1; k <= 20000; ++k) {
            message += line.arg(k) + QLatin1Char('\n');
        }
        message += QStringLiteral("完整的名单在文件“list.txt”里。\n");
        support::ModalScript script;
        // These checks stand inside the callback because positions and sizes can be measured only
        // while the box is on the screen.
        script.then([&](QWidget* box) {
            // The available geometry leaves out panels and task bars, which would cover a button
            // just as the screen's edge cuts it off.
            const QRect screen = box->screen()->availableGeometry();
            // Tested before the containment below, which also covers width and position, so that a
            // box too tall reports its height.
            QVERIFY2(box->frameGeometry().height() <= screen.height(),
                     qPrintable(QString::number(box->frameGeometry().height())));
            QVERIFY(screen.contains(box->frameGeometry()));
            const QString summary = support::messageText(box);
            // At most eleven line breaks, so twelve lines. The closing line must be among them, as
            // it tells where the complete list is.
            QVERIFY2(summary.count(QLatin1Char('\n')) < 12, qPrintable(summary));
            QVERIFY2(summary.endsWith(QStringLiteral("完整的名单在文件“list.txt”里。")),
                     qPrintable(summary));
            // The text area is looked up by its object name, so renaming it in the dialog breaks
            // this test.
            auto* details = box->findChild<QPlainTextEdit*>(QStringLiteral("details"));
            QVERIFY(details != nullptr && details->isVisible());
            QCOMPARE(details->toPlainText(), message.chopped(1));  // without its last line break
            QVERIFY(screen.contains(details->mapToGlobal(details->rect().bottomRight())));
            for (QAbstractButton* button : qobject_cast<QMessageBox*>(box)->buttons()) {
                QVERIFY(screen.contains(button->mapToGlobal(button->rect().bottomRight())));
            }
            const QString grabs = qEnvironmentVariable("LINGKABU_EXCHANGE_GRABS");
            if (!grabs.isEmpty()) {
                QDir().mkpath(grabs);
                // The row's tag becomes part of the name, "list entries" giving
                // long-outcome-list-entries.png, so the two rows keep separate pictures.
                box->grab().save(grabs + QStringLiteral("/long-outcome-") +
                                 QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-') +
                                 QStringLiteral(".png"));
            }
            support::pressMessageButton(box, QStringLiteral("确定"));
        });
        // Shows an outcome made by hand, with no import behind it, and returns once the callback
        // has pressed the button.
        exchange::showOutcome({exchange::exitDone, message.toStdString()});
        QVERIFY(script.done());
        QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.unexpected().join("; ")));
    }
};

QTEST_MAIN(GuiOutcomeTest)
#include "gui_outcome_test.moc"
