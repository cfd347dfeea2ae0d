// Writes and syncs that fail under every kind of change, and a disk that fills up: the engine
// answers false with its text, the file keeps every earlier record, and the engine goes on
// once the disk works again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "contacts/record_file.h"
#include "contacts/record_file_reader.h"
#include "tests/faults/fault_injection.h"
#include "tests/support/child_process.h"
#include "tests/support/integrity_check.h"
#include "tests/support/old_versions.h"

namespace {

using contacts::RecordEngine;
using Record = std::vector<std::string>;
using Records = std::vector<Record>;

Record recordFor(const std::string& name) {
    return {name, "职务", "单位", "地址", "10001", "010-1", name + "@example.com"};
}

Records readAll(RecordEngine& engine) {
    Records records;
    engine.goFirst();
    for (std::int64_t k = 1; k <= engine.recordCount(); ++k, engine.skipRecords(1)) {
        Record record;
        for (int field = 1; field <= contacts::contactFieldCount; ++field) {
            record.push_back(engine.readField(field).text);
        }
        records.push_back(record);
    }
    return records;
}

class FaultFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/var/tmp/faults-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/ming.edb";
        RecordEngine engine;
        ASSERT_TRUE(engine.createFile(path, contacts::contactFields())) << engine.lastErrorText();
        ASSERT_TRUE(engine.openFile(path));
        for (const char* name : {"张三", "李四", "王五"}) {
            ASSERT_TRUE(engine.addRecord(recordFor(name)));
            earlier.push_back(recordFor(name));
        }
    }
    void TearDown() override {
        faults::heal();
        std::filesystem::remove_all(dir);
    }

    // A fresh engine finds exactly `expected`, and SQLite finds the file sound.
    void expectFileHolds(const Records& expected) {
        RecordEngine engine;
        ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
        EXPECT_EQ(readAll(engine), expected);
        engine.closeFile();
        EXPECT_EQ(support::integrityCheck(path), "ok");
    }

    std::string dir;
    std::string path;
    Records earlier;
};

// Import adds through addRecords, Session through the streamed import with cards.
enum class Change { Add, Modify, Delete, Import, Session };

struct Fault {
    const char* name;
    faults::Call call;
    int error;
    Change change;
    int times;  // calls that fail; -1: the disk keeps failing until healed
};

// What a change answered under a fault, and the lead its refusal begins with.
struct Answer {
    bool saved = false;
    std::string refused;
};

Answer makeChange(RecordEngine& engine, Change change) {
    switch (change) {
        case Change::Add:
            return {engine.addRecord(recordFor("赵六")), "无法加入记录。"};
        case Change::Modify:
            return {engine.modifyRecord(recordFor("李四改")), "无法修改记录。"};
        case Change::Delete:
            engine.deleteRecord();
            return {engine.purgeDeleted(), "无法删除记录。"};
        case Change::Import: {
            const Records cards = {recordFor("赵六"), recordFor("孙七"), recordFor("周八")};
            return {engine.addRecords(cards), "无法加入记录。"};
        }
        case Change::Session: {
            bool saved = engine.beginImport();
            for (const char* name : {"赵六", "孙七", "周八"}) {
                saved = saved && engine.importRecord(recordFor(name), {"vcard", name});
            }
            return {saved && engine.commitImport(), "无法加入记录。"};
        }
    }
    return {};
}

// The file's records once the change is in it, the engine standing on 李四.
Records changed(Records records, Change change) {
    switch (change) {
        case Change::Add:
            records.push_back(recordFor("赵六"));
            break;
        case Change::Modify:
            records[1] = recordFor("李四改");
            break;
        case Change::Delete:
            records.erase(records.begin() + 1);
            break;
        case Change::Import:
        case Change::Session:
            for (const char* name : {"赵六", "孙七", "周八"}) {
                records.push_back(recordFor(name));
            }
            break;
    }
    return records;
}

class FailingCallTest : public FaultFile, public ::testing::WithParamInterface<Fault> {
  public:
    // The sweep's figures over every change and fault.
    static void TearDownTestSuite() {
        std::printf(
            "engine fault sweeps: %d failing calls, outcome told wrongly: %d,"
            " duplicates after a retry: %d\n",
            cases, toldWrongly, duplicates);
    }

  protected:
    static inline int cases = 0;
    static inline int toldWrongly = 0;
    static inline int duplicates = 0;

    // A fresh copy of the three records, so that every failing call meets the same file.
    void remakeFile() {
        faults::heal();
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-journal");
        RecordEngine engine;
        ASSERT_TRUE(engine.createFile(path, contacts::contactFields()));
        ASSERT_TRUE(engine.openFile(path));
        for (const Record& record : earlier) {
            ASSERT_TRUE(engine.addRecord(record));
        }
    }
};

