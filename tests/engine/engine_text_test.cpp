// What a field holds: UTF-8 texts up to the field's length in characters, stored unchanged,
// and values of other types that another tool may have put there.
#include <gtest/gtest.h>

#include "contacts/record_engine.h"
#include "engine_test_support.h"

using contacts::RecordEngine;

namespace {

// Repeats whole pieces, so the count is in characters where piece is one character: 60 times 张 is
// 180 bytes.
std::string repeat(const std::string& piece, int times) {
    std::string text;
    for (int k = 0; k < times; ++k) {
        text += piece;
    }
    return text;
}

// Starts each test with an open file that holds one record, sampleRecord(1), so a record added by
// the test is the second.
class TextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.file("ming.edb");
        const auto fields = contacts::contactFields();
        ASSERT_TRUE(engine.createFile(path, fields));
        ASSERT_TRUE(engine.openFile(path));
        ASSERT_TRUE(engine.addRecord(engine_test::sampleRecord(1)));
    }
    // Declared before the engine and therefore destroyed after it: the engine is gone before the
    // directory is removed.
    engine_test::ScratchDirectory dir;
    std::string path;
    RecordEngine engine;
};

struct LimitCase {
    // Counted from 1, as readField counts; the place in a record vector is one less.
    int field;
    std::string text;
    std::string error;  // empty: accepted
};

class LimitTest : public TextTest, public ::testing::WithParamInterface<LimitCase> {};

// Sends the same text through addRecord and modifyRecord, which must agree on it. The bytes taken
// beforehand show that a refusal by either one leaves the file untouched.
TEST_P(LimitTest, CountsCharactersAndNeverCuts) {
    auto record = engine_test::sampleRecord(2);
    record[GetParam().field - 1] = GetParam().text;
    const std::string before = engine_test::readBytes(path);
    const bool accepted = GetParam().error.empty();

    EXPECT_EQ(engine.addRecord(record), accepted);
    EXPECT_EQ(engine.recordCount(), accepted ? 2 : 1);
    // Moves to record 1, so the change is tried on a record whose old content is known.
    engine.goFirst();
    EXPECT_EQ(engine.modifyRecord(record), accepted);
    if (accepted) {
        EXPECT_EQ(engine.readField(GetParam().field).text, GetParam().text);
    } else {
        EXPECT_EQ(engine.lastErrorText(), GetParam().error);
        // Record 1 still has its first name, so the refused change did not reach the current
        // record either.
        EXPECT_EQ(engine.readField(1).text, "张伟1");
        EXPECT_EQ(engine_test::readBytes(path), before) << "a refused text writes nothing";
    }
}

// The limit counts code points, not bytes or UTF-16 units: 60 of 😀 pass although they take 240
// bytes, while 59 of 邮 plus "ab" make 61 and fail. The malformed texts are a byte UTF-8 never
// uses, an overlong form, a surrogate and a sequence cut short. The text with a zero byte gives
// its length, 10, or it would end after "nul". Tab and 0x7f are accepted.
INSTANTIATE_TEST_SUITE_P(
    Texts, LimitTest,
    ::testing::Values(
        LimitCase{1, repeat("张", 60), ""},
        LimitCase{1, repeat("张", 61), "“姓名”最多 60 个字，现在有 61 个字。"},
        LimitCase{7, repeat("a", 60), ""},
        LimitCase{7, repeat("邮", 59) + "ab", "“邮箱”最多 60 个字，现在有 61 个字。"},
        LimitCase{3, repeat("😀", 60), ""},
        LimitCase{2, "\xff", "“职务”里有无法识别的文字（不是有效的 UTF-8）。"},
        LimitCase{2, "\xc0\xaf", "“职务”里有无法识别的文字（不是有效的 UTF-8）。"},
        LimitCase{2, "\xed\xa0\x80", "“职务”里有无法识别的文字（不是有效的 UTF-8）。"},
        LimitCase{2, "ab\xe4\xb8", "“职务”里有无法识别的文字（不是有效的 UTF-8）。"},
        LimitCase{4, "一行\n两行", "“地址”里有换行符或控制字符，一个字段只能是一行文字。"},
        LimitCase{4, "CR\rLF", "“地址”里有换行符或控制字符，一个字段只能是一行文字。"},
        LimitCase{4, std::string("nul\0inside", 10),
                  "“地址”里有换行符或控制字符，一个字段只能是一行文字。"},
        LimitCase{4, "bell\x07", "“地址”里有换行符或控制字符，一个字段只能是一行文字。"},
        LimitCase{4, "line\u2028sep", "“地址”里有换行符或控制字符，一个字段只能是一行文字。"},
        LimitCase{4, "para\u2029sep", "“地址”里有换行符或控制字符，一个字段只能是一行文字。"},
        LimitCase{4, "tab\tkept\x7f", ""}));

class HostileTextTest : public TextTest, public ::testing::WithParamInterface<std::string> {};

// Puts the text in all seven fields, then closes and reopens the file, so that what is compared
// comes from the file and not from what the engine held in memory. The empty text has to come back
// as text too, not as a missing value.
TEST_P(HostileTextTest, IsStoredAndReadBackUnchanged) {
    std::vector<std::string> record(7, GetParam());
    ASSERT_TRUE(engine.addRecord(record)) << engine.lastErrorText();
    engine.closeFile();
    ASSERT_TRUE(engine.openFile(path));
    engine.goLast();
    for (int field = 1; field <= 7; ++field) {
        const auto value = engine.readField(field);
        EXPECT_TRUE(value.isText);
        EXPECT_EQ(value.text, GetParam());
    }
    EXPECT_EQ(engine.recordCount(), 2) << "the text changed nothing else in the file";
}

INSTANTIATE_TEST_SUITE_P(Texts, HostileTextTest,
                         ::testing::Values("O'Brien \"the\" `x`", "'); DROP TABLE records; --",
                                           "1 OR 1=1", "<img src=x onerror=alert(1)><b>x</b>",
                                           "&amp;&lt;", "👨‍👩‍👧 😀",
                                           "שלום עולם مرحبا", "\u202Eabc\u202C", "tab\t\x7f",
                                           "%s%n{0}\\\\", "  ", ""));

TEST(NonTextValueTest, ReadsAsNotText) {
    engine_test::ScratchDirectory dir;
    const std::string path = dir.file("ming.edb");
    RecordEngine engine;
    const auto fields = contacts::contactFields();
    ASSERT_TRUE(engine.createFile(path, fields));
    // Fields 1 to 4 get an integer, a real, a blob and a NULL, none of which may be passed off as
    // text. Fields 5 to 7 get texts: '12345' is quoted, so it stays text although it looks like a
    // number, and the empty string counts as text.
    engine_test::runSql(path,
                        "INSERT INTO records (f1, f2, f3, f4, f5, f6, f7) "
                        "VALUES (42, 4.5, x'00ff', NULL, '12345', 'text', '')");
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    ASSERT_EQ(engine.recordCount(), 1);
    for (int field = 1; field <= 4; ++field) {
        EXPECT_FALSE(engine.readField(field).isText) << "field " << field;
    }
    for (int field = 5; field <= 7; ++field) {
        EXPECT_TRUE(engine.readField(field).isText) << "field " << field;
    }
    EXPECT_EQ(engine.readField(5).text, "12345");
}

}  // namespace
