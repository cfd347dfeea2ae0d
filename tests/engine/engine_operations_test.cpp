// The cursor, the changes and the search on a contact file, and the choices made where the
// interface leaves them open.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "contacts/record_engine.h"
#include "engine_test_support.h"

using contacts::RecordEngine;
using engine_test::sampleRecord;

namespace {

// Each test gets an empty, open contact file and works through the engine's cursor: a call moves
// it or changes the current record, and the record number and the first field then show where it
// stands and what it holds. addRecords fills the file with samples 1 to count, so record number
// and sample number agree until something is deleted, changed or added out of turn. Tests about
// lasting effects use reopen, which reads everything back from the file and starts on record 1.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.file("ming.edb");
        const auto fields = contacts::contactFields();
        ASSERT_TRUE(engine.createFile(path, fields)) << engine.lastErrorText();
        ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    }
    void addRecords(int count) {
        for (int k = 1; k <= count; ++k) {
            ASSERT_TRUE(engine.addRecord(sampleRecord(k))) << engine.lastErrorText();
        }
    }
    std::string name() const { return engine.readField(1).text; }
    void reopen() {
        engine.closeFile();
        ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    }

    engine_test::ScratchDirectory dir;
    std::string path;
    RecordEngine engine;
};

TEST_F(EngineTest, EmptyFileHasNoCurrentRecord) {
    EXPECT_EQ(engine.recordCount(), 0);
    EXPECT_EQ(engine.recordNumber(), 0);
    EXPECT_EQ(engine.fieldCount(), 7);
    engine.goFirst();
    engine.goLast();
    engine.skipRecords(1);
    engine.skipRecords(-1);
    // Number 0 means that there is no current record, and moving in either direction keeps it so.
    EXPECT_EQ(engine.recordNumber(), 0);
    const auto value = engine.readField(1);
    EXPECT_TRUE(value.isText);
    EXPECT_EQ(value.text, "");
    EXPECT_FALSE(engine.modifyRecord(sampleRecord(1)));
    EXPECT_EQ(engine.lastErrorText(), "没有当前记录，无法修改。");
    engine.deleteRecord();
    engine.purgeDeleted();
    // The condition accepts everything, yet the search fails because there is no record to ask it
    // about.
    EXPECT_FALSE(engine.findRecord([] { return true; }));
    EXPECT_EQ(engine.recordCount(), 0);
}

TEST_F(EngineTest, AddAppendsMakesCurrentAndLasts) {
    addRecords(3);
    EXPECT_EQ(engine.recordCount(), 3);
    EXPECT_EQ(engine.recordNumber(), 3);
    EXPECT_EQ(engine.readField(7).text, "user3@example.com");
    // Adding from record 1 shows that a new record goes to the end, not after the current one.
    engine.goFirst();
    ASSERT_TRUE(engine.addRecord(sampleRecord(4)));
    EXPECT_EQ(engine.recordNumber(), 4);
    reopen();
    EXPECT_EQ(engine.recordCount(), 4);
    EXPECT_EQ(engine.recordNumber(), 1);
    for (int k = 1; k <= 4; ++k) {
        for (int field = 1; field <= 7; ++field) {
            // Fields are numbered from 1 and the sample's texts from 0, hence field - 1.
            EXPECT_EQ(engine.readField(field).text, sampleRecord(k)[field - 1]);
        }
        engine.skipRecords(1);
    }
}

TEST_F(EngineTest, AddRecordsAppendsAllOrNone) {
    addRecords(2);
    engine.goFirst();
    std::vector<std::vector<std::string>> batch = {sampleRecord(3), sampleRecord(4)};
    ASSERT_TRUE(engine.addRecords(batch)) << engine.lastErrorText();
    EXPECT_EQ(engine.recordCount(), 4);
    EXPECT_EQ(engine.recordNumber(), 4);
    EXPECT_EQ(engine.readField(7).text, "user4@example.com");

    batch = {sampleRecord(5), sampleRecord(6)};
    // Only the second record of the batch is too long. The first would be accepted alone but must
    // not be stored either, so the count stays at 4. The message gives the position in the batch,
    // counted from 1.
    batch[1][0] = std::string(61, 'x');
    EXPECT_FALSE(engine.addRecords(batch));
    EXPECT_NE(engine.lastErrorText().find("第 2 条记录"), std::string::npos);
    reopen();
    EXPECT_EQ(engine.recordCount(), 4);
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(engine.readField(7).text, sampleRecord(k)[6]);
        engine.skipRecords(1);
    }
}