// Each call of the change fails in turn, the commit's own sync among them: the answer is what
// the file holds, the engine's view is the file's, and a retry after "not saved" stores the
// change once.
TEST_P(FailingCallTest, TellsWhetherTheChangeIsInTheFile) {
    const Fault& fault = GetParam();
    int savedDespite = 0;
    int spared = 0;
    for (;; ++spared) {
        SCOPED_TRACE("calls spared: " + std::to_string(spared));
        remakeFile();
        RecordEngine engine;
        ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
        engine.goFirst();
        engine.skipRecords(1);  // on 李四

        faults::failFrom(fault.call, fault.error, spared, fault.times);
        const Answer answer = makeChange(engine, fault.change);
        const int injected = faults::injected();
        faults::heal();
        if (injected == 0) {
            EXPECT_TRUE(answer.saved) << "every call worked";
            break;
        }
        if (answer.saved) {
            // SQLite itself ignores a failing sync of the directory: nothing to tell then.
            savedDespite += engine.diskWarningText().empty() ? 0 : 1;
        } else {
            // Even a disk that keeps failing leaves the answer certain: the journal or a
            // read-only look at the file tells.
            EXPECT_EQ(engine.lastErrorText().rfind(answer.refused, 0), 0u)
                << engine.lastErrorText();
        }
        // The engine's own view is the file's: nothing half done, no stale count.
        const Records made = changed(earlier, fault.change);
        ++cases;
        toldWrongly += readAll(engine) == (answer.saved ? made : earlier) ? 0 : 1;
        EXPECT_EQ(readAll(engine), answer.saved ? made : earlier);

        // Told "not saved", the person tries again: the change is stored once.
        if (!answer.saved) {
            engine.goFirst();
            engine.skipRecords(1);
            ASSERT_TRUE(makeChange(engine, fault.change).saved) << engine.lastErrorText();
        }
        duplicates += readAll(engine) == made ? 0 : 1;
        EXPECT_EQ(readAll(engine), made);
        EXPECT_FALSE(engine.importOpen());
        engine.closeFile();
        expectFileHolds(made);
        if (fault.change == Change::Session) {
            EXPECT_EQ(support::queryRecovered(path, "SELECT count(*) FROM cards"), 3)
                << "a card lost or stored twice";
        }
        ASSERT_LT(spared, 100) << "the change never stopped failing";
    }
    EXPECT_GT(spared, 2) << "too few calls failed to reach the commit";
    if (fault.call == faults::Call::Sync && fault.times > 0) {
        // The last sync is the commit point: the change is in the file when it fails.
        EXPECT_GT(savedDespite, 0) << "no failing sync came after the commit point";
    }
}

std::vector<Fault> faultTable() {
    std::vector<Fault> table;
    for (const faults::Kind& kind : faults::writeAndSyncFailures) {
        for (const Change change :
             {Change::Add, Change::Modify, Change::Delete, Change::Import, Change::Session}) {
            for (const int times : {1, -1}) {
                table.push_back({kind.name, kind.call, kind.error, change, times});
            }
        }
    }
    return table;
}

std::string faultName(const ::testing::TestParamInfo<Fault>& info) {
    static const char* changes[] = {"Add", "Modify", "Delete", "Import", "Session"};
    return std::string(info.param.name) + changes[static_cast<int>(info.param.change)] +
           (info.param.times > 0 ? "Once" : "Persistent");
}

INSTANTIATE_TEST_SUITE_P(Faults, FailingCallTest, ::testing::ValuesIn(faultTable()), faultName);

// A streamed import writes before its commit (the journal, and pages beyond SQLite's cache): a
// disk that fails then ends the import, rolled back, with the engine's text, and the next import
// works.
TEST_F(FaultFile, AnImportThatFailsMidwayEndsRolledBack) {
    for (const int error : {EIO, ENOSPC}) {
        SCOPED_TRACE(error);
        RecordEngine engine;
        ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
        ASSERT_TRUE(engine.beginImport()) << engine.lastErrorText();
        // Past the first records' pages, so that the failure comes amid the records.
        faults::failFrom(faults::Call::Write, error, 20);
        const contacts::StoredCard card{std::string(4000, 'v'), "derived"};
        int added = 0;
        while (added < 100000 &&
               engine.importRecord(recordFor("导入" + std::to_string(added)), card)) {
            ++added;
        }
        faults::heal();
        ASSERT_LT(added, 100000) << "nothing was written before the commit";
        EXPECT_GT(added, 0);
        EXPECT_FALSE(engine.importOpen());
        EXPECT_EQ(engine.lastErrorText().rfind("无法加入记录。", 0), 0u) << engine.lastErrorText();
        EXPECT_EQ(engine.lastError().kind,
                  error == ENOSPC ? contacts::ErrorKind::diskFull : contacts::ErrorKind::io);
        EXPECT_EQ(readAll(engine), earlier);
        ASSERT_TRUE(engine.beginImport()) << engine.lastErrorText();
        ASSERT_TRUE(engine.importRecord(recordFor("赵六"), card));
        ASSERT_TRUE(engine.commitImport()) << engine.lastErrorText();
        engine.closeFile();
        expectFileHolds(changed(earlier, Change::Add));
        earlier = changed(earlier, Change::Add);
    }
}

