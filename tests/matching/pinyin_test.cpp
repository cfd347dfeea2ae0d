/*
 * Checks how names, numbers and typed text become plain strings that can be compared with each
 * other. namePinyin turns a stored name into its full reading and its initials, and typedPinyin
 * brings typed text to the same form: "zhang w" becomes "zhangw", the start of the "zhangwei" that
 * 张伟 gives. Numbers likewise have one function for the stored form and one for the typed form, and
 * foldText evens out letter case in other text.
 */
#include <gtest/gtest.h>

#include "matching/pinyin.h"
#include "matching/text_keys.h"

namespace {

// Initials take one letter per Han character, so 欧阳修 gives "oyx". Latin words add nothing, and a
// name without Han characters leaves both strings empty.
struct NameCase {
    const char* name;
    const char* whole;
    const char* initials;
};

// Family names read as family names, the rest as words: ICU's plain reading gives 曾 as ceng,
// its reading of names gives 单位 as shan wei.
const NameCase nameCases[] = {
    {"张伟", "zhangwei", "zw"},
    {"曾小贤", "zengxiaoxian", "zxx"},
    {"单田芳", "shantianfang", "stf"},
    {"王单位", "wangdanwei", "wdw"},
    {"欧阳修", "ouyangxiu", "oyx"},
    {"尉迟恭", "yuchigong", "ycg"},
    {"长孙无忌", "zhangsunwuji", "zswj"},
    {"李", "li", "l"},
    {"吕布", "lubu", "lb"},
    {"张 David", "zhang", "z"},
    {"David Smith", "", ""},
    {"", "", ""},
};

TEST(NamePinyin, ReadsFamilyNamesAsFamilyNames) {
    for (const auto& c : nameCases) {
        const auto pinyin = matching::namePinyin(c.name);
        EXPECT_EQ(pinyin.whole, c.whole) << c.name;
        EXPECT_EQ(pinyin.initials, c.initials) << c.name;
    }
}

// In 曾曾 only the first character is read as a family name. Repeating the call, then asking for 曾
// alone, shows that an earlier answer changes neither the same question nor a shorter one.
TEST(NamePinyin, IsTheSameAskedAgain) {
    EXPECT_EQ(matching::namePinyin("曾曾").whole, "zengceng");
    EXPECT_EQ(matching::namePinyin("曾曾").whole, "zengceng");
    EXPECT_EQ(matching::namePinyin("曾").whole, "zeng");
}

// Spaces, apostrophes and tone marks are dropped, but a Han character, digit or full stop empties
// the whole result: "a.b" gives "", not "ab".
TEST(TypedPinyin, DropsTonesSpacesAndCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"zhangwei", "zhangwei"},
        {"zhang w", "zhangw"},
        {"Zhāng Wěi", "zhangwei"},
        {"xi'an", "xian"},
        {"zw", "zw"},
        {"张", ""},
        {"138", ""},
        {"a.b", ""},
        {"", ""},
    };
    for (const auto& [typed, key] : cases) {
        EXPECT_EQ(matching::typedPinyin(typed), key) << typed;
    }
}

// Only the Chinese country code goes, written +86 or 0086; +49 keeps its digits. The trunk 0
// stays, so 010-60001234 still contains the 1060001234 that the 0086 form gives.
TEST(NumberDigits, DropsMarksAndTheCountryCode) {
    const std::pair<const char*, const char*> stored[] = {
        {"+86 138-0013-8000", "13800138000"},
        {"0086 10 6000 1234", "1060001234"},
        {"010-60001234", "01060001234"},
        {"+49 30 1234", "49301234"},
        {"12345 转 8", "123458"},
    };
    for (const auto& [number, digits] : stored) {
        EXPECT_EQ(matching::numberDigits(number), digits) << number;
    }
    // Two digits are too few to count as a typed number: "80" gives nothing, "800" is kept.
    const std::pair<const char*, const char*> typed[] = {
        {"800", "800"},     {"80", ""},  {"138 0013", "1380013"},
        {"+86 138", "138"}, {"80a", ""}, {"(010) 6000", "0106000"},
    };
    for (const auto& [text, digits] : typed) {
        EXPECT_EQ(matching::typedDigits(text), digits) << text;
    }
}

// Only case changes: accents stay, and full-width letters become small but remain full-width.
TEST(FoldText, FoldsLatinCaseAndLeavesHanAlone) {
    EXPECT_EQ(matching::foldText("John SMITH"), "john smith");
    EXPECT_EQ(matching::foldText("ÓLAFUR Müller"), "ólafur müller");
    EXPECT_EQ(matching::foldText("张伟"), "张伟");
    EXPECT_EQ(matching::foldText("ＺＨＡＮＧ 张"), "ｚｈａｎｇ 张");
    EXPECT_EQ(matching::foldText("Ελένη"), "ελένη");
    EXPECT_EQ(matching::foldText("海淀区 8 号"), "海淀区 8 号");
}

}  // namespace