TEST_F(EngineTest, RefusesWrongNumberOfTexts) {
    std::vector<std::string> six(6, "x");
    EXPECT_FALSE(engine.addRecord(six));
    EXPECT_FALSE(engine.lastErrorText().empty());
    EXPECT_EQ(engine.recordCount(), 0);
}

// The start and the expected end are record numbers from 1 to 5. The count is the signed distance
// asked for, which may reach far beyond either end.
struct SkipCase {
    std::int64_t from;
    std::int64_t count;
    std::int64_t expected;
};

class SkipTest : public EngineTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipTest, StopsAtEitherEnd) {
    addRecords(5);
    engine.goFirst();
    // The first skip only brings the cursor to the starting record: from 3, it goes 2 on from
    // record 1. The second skip is the one under test.
    engine.skipRecords(GetParam().from - 1);
    engine.skipRecords(GetParam().count);
    EXPECT_EQ(engine.recordNumber(), GetParam().expected);
    EXPECT_EQ(name(), sampleRecord(static_cast<int>(GetParam().expected))[0]);
}

// The extremes catch arithmetic that overflows: 3 + maxCount does not fit in 64 bits, and minCount
// has no positive counterpart to negate it to. Both must simply stop at the end they point to,
// record 5 or record 1.
constexpr auto maxCount = std::numeric_limits<std::int64_t>::max();
constexpr auto minCount = std::numeric_limits<std::int64_t>::min();
INSTANTIATE_TEST_SUITE_P(Counts, SkipTest,
                         ::testing::Values(SkipCase{1, 1, 2}, SkipCase{3, -1, 2},
                                           SkipCase{1, -1, 1}, SkipCase{5, 1, 5}, SkipCase{2, 0, 2},
                                           SkipCase{2, 100, 5}, SkipCase{4, -100, 1},
                                           SkipCase{3, maxCount, 5}, SkipCase{3, minCount, 1}));

TEST_F(EngineTest, GoFirstAndGoLast) {
    addRecords(5);
    engine.goFirst();
    EXPECT_EQ(engine.recordNumber(), 1);
    EXPECT_EQ(name(), "张伟1");
    engine.goLast();
    EXPECT_EQ(engine.recordNumber(), 5);
    EXPECT_EQ(name(), "张伟5");
}

TEST_F(EngineTest, ModifyOverwritesTheCurrentRecordOnly) {
    addRecords(3);
    engine.goFirst();
    engine.skipRecords(1);
    // Sample 20 is not among the three records, so its name can come only from this change.
    // Records 1 and 3 are read again after the reopen to show that they kept theirs.
    ASSERT_TRUE(engine.modifyRecord(sampleRecord(20))) << engine.lastErrorText();
    EXPECT_EQ(name(), "张伟20");
    EXPECT_EQ(engine.recordNumber(), 2);
    reopen();
    EXPECT_EQ(name(), "张伟1");
    engine.skipRecords(1);
    EXPECT_EQ(name(), "张伟20");
    engine.skipRecords(1);
    EXPECT_EQ(name(), "张伟3");
    EXPECT_EQ(engine.recordCount(), 3);
}

struct PurgeCase {
    std::vector<int> deleted;  // record numbers, marked one after another
    std::vector<int> kept;     // sample numbers left, in order
};

class PurgeTest : public EngineTest, public ::testing::WithParamInterface<PurgeCase> {};

