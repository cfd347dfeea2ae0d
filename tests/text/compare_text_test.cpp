#include "dialogs/compare_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

struct Case {
    std::optional<std::string_view> a;
    std::optional<std::string_view> b;
    int expected;
};

class CompareTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(CompareTextTest, AnswersTheOrderOfTheBytes) {
    const Case& c = GetParam();
    EXPECT_EQ(dialogs::compareText(c.a, c.b), c.expected);
    EXPECT_EQ(dialogs::compareText(c.b, c.a), -c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareTextTest,
    ::testing::Values(Case{"张三", "张三", 0}, Case{std::nullopt, "", 0},
                      Case{std::nullopt, std::nullopt, 0}, Case{std::nullopt, "a", -1},
                      Case{"张", "张三", -1},          // a proper beginning is the smaller
                      Case{"abc", "abc ", -1},         // no trimming
                      Case{"Zhang", "zhang", -1},      // case-sensitive: 'Z' < 'z'
                      Case{"a", "\xE4\xB8\x80", -1},   // bytes are unsigned: 0x61 < 0xE4
                      Case{"\xC3\xA9", "\xC3\xA8", 1}  // differs in the second byte
                      ));

}  // namespace