// A disk that fills: in a child with a file-size limit, adds until one is refused, then a
// modification and a deletion on the full disk; the limit goes, and the engine goes on.
TEST_F(FaultFile, AFullDiskRefusesThenWorksOnceSpaceIsBack) {
    const support::ChildResult child = support::runInChild([&] {
        RecordEngine engine;
        if (!engine.openFile(path)) {
            ::_exit(2);
        }
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit full{96 * 1024, limit.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &full);
        const Record large(7, std::string(60, 'x'));
        int added = 0;
        while (added < 100000 && engine.addRecord(large)) {
            ++added;
        }
        const bool addRefused = engine.lastErrorText().rfind("无法加入记录。", 0) == 0;
        const auto count = engine.recordCount();
        engine.goFirst();
        // Both may be refused (the journal cannot grow) or fit; either way nothing is lost.
        const bool modified = engine.modifyRecord(Record(7, std::string(60, 'y')));
        engine.goLast();
        engine.deleteRecord();
        engine.purgeDeleted();
        const bool deleted = engine.recordCount() == count - 1;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool addsAgain = engine.addRecord(recordFor("空间回来了"));
        support::reportToParent(std::to_string(added) + " " + std::to_string(addRefused) + " " +
                                std::to_string(modified) + " " + std::to_string(deleted) + " " +
                                std::to_string(addsAgain));
        ::_exit(0);
    });
    ASSERT_TRUE(child.exited && child.exitCode == 0);
    int added = 0, addRefused = 0, modified = 0, deleted = 0, addsAgain = 0;
    ASSERT_EQ(std::sscanf(child.output.c_str(), "%d %d %d %d %d", &added, &addRefused, &modified,
                          &deleted, &addsAgain),
              5);
    EXPECT_GT(added, 0);
    EXPECT_LT(added, 100000) << "the limit never bit";
    EXPECT_TRUE(addRefused);
    EXPECT_TRUE(addsAgain);

    Records expected = earlier;
    for (int k = 0; k < added; ++k) {
        expected.push_back(Record(7, std::string(60, 'x')));
    }
    if (modified) {
        expected[0] = Record(7, std::string(60, 'y'));
    }
    if (deleted) {
        expected.pop_back();
    }
    expected.push_back(recordFor("空间回来了"));
    expectFileHolds(expected);
}

// A disk that fails reads: a fresh engine has read only record 1's page, so a move to a record
// on another page reaches the disk. Long texts put a few records on each page.
class ReadFaultFile : public FaultFile {
  protected:
    static Record longRecord(int k) {
        Record record(7, std::string(55, 'a' + k % 26) + "一二三" + std::to_string(k % 10));
        record[0] = "名字" + std::to_string(k);
        return record;
    }
    void SetUp() override {
        FaultFile::SetUp();
        RecordEngine engine;
        ASSERT_TRUE(engine.openFile(path));
        for (int k = 0; k < 60; ++k) {
            ASSERT_TRUE(engine.addRecord(longRecord(k)));
            earlier.push_back(longRecord(k));
        }
    }
};

TEST_F(ReadFaultFile, AnUnreadableRecordIsToldAndNeverTakenForBlanks) {
    RecordEngine engine;
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    engine.goFirst();
    faults::failFrom(faults::Call::Read, EIO);
    engine.goLast();
    ASSERT_GT(faults::injected(), 0) << "the last record's page was read before";
    EXPECT_TRUE(engine.currentReadFailed());
    EXPECT_EQ(engine.recordNumber(), engine.recordCount());
    EXPECT_EQ(engine.lastErrorText().rfind("无法读出当前记录。文件已损坏，或者磁盘读写出错。", 0),
              0u)
        << engine.lastErrorText();

    EXPECT_FALSE(engine.modifyRecord(recordFor("空白")));
    EXPECT_EQ(engine.lastErrorText(), "当前记录无法读出，不能修改。");

    faults::heal();
    engine.goFirst();
    engine.goLast();
    EXPECT_FALSE(engine.currentReadFailed());
    EXPECT_EQ(engine.readField(1).text, earlier.back()[0]) << "the next read shows it again";
    engine.closeFile();
    expectFileHolds(earlier);
}