TEST_P(PurgeTest, RemovesMarkedAndNumbersTheRestAnew) {
    addRecords(4);
    // Marking leaves the numbers as they are, so the numbers in a case refer to the original four
    // records: {1, 3} marks 张伟1 and 张伟3, although 1 is already marked when 3 is looked up.
    for (int number : GetParam().deleted) {
        engine.goFirst();
        engine.skipRecords(number - 1);
        engine.deleteRecord();
    }
    EXPECT_EQ(engine.recordCount(), 4) << "marking alone removes nothing";
    engine.purgeDeleted();
    const auto& kept = GetParam().kept;
    ASSERT_EQ(engine.recordCount(), static_cast<std::int64_t>(kept.size()));
    // Where the cursor lands after the purge is left open. It must only be on an existing record,
    // and it is 0 exactly when no record is left.
    EXPECT_LE(engine.recordNumber(), engine.recordCount());
    EXPECT_EQ(engine.recordNumber() == 0, kept.empty());
    // The first pass checks the engine that did the purge, the second the state read back from the
    // file. With {1, 3} deleted, both find 张伟2 as record 1 and 张伟4 as record 2.
    for (int pass = 0; pass < 2; ++pass) {
        engine.goFirst();
        for (std::size_t k = 0; k < kept.size(); ++k) {
            EXPECT_EQ(engine.recordNumber(), static_cast<std::int64_t>(k + 1));
            EXPECT_EQ(name(), sampleRecord(kept[k])[0]);
            engine.skipRecords(1);
        }
        reopen();
    }
}

INSTANTIATE_TEST_SUITE_P(Marks, PurgeTest,
                         ::testing::Values(PurgeCase{{2}, {1, 3, 4}}, PurgeCase{{1}, {2, 3, 4}},
                                           PurgeCase{{4}, {1, 2, 3}}, PurgeCase{{1, 3}, {2, 4}},
                                           PurgeCase{{1, 2, 3, 4}, {}}));

TEST_F(EngineTest, AddAfterPurgingTheLastStillAppends) {
    addRecords(3);
    engine.goLast();
    engine.deleteRecord();
    engine.purgeDeleted();
    // The new record takes number 3, which the purge set free, and after the reopen it must still
    // be the last in file order.
    ASSERT_TRUE(engine.addRecord(sampleRecord(9)));
    EXPECT_EQ(engine.recordNumber(), 3);
    reopen();
    engine.goLast();
    EXPECT_EQ(name(), "张伟9");
}

TEST_F(EngineTest, FindStopsOnFirstMatchFromTheCurrentRecord) {
    addRecords(5);
    ASSERT_TRUE(engine.addRecord(sampleRecord(2)));  // a second "张伟2", record 6
    engine.goFirst();
    int asked = 0;
    // The condition gets no argument. It reads the current record through the engine, which works
    // because the search moves the cursor to each record before it asks.
    auto isTwo = [&] {
        ++asked;
        return engine.readField(1).text == "张伟2";
    };
    EXPECT_TRUE(engine.findRecord(isTwo));
    EXPECT_EQ(engine.recordNumber(), 2);
    EXPECT_EQ(engine.readField(7).text, "user2@example.com") << "the hit stays readable";
    // Record 1 is asked and refused, record 2 is asked and accepted, and the search goes no
    // further.
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(engine.findRecord(isTwo)) << "the current record itself is asked first";
    EXPECT_EQ(engine.recordNumber(), 2);
    // The current record is asked first, so a search for the next match has to step off the hit.
    // From record 3 it passes 3, 4 and 5 and stops on 6.
    engine.skipRecords(1);
    EXPECT_TRUE(engine.findRecord(isTwo));
    EXPECT_EQ(engine.recordNumber(), 6);
}

TEST_F(EngineTest, FindWithoutMatchReturnsToTheStart) {
    addRecords(5);
    engine.goFirst();
    engine.skipRecords(2);
    std::vector<std::string> seen;
    EXPECT_FALSE(engine.findRecord([&] {
        seen.push_back(engine.readField(1).text);
        return false;
    }));
    // The search runs from record 3 to the end and does not wrap round to records 1 and 2. The
    // cursor then goes back to where it started.
    EXPECT_EQ(seen, (std::vector<std::string>{"张伟3", "张伟4", "张伟5"}));
    EXPECT_EQ(engine.recordNumber(), 3);
    EXPECT_EQ(name(), "张伟3");
}

TEST_F(EngineTest, CloseTwiceIsHarmless) {
    addRecords(1);
    engine.closeFile();
    engine.closeFile();
    EXPECT_FALSE(engine.isOpen());
    // A closed engine still answers: it has no records and its fields read as empty text.
    EXPECT_EQ(engine.recordCount(), 0);
    EXPECT_EQ(engine.readField(1).text, "");
}

TEST(RecordEngineSingleton, IsOneEngine) {
    EXPECT_EQ(&contacts::recordEngine(), &contacts::recordEngine());
}

}  // namespace
