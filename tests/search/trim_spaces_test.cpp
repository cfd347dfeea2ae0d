/*
 * Checks that dialogs::trimSpaces strips spaces, tabs and the full-width space U+3000 from both
 * ends of a string while keeping the blanks between characters. Each Case row supplies an input
 * and its expected result, and the one test body runs once per row.
 */
#include "dialogs/trim_spaces.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    // Becomes the last part of the test's name, so gtest needs it unique and free of spaces and
    // punctuation.
    const char* name;
    std::string text;
    std::string expected;
};

class TrimSpacesTest : public ::testing::TestWithParam<Case> {};

TEST_P(TrimSpacesTest, RemovesTheBlanksAtBothEndsOnly) {
    EXPECT_EQ(dialogs::trimSpaces(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimSpacesTest,
    ::testing::Values(
        Case{"empty", "", ""}, Case{"spacesOnly", "   ", ""},
        Case{"mixedBlanksOnly", " \t\u3000 \u3000\t", ""}, Case{"nothingToTrim", "张三", "张三"},
        Case{"spacesAround", "  张三  ", "张三"}, Case{"tabsAround", "\t张三\t", "张三"},
        Case{"fullWidthAround", "\u3000张三\u3000\u3000", "张三"},
        Case{"mixedAround", "\u3000 \t张三 \u3000\t", "张三"},
        Case{"innerBlanksRemain", " 张 三\u3000丰\t李 ", "张 三\u3000丰\t李"},
        // U+3001 "、" shares the first two bytes with U+3000 and is no blank.
        Case{"ideographicCommaKept", "\u3001张三\u3001", "\u3001张三\u3001"},
        Case{"otherWhitespaceKept", "\n张三\r", "\n张三\r"}, Case{"singleLatin", " a ", "a"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
