// An import started from the desktop entry (--gui): its outcome in a message box, and the
// question whether to import the others when cards would be refused.
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

#include "contacts/record_file_reader.h"
#include "exchange/gui_outcome.h"
#include "tests/support/modal_script.h"
#include "toolkit/toolkit.h"

namespace {

QString quoted(const std::string& text) {
    return QStringLiteral("“") + QString::fromStdString(text) + QStringLiteral("”");
}

}  // namespace

class GuiOutcomeTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    const std::string tooLong = std::string(61, 'n');

    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }

    std::string write(const char* name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

    exchange::ImportOptions optionsFor(const std::string& input) const {
        exchange::ImportOptions options;
        options.contactFile = path("ming.edb");
        options.inputs = {input};
        return options;
    }

    QStringList namesInFile() const {
        QStringList names;
        std::vector<contacts::FieldInfo> fields;
        std::string error;
        const bool read = contacts::readRecordFile(
            path("ming.edb"), fields,
            [&](std::span<const std::string_view> texts) {
                names << QString::fromUtf8(texts[0].data(), static_cast<int>(texts[0].size()));
            },
            error);
        return read ? names : QStringList{QString::fromStdString(error)};
    }

    // 甲 is in the file already; of the three cards, 甲 is a duplicate and the last is refused.
    std::string input() const {
        return write("in.csv", "姓名,电话\n甲,1\n乙,2\n" + tooLong + ",3\n");
    }

    QString refusalsPrefix() const {
        return QStringLiteral("以下 1 位联系人无法导入：\n  文件") + quoted(path("in.csv")) +
               QStringLiteral("第 4 行，") + quoted(tooLong.substr(0, 40) + "…") +
               QStringLiteral("：");
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        toolkit::setUpApplication();
    }
    void init() {
        QDir(dir.path()).remove(QStringLiteral("ming.edb"));
        QCOMPARE(exchange::importContacts(optionsFor(write("seed.csv", "姓名\n甲\n"))).exitCode,
                 exchange::exitDone);
    }
    void cleanup() { QVERIFY(support::noWindowLeft()); }

    void theOutcomeTellsTheImportedAndTheSkipped() {
        QString seen;
        support::ModalScript script;
        script.then(support::acknowledge(
            QStringLiteral("已导入 1 位联系人，跳过 1 位（已有同名记录）。\n  文件") +
                quoted(path("dup.csv")) + QStringLiteral("第 2 行，“甲”：已有同名记录\n"),
            &seen));
        const auto outcome =
            exchange::importWithMessageBoxes(optionsFor(write("dup.csv", "姓名\n甲\n乙\n")));
        QVERIFY(script.done());
        QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.unexpected().join("; ")));
        QCOMPARE(outcome.exitCode, exchange::exitDone);
        QCOMPARE(namesInFile(), (QStringList{"甲", "乙"}));
    }

    void refusedCardsAreListedAndTheOthersOffered_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("outcomeStart");
        QTest::addColumn<QString>("outcomeEnd");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("yes: the others imported")
            << QStringLiteral("是(&Y)") << int(exchange::exitDone)
            << QStringLiteral("已导入 1 位联系人，跳过 1 位（已有同名记录）。\n") << QString()
            << QStringList{"甲", "乙"};
        QTest::newRow("no: nothing imported")
            << QStringLiteral("否(&N)") << int(exchange::exitRefused) << refusalsPrefix()
            << QStringLiteral("没有导入任何联系人。\n") << QStringList{"甲"};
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

        QVERIFY2(question.startsWith(refusalsPrefix()), qPrintable(question));
        QVERIFY2(question.contains(QStringLiteral("最多 60 个字，现在有 61 个字")),
                 qPrintable(question));
        QVERIFY2(question.endsWith(QStringLiteral("\n\n要导入其余的联系人吗？")),
                 qPrintable(question));
        QVERIFY2(outcomeText.startsWith(outcomeStart), qPrintable(outcomeText));
        QVERIFY2(outcomeText.endsWith(outcomeEnd), qPrintable(outcomeText));
        QVERIFY2(outcomeText.contains(refusalsPrefix()), qPrintable(outcomeText));
        QCOMPARE(outcome.exitCode, exitCode);
        QCOMPARE(namesInFile(), names);
    }
};

QTEST_MAIN(GuiOutcomeTest)
#include "gui_outcome_test.moc"