TEST_F(ReadFaultFile, ASearchThatCannotReadSaysSoRatherThanNotFound) {
    RecordEngine engine;
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    engine.goFirst();
    engine.skipRecords(1);
    const std::string wanted = earlier.back()[0];
    const auto byName = [&engine, &wanted] { return engine.readFieldView(1).text == wanted; };
    faults::failFrom(faults::Call::Read, EIO);
    engine.goFirst();
    EXPECT_FALSE(engine.findRecord(byName));
    ASSERT_GT(faults::injected(), 0);
    EXPECT_TRUE(engine.findFailed());
    EXPECT_EQ(engine.lastErrorText().rfind("查找记录时出错。", 0), 0u) << engine.lastErrorText();

    faults::heal();
    engine.goFirst();
    EXPECT_TRUE(engine.findRecord(byName));
    EXPECT_FALSE(engine.findFailed());
    EXPECT_EQ(engine.recordNumber(), engine.recordCount());
    engine.goFirst();
    EXPECT_FALSE(engine.findRecord([] { return false; }));
    EXPECT_FALSE(engine.findFailed()) << "a search that reads everything finds nothing";
}

// The export's read-only snapshot on a disk that fails reads, from the header on to the last
// page: the cause told is the disk, never a damaged or a foreign file.
TEST_F(ReadFaultFile, AnExportThatCannotReadBlamesTheDisk) {
    for (const int spared : {0, 1, 2, 3, 4, 6, 10, 20}) {
        SCOPED_TRACE(spared);
        std::vector<contacts::FieldInfo> fields;
        contacts::EngineError error;
        int records = 0;
        faults::failFrom(faults::Call::Read, EIO, spared);
        const bool read = contacts::readRecordFile(
            path, fields, [&](std::span<const std::string_view>) { ++records; }, error);
        const int failed = faults::injected();
        faults::heal();
        if (failed == 0) {
            EXPECT_TRUE(read) << error.text;
            continue;
        }
        EXPECT_FALSE(read);
        EXPECT_EQ(error.kind, contacts::ErrorKind::io);
        EXPECT_NE(error.text.find("磁盘读写出错。"), std::string::npos) << error.text;
        EXPECT_EQ(error.text.find("损坏"), std::string::npos) << error.text;
        EXPECT_EQ(error.text.find("不是本程序"), std::string::npos) << error.text;
    }
}

}  // namespace

namespace {

// The upgrade from versions 1, 2 and 3 under each failing sync in turn, the commit's own among
// them: the open answers true exactly when the file now carries the new version, and either way
// the file opens afterwards with every record.
TEST(UpgradeFaults, TheOpenTellsWhetherTheUpgradeIsInTheFile) {
    char pattern[] = "/var/tmp/faults-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string path = dir + "/ming.edb";
    const std::string versionTwo = dir + "-version2.edb";
    const std::string versionThree = dir + "-version3.edb";
    support::writeVersionTwoCopy(LINGKABU_ENGINE_FIXTURES "/version1.edb", versionTwo);
    support::writeVersionThreeCopy(LINGKABU_ENGINE_FIXTURES "/version1.edb", versionThree);
    int upgradedDespite = 0;
    for (const std::string& source :
         {std::string(LINGKABU_ENGINE_FIXTURES "/version1.edb"), versionTwo, versionThree}) {
        for (int spared = 0;; ++spared) {
            SCOPED_TRACE(source + ", calls spared: " + std::to_string(spared));
            std::filesystem::remove_all(dir);
            std::filesystem::create_directory(dir);
            std::filesystem::copy_file(source, path);
            RecordEngine engine;
            faults::failFrom(faults::Call::Sync, EIO, spared, 1);
            const bool opened = engine.openFile(path);
            const int injected = faults::injected();
            faults::heal();
            const std::string warning = engine.diskWarningText();
            engine.closeFile();
            EXPECT_EQ(opened, support::userVersion(path) == contacts::recordFileVersion)
                << engine.lastErrorText();
            upgradedDespite += opened && !warning.empty() ? 1 : 0;

            RecordEngine again;
            ASSERT_TRUE(again.openFile(path)) << again.lastErrorText();
            EXPECT_EQ(again.recordCount(), 5);
            again.closeFile();
            EXPECT_EQ(support::integrityCheck(path), "ok");
            if (injected == 0) {
                EXPECT_TRUE(opened);
                break;
            }
            ASSERT_LT(spared, 100);
        }
    }
    std::filesystem::remove(versionTwo);
    std::filesystem::remove(versionThree);
    EXPECT_GT(upgradedDespite, 0) << "no failing sync came after the commit point";
    std::filesystem::remove_all(dir);
}

}  // namespace
