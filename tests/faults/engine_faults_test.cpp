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
#include "tests/faults/fault_injection.h"
#include "tests/support/child_process.h"
#include "tests/support/integrity_check.h"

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

enum class Change { Add, Modify, Delete };

struct Fault {
    const char* name;
    faults::Call call;
    int error;
    int spared;  // calls that still work first: later ones hit the journal or the commit
    Change change;
};

class FailingCallTest : public FaultFile, public ::testing::WithParamInterface<Fault> {};

TEST_P(FailingCallTest, RefusesTheChangeKeepsTheFileAndGoesOn) {
    const Fault& fault = GetParam();
    RecordEngine engine;
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    engine.goFirst();
    engine.skipRecords(1);  // on 李四

    faults::failFrom(fault.call, fault.error, fault.spared);
    bool answered = false;
    std::string leadIn;
    switch (fault.change) {
        case Change::Add:
            answered = engine.addRecord(recordFor("赵六"));
            leadIn = "无法加入记录。";
            break;
        case Change::Modify:
            answered = engine.modifyRecord(recordFor("李四改"));
            leadIn = "无法修改记录。";
            break;
        case Change::Delete:
            engine.deleteRecord();
            engine.purgeDeleted();
            answered = engine.recordCount() != 3;
            leadIn = "无法删除记录。";
            break;
    }
    const int injected = faults::injected();
    faults::heal();
    ASSERT_GT(injected, 0) << "no call failed";
    EXPECT_FALSE(answered);
    EXPECT_EQ(engine.lastErrorText().rfind(leadIn, 0), 0u) << engine.lastErrorText();
    // The engine's own view is the file's: nothing half done shows.
    EXPECT_EQ(readAll(engine), earlier);

    // Space is back: the next change works and lasts.
    ASSERT_TRUE(engine.addRecord(recordFor("孙七"))) << engine.lastErrorText();
    engine.goFirst();
    ASSERT_TRUE(engine.modifyRecord(recordFor("张三改"))) << engine.lastErrorText();
    Records expected = earlier;
    expected[0] = recordFor("张三改");
    expected.push_back(recordFor("孙七"));
    EXPECT_EQ(readAll(engine), expected);
    engine.closeFile();
    expectFileHolds(expected);
}

std::vector<Fault> faultTable() {
    std::vector<Fault> table;
    const struct {
        const char* name;
        faults::Call call;
        int error;
    } kinds[] = {{"WriteEio", faults::Call::Write, EIO},
                 {"WriteEnospc", faults::Call::Write, ENOSPC},
                 {"SyncEio", faults::Call::Sync, EIO}};
    const struct {
        const char* name;
        Change change;
    } changes[] = {{"Add", Change::Add}, {"Modify", Change::Modify}, {"Delete", Change::Delete}};
    for (const auto& kind : kinds) {
        for (const auto& change : changes) {
            for (int spared : {0, 1, 2, 3}) {
                table.push_back({kind.name, kind.call, kind.error, spared, change.change});
            }
        }
    }
    return table;
}

std::string faultName(const ::testing::TestParamInfo<Fault>& info) {
    static const char* changes[] = {"Add", "Modify", "Delete"};
    return std::string(info.param.name) + changes[static_cast<int>(info.param.change)] + "After" +
           std::to_string(info.param.spared);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailingCallTest, ::testing::ValuesIn(faultTable()), faultName);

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

}  // namespace
