// Program start on the offscreen platform: the contact file beside the program, the first card,
// the start-up failures and the close label.
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "app/navigation.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "contacts/record_file_system_calls.h"
#include "tests/support/card_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/contact_fixture.h"
#include "tests/support/ended_run_journal.h"
#include "tests/support/integrity_check.h"
#include "tests/support/modal_script.h"
#include "toolkit/toolkit.h"

using support::Contact;
using support::StartedCard;

namespace {

// Starts the program against the contact file beside it and checks what the card, the message
// boxes and the file then hold. Most tests build a StartedCard in this process and read its
// labels; starts that may end the process, or that need another directory, user or a rival copy,
// run in a child whose output and exit code are compared. init() removes the contact file before
// each test, so a test meets only the file it wrote or the start created. Where a message is
// expected, a ModalScript must exist before the card, because the box may open during the start
// itself.
QByteArray fileBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// In a child: starts the program, passes each message it shows to the parent, answers it.
support::ChildResult startInChild(const std::function<void()>& before = {}) {
    return support::runInChild([&] {
        // Runs inside the child, so a changed directory, dropped privileges or replaced system
        // calls do not reach the test process.
        if (before) {
            before();
        }
        support::ModalScript script;
        // Up to three messages are answered; a start that shows none leaves the answers unused,
        // and its output is then just the line "started".
        for (int i = 0; i < 3; ++i) {
            script.then([](QWidget* box) {
                // The text is sent before the button is pressed, because a failed start may end
                // the process as soon as the box closes.
                support::reportToParent(support::messageText(box).toStdString());
                support::pressMessageButton(box, QStringLiteral("确定"));
            });
        }
        StartedCard started;
        // Reached only if the start returns with a card. A start that ends the process leaves this
        // line out, which is how the tests tell the two apart.
        support::reportToParent("started");
    });
}

// A copy taken during static initialisation, before a test replaces any of the calls, so that the
// other copy of the program can put the real ones back.
const contacts::CreationSystemCalls systemCalls = contacts::creationSystemCalls();

// Another copy of the program, as a process of its own: makes the file when it is missing,
// opens it and holds it until the process that started it ends.
void startOtherCopy() {
    // The pipe makes the caller wait until the other copy holds the file or has failed; without it
    // the moment of the race would be left to chance.
    int fds[2];
    if (::pipe(fds) != 0) {
        std::abort();
    }
    if (::fork() == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(fds[0]);
        // The fork inherits the caller's replaced calls. With linkAfterTheOtherCopy still in
        // place, creating the file here would start yet another copy, and so on without end.
        contacts::creationSystemCalls() = systemCalls;
        const std::string path = contacts::contactFilePath(toolkit::programDirectory());
        contacts::RecordEngine engine;
        // When the file already exists, creation is skipped and the copy only opens it; this is
        // the path taken once the start under test has linked its own file.
        const bool holding =
            (toolkit::fileExists(path) || engine.createFile(path, contacts::contactFields())) &&
            engine.openFile(path);
        const char answer = holding ? 'y' : 'n';
        // _exit leaves out the exit handlers and static destructors inherited from the test
        // process, which are not this copy's to run.
        if (::write(fds[1], &answer, 1) != 1 || !holding) {
            ::_exit(1);
        }
        // Nothing in the loop ends it; the death signal requested after the fork kills this
        // process when its parent ends, and the file is released with it.
        for (;;) {
            ::pause();
        }
    }
    ::close(fds[1]);
    // With the parent's write end closed, a copy that dies without answering makes read return 0
    // instead of blocking. The report then adds a line to the output, which the exact comparison
    // in the test rejects.
    char answer = 0;
    if (::read(fds[0], &answer, 1) != 1 || answer != 'y') {
        support::reportToParent("the other copy could not open the file");
    }
    ::close(fds[0]);
}

// The moments of a start at which the other copy gets the file.
enum class OtherCopy { BeforeTheStart, BeforeOurLink, BeforeOurOpen };

int linkAfterTheOtherCopy(const char* from, const char* to) {
    startOtherCopy();
    // The other copy has made the file by now, and link does not replace an existing name, so this
    // call fails and the caller has to deal with having lost.
    return ::link(from, to);
}

// The first removal after our link is the temporary name's: ours is in place, not yet open.
int unlinkOnceTheOtherCopyOpened(const char* path) {
    // Creation may remove more than one name, but the other copy must start only once.
    static bool started = false;
    // A removal made while the contact file is not yet in place passes straight through. The flag
    // is set before the fork, so the copy inherits it as set.
    if (!started && toolkit::fileExists(contacts::contactFilePath(toolkit::programDirectory()))) {
        started = true;
        startOtherCopy();
    }
    return ::unlink(path);
}

// A start holds the file until its process ends: wait for the other copy to go.
bool openedOnceFree(contacts::RecordEngine& engine) {
    // A hundred attempts 20 ms apart give the killed copy about two seconds to go, and a file that
    // stays locked still ends in a failure rather than a hang.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (engine.openFile(contacts::contactFilePath(toolkit::programDirectory()))) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

// Needed before addColumn and QFETCH can carry the enum through Qt's test data. It has to stand at
// global scope, because it specialises a Qt template.
Q_DECLARE_METATYPE(OtherCopy)

class StartupTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { toolkit::setUpApplication(); }
    // Qt Test calls this before every data row as well as every plain test, so no row inherits the
    // file of the row before.
    void init() { support::removeContactFile(); }
    void cleanup() { QVERIFY(support::finishCardTest()); }

    void firstStartCreatesTheFileAndShowsAnEmptyCard() {
        {
            // The inner block destroys the card before SQLite opens the file directly below.
            StartedCard started;
            for (const char* label : support::cardValueLabels) {
                QCOMPARE(started.text(label), QString());
            }
            // 标签2 shows the number of records and 标签3 the position of the one on the card, so both
            // are 0 while there is none.
            QCOMPARE(started.text("标签2"), QStringLiteral("0"));
            QCOMPARE(started.text("标签3"), QStringLiteral("0"));
        }
        sqlite3* db = nullptr;
        // Read-only without the create flag: a missing file fails here instead of being made by
        // the check itself.
        QCOMPARE(sqlite3_open_v2(contacts::contactFilePath(toolkit::programDirectory()).c_str(),
                                 &db, SQLITE_OPEN_READONLY, nullptr),
                 SQLITE_OK);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT name, type, max_length FROM fields ORDER BY number", -1,
                           &stmt, nullptr);
        QStringList fields;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            // A row with name 姓名, type 10 and max_length 60 becomes 姓名/10/60, so one list
            // comparison covers names, types, lengths, order and the number of fields.
            fields << QStringLiteral("%1/%2/%3")
                          .arg(QString::fromUtf8(
                              reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))))
                          .arg(sqlite3_column_int(stmt, 1))
                          .arg(sqlite3_column_int(stmt, 2));
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        QCOMPARE(fields, QStringList({"姓名/10/60", "职务/10/60", "单位/10/60", "地址/10/60",
                                      "QQ号/10/60", "电话/10/60", "邮箱/10/60"}));
    }

    void secondStartShowsTheFirstRecordAndTheCount() {
        const std::vector<Contact> records = {support::contactNamed("张三"),
                                              support::contactNamed("李四"),
                                              support::contactNamed("王五")};
        support::writeContactFile(records);
        StartedCard started;
        // The labels are listed in the order of the record's fields, so one index serves both.
        for (int field = 0; field < 7; ++field) {
            QCOMPARE(started.text(support::cardValueLabels[field]),
                     QString::fromStdString(records[0][field]));
        }
        QCOMPARE(started.text("标签2"), QStringLiteral("3"));
        QCOMPARE(started.text("标签3"), QStringLiteral("1"));
    }

    void valuesAreShownAsTheyAreStored_data() {
        QTest::addColumn<QString>("value");
        QTest::newRow("markup") << "<b>粗</b><img src=x>";
        QTest::newRow("spaces kept") << "  张三  ";
        // Sixty characters is the max_length the fields are created with, so this is the longest
        // name that fits.
        QTest::newRow("60 characters") << QStringLiteral("名").repeated(60);
        QTest::newRow("entity") << "&lt;&amp;";
    }
    void valuesAreShownAsTheyAreStored() {
        QFETCH(QString, value);
        // The value goes into the first two fields, which the card shows in 标签10 and 标签30.
        support::writeContactFile(
            {Contact{value.toStdString(), value.toStdString(), "", "", "", "", ""}});
        StartedCard started;
        auto* name = started.card.widget()->findChild<QLabel*>("标签10");
        QCOMPARE(name->text(), value);
        // text() returns the string as it was set even when the label renders it as markup, so the
        // format has to be checked too; a QLabel left at its default would detect <b> and show
        // bold text.
        QCOMPARE(name->textFormat(), Qt::PlainText);
        QCOMPARE(started.text("标签30"), value);
    }

    void noLayoutTextRemainsAfterStart() {
        support::writeContactFile({support::contactNamed("张三")});
        StartedCard started;
        for (const char* label : support::cardValueLabels) {
            QVERIFY(
                !QStringList({"透明标签", "姓名", "职务", "标签"}).contains(started.text(label)));
        }
        // The two counters are not among the value labels, so the loop above does not cover them.
        QVERIFY(started.text("标签2") != QStringLiteral("标签"));
        QVERIFY(started.text("标签3") != QStringLiteral("标签"));
    }

    void theFileIsBesideTheProgramWhateverTheCurrentDirectory() {
        QTemporaryDir elsewhere;
        const auto result = startInChild([&] {
            // If the directory cannot be changed, the child ends before it reports anything, and
            // the comparison of the output below fails.
            if (chdir(elsewhere.path().toLocal8Bit().constData()) != 0) {
                _exit(97);
            }
        });
        // An exact match also shows that no message box appeared on the way.
        QCOMPARE(result.output, std::string("started\n"));
        QVERIFY(toolkit::fileExists(contacts::contactFilePath(toolkit::programDirectory())));
        // The directory must be wholly empty, so a journal or temporary file written there would
        // be noticed as well.
        QVERIFY(QDir(elsewhere.path()).isEmpty());
    }

    void anUnopenableFileEndsWithTheMessageAndIsLeftAsItWas_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not a database") << QByteArray("这不是联系人文件\n");
        // SQLite itself accepts a file of no bytes as an empty database, so opening it without an
        // error is not enough to tell that it is no contact file.
        QTest::newRow("empty") << QByteArray();
        // The explicit length keeps the closing zero byte: 15 characters and the zero make the 16
        // bytes that begin every SQLite file. Without it the array would stop at 15.
        QTest::newRow("truncated header") << QByteArray("SQLite format 3\0", 16);
    }
    void anUnopenableFileEndsWithTheMessageAndIsLeftAsItWas() {
        QFETCH(QByteArray, content);
        const std::string path = contacts::contactFilePath(toolkit::programDirectory());
        {
            // The block closes the file, and so flushes it, before the child reads it.
            QFile file(QString::fromStdString(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const auto result = startInChild();
        QVERIFY(result.exited);
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.output.find("22222222222\n") != std::string::npos, result.output.c_str());
        // The message must hold more than the line with the number, so that the user is given some
        // further text.
        QVERIFY(result.output.size() > std::string("22222222222\n").size());
        QVERIFY(result.output.find("started") == std::string::npos);
        // Compared byte for byte: a failed open must not turn the file into a database, not even
        // the empty one.
        QCOMPARE(fileBytes(path), content);
    }

    void aDirectoryTheProgramMayNotWriteEndsWithTheCreateMessage() {
        // Only root can switch to another user, and the switch happens in the child, so the later
        // tests keep their rights.
        if (geteuid() != 0) {
            QSKIP("needs root to become another user");
        }
        const auto result = startInChild(support::dropPrivileges);
        QVERIFY(result.exited);
        QCOMPARE(result.exitCode, 0);
        QVERIFY(!result.output.empty());
        // The number belongs to the message for a file that cannot be opened; here there was no
        // file, so the message must be a different one.
        QVERIFY(result.output.find("22222222222") == std::string::npos);
        QVERIFY(result.output.find("started") == std::string::npos);
        QVERIFY(!toolkit::fileExists(contacts::contactFilePath(toolkit::programDirectory())));
    }

    // Two copies started at the same moment with no file: whichever loses says why, and the
    // file the other made is whole. A copy started on a file in use says so as always.
    void aCopyThatFindsTheFileTakenSaysWhy_data() {
        QTest::addColumn<OtherCopy>("otherCopy");
        QTest::addColumn<QString>("message");
        const QString race =
            QStringLiteral("另一个同时启动的翎卡簿刚刚建立了联系人文件，正在使用它。");
        // The file was in use before this start began, so the ordinary text with the number is
        // expected. The two rows below lose the race during creation and expect the other text,
        // without the number.
        QTest::newRow("file in use at the start")
            << OtherCopy::BeforeTheStart
            << QString::fromUtf8(contacts::fileInUseText.data(),
                                 static_cast<int>(contacts::fileInUseText.size())) +
                   QStringLiteral("22222222222");
        QTest::newRow("the other made it first") << OtherCopy::BeforeOurLink << race;
        QTest::newRow("the other opened ours first") << OtherCopy::BeforeOurOpen << race;
    }
    void aCopyThatFindsTheFileTakenSaysWhy() {
        QFETCH(OtherCopy, otherCopy);
        QFETCH(QString, message);
        const auto result = startInChild([otherCopy] {
            // init() has removed the file, so in this case the other copy creates it and holds it
            // before the start looks for it.
            if (otherCopy == OtherCopy::BeforeTheStart) {
                startOtherCopy();
            } else if (otherCopy == OtherCopy::BeforeOurLink) {
                // Replaced in the child only; the test process goes on with the real calls.
                contacts::creationSystemCalls().link = linkAfterTheOtherCopy;
            } else {
                contacts::creationSystemCalls().unlink = unlinkOnceTheOtherCopyOpened;
            }
        });
        QVERIFY(result.exited);
        QCOMPARE(result.exitCode, 0);
        // The whole output is compared, so a second message, a "started" or the other copy's
        // failure report would each fail the test.
        QCOMPARE(QString::fromStdString(result.output), message + "\n");

        contacts::RecordEngine engine;
        QVERIFY(openedOnceFree(engine));
        // No records but all seven fields: the file the winner left is a complete new one.
        QCOMPARE(engine.recordCount(), 0);
        QCOMPARE(engine.fieldCount(), 7);
        engine.closeFile();
        QCOMPARE(QString::fromStdString(support::integrityCheck(
                     contacts::contactFilePath(toolkit::programDirectory()))),
                 QStringLiteral("ok"));
        const auto directory =
            std::filesystem::path(contacts::contactFilePath(toolkit::programDirectory()))
                .parent_path();
        // Whichever copy lost, its temporary file must be gone from beside the contact file.
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            QVERIFY2(entry.path().filename().string().find(".new-") == std::string::npos,
                     entry.path().c_str());
        }
    }

    void theCloseLabelEndsAtOnceAndKeepsEveryRecord() {
        support::writeContactFile({support::contactNamed("张三")});
        const auto result = support::runInChild([] {
            StartedCard started;
            // The record goes in through the engine and the click follows at once, so nothing but
            // the add and the closing itself can have saved it.
            contacts::recordEngine().addRecord(support::contactNamed("李四"));
            support::clickControl(started.card.widget(), "标签1");
        });
        QVERIFY(result.exited);
        QCOMPARE(result.exitCode, 0);
        // Read by the parent after the child has ended, so this is what reached the file and not
        // what a running engine remembers.
        const auto records = support::readContactFile();
        QCOMPARE(records.size(), size_t(2));
        QCOMPARE(records[1][0], std::string("李四"));
    }

    // Counts edited by hand: mended at the open (a negative count) or by the recount after the
    // first card (a block's count alone, which the open leaves to it; a REPLACE in an earlier
    // block, which every cheap check passes); either way the card says so once and shows the
    // right count.
    void wrongCountsAreMendedAndToldOnce_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("total");
        QTest::newRow("at the open") << "UPDATE record_counts SET count = -3;"
                                     << "3";
        QTest::newRow("a block's count") << "UPDATE record_counts SET count = 70 WHERE shift = 6;"
                                         << "3";
        // SQLite does not run delete triggers for a row that REPLACE removes, unless recursive
        // triggers are on, but it does run the insert trigger. Three records plus rowid 100 plus
        // the new rowid 2 are thus counted as 5, while the table holds 4.
        QTest::newRow("after the first card")
            << "INSERT INTO records (rowid, f1, f2, f3, f4, f5, f6, f7)"
               " VALUES (100, '赵六', '', '', '', '', '', '');"
               "INSERT OR REPLACE INTO records (rowid, f1, f2, f3, f4, f5, f6, f7)"
               " VALUES (2, '李四', '', '', '', '', '', '');"
            << "4";
    }
    void wrongCountsAreMendedAndToldOnce() {
        QFETCH(QString, edit);
        QFETCH(QString, total);
        support::writeContactFile(support::contactsNamed({"张三", "李四", "王五"}));
        sqlite3* db = nullptr;
        sqlite3_open(contacts::contactFilePath(toolkit::programDirectory()).c_str(), &db);
        QCOMPARE(sqlite3_exec(db, edit.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        support::ModalScript script;
        script.then(
            support::acknowledge(QStringLiteral("联系人文件里的记录计数不对，已经重新计算。")));
        StartedCard started;
        // Runs the event loop until the message has been answered, since the recount may come only
        // after the card is shown.
        QTRY_VERIFY(script.done());
        // A further 200 ms of events gives a second message time to appear; it would be listed in
        // unexpected().
        QTest::qWait(200);
        QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.unexpected().join(", ")));
        QCOMPARE(started.text("标签2"), total);
        QCOMPARE(started.text("标签3"), QStringLiteral("1"));
        QCOMPARE(started.text("标签10"), QStringLiteral("张三"));
    }

    // A deletion asked for before the check of the counts has run: the check runs first, its
    // repair is told before the question, and the deletion leaves the right count.
    void aChangeBeforeTheCheckWaitsForItsRepair() {
        support::writeContactFile(support::contactsNamed({"张三", "李四", "王五"}));
        sqlite3* db = nullptr;
        sqlite3_open(contacts::contactFilePath(toolkit::programDirectory()).c_str(), &db);
        QCOMPARE(sqlite3_exec(db,
                              "INSERT INTO records (rowid, f1, f2, f3, f4, f5, f6, f7)"
                              " VALUES (100, '赵六', '', '', '', '', '', '');"
                              "INSERT OR REPLACE INTO records (rowid, f1, f2, f3, f4, f5, f6, f7)"
                              " VALUES (2, '李四', '', '', '', '', '', '');",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
        support::ModalScript script;
        // The order of the two answers is part of the test: the repair must be told first, and the
        // question about deleting comes second.
        script.then(
            support::acknowledge(QStringLiteral("联系人文件里的记录计数不对，已经重新计算。")));
        script.then([](QWidget* box) {
            QCOMPARE(support::messageText(box), QStringLiteral("你决定删除这条记录吗？"));
            support::pressMessageButton(box, QStringLiteral("是(&Y)"));
        });
        {
            StartedCard started;
            // No events have run since the start, so the label still shows the stored count: 3
            // records, 1 inserted and 1 replaced, counted as 5.
            QCOMPARE(started.text("标签2"), QStringLiteral("5"));  // before the check
            app::deleteCurrentRecord();
            QVERIFY(script.done());
            QTest::qWait(200);
            QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.unexpected().join(", ")));
            // The recount mends 5 to 4 and the deletion takes one away. A deletion from the wrong
            // count would have shown 4.
            QCOMPARE(started.text("标签2"), QStringLiteral("3"));
            // The first record, 张三, was on the card and is deleted, so the next one takes its
            // place.
            QCOMPARE(started.text("标签10"), QStringLiteral("李四"));
        }
        QCOMPARE(support::readContactFile().size(), size_t(3));
    }

    // ming.edb put back by hand beside the journal of a run that was ended while it added two
    // records to the file's earlier state: the card rolls the journal back only after copying
    // the pair, and says so once, naming the copy.
    void aJournalBesideTheFileIsCopiedFirstAndToldOnce() {
        support::writeContactFile(support::contactsNamed({"张三", "李四"}));
        const std::string path = contacts::contactFilePath(toolkit::programDirectory());
        const std::string backups = std::filesystem::path(path).parent_path() / "backups";
        // Copies left by an earlier run would be counted below.
        std::filesystem::remove_all(backups);
        // The helper returns an empty value when it could not leave a journal; without one the
        // rest of the test would have nothing to roll back.
        QVERIFY(!support::leaveEndedRunJournal(
                     path,
                     "INSERT INTO records (f1, f2, f3, f4, f5, f6, f7) VALUES "
                     "('王五', '', '', '', '', '', ''), ('赵六', '', '', '', '', '', '');")
                     .empty());

        QString told;
        support::ModalScript script;
        script.then([&](QWidget* box) {
            // Kept for later, because the name of the copy is known only once the backups
            // directory can be searched.
            told = support::messageText(box);
            support::pressMessageButton(box, QStringLiteral("确定"));
        });
        {
            StartedCard started;
            QTRY_VERIFY(script.done());
            QTest::qWait(200);
            QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.unexpected().join(", ")));
            // The two records the ended run was adding are gone with the rollback, and the two
            // written at the beginning remain.
            QCOMPARE(started.text("标签2"), QStringLiteral("2"));
        }
        int copies = 0;
        for (const auto& entry : std::filesystem::directory_iterator(backups)) {
            const std::string name = entry.path().filename().string();
            if (name.ends_with("-journal.edb")) {
                ++copies;
                // The message must give the full path of the copy, so that the user can find it.
                QVERIFY2(told.contains(QString::fromStdString(entry.path().string())),
                         qPrintable(told));
            }
        }
        QCOMPARE(copies, 1);
        QVERIFY2(told.contains(QStringLiteral("撤销")), qPrintable(told));
        // A script with no answers: any message at this second start is unexpected, which shows
        // that the journal was dealt with for good.
        support::ModalScript again;
        StartedCard reopened;
        QTest::qWait(300);
        QVERIFY2(again.unexpected().isEmpty(), qPrintable(again.unexpected().join(", ")));
        QCOMPARE(reopened.text("标签2"), QStringLiteral("2"));
        // Removed so that the directory beside the program is as the next test expects it.
        std::filesystem::remove_all(backups);
    }

    void aValueThatIsNotTextEndsWithRuntimeError5() {
        support::writeContactFile({support::contactNamed("张三")});
        sqlite3* db = nullptr;
        sqlite3_open(contacts::contactFilePath(toolkit::programDirectory()).c_str(), &db);
        QCOMPARE(sqlite3_exec(db, "UPDATE records SET f3 = 42", nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
        const auto result = startInChild();
        QVERIFY(result.exited);
        // Unlike the start-up failures above, which end with 0, this one ends with the error's own
        // number.
        QCOMPARE(result.exitCode, 5);
        // Found at position 0, so the error is the first thing reported and neither a card nor
        // another message came before it.
        QVERIFY2(result.output.find("运行时错误 5") == 0, result.output.c_str());
    }
};

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
