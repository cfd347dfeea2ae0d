/*
 * Checks that different spellings of one phone number, email address or other value come out as
 * the same key, and that different values keep different keys. phoneKey is tested from two sides:
 * a table of spellings with fixed expected keys, and a generated list of Chinese numbers whose
 * keys must equal what libphonenumber itself makes of the same text. The table also covers text
 * the library refuses, which the generated list cannot judge. The tests share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>
#include <phonenumbers/phonenumberutil.h>

#include <string>
#include <vector>

#include "matching/phone_key.h"

namespace {

using matching::emailKey;
using matching::phoneKey;
using matching::valueKey;

// The region decides how a number without a country code is read: "030 1234567" is +49301234567 in
// DE but +86301234567 in CN. An empty key means the text holds no number.
struct PhoneCase {
    std::string text;
    std::string region;
    std::string key;
};

class PhoneKeyFormats : public testing::TestWithParam<PhoneCase> {};

TEST_P(PhoneKeyFormats, GiveOneKeyPerNumber) {
    const auto& c = GetParam();
    EXPECT_EQ(phoneKey(c.text, c.region), c.key) << c.text << " in " << c.region;
}

// Some literals are split in two because a hex escape takes in every hex digit that follows it:
// joined up, the digits of the number would become part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Spellings, PhoneKeyFormats,
    testing::Values(
        // One mobile number, every way people write it.
        PhoneCase{"+86 138 0013 8000", "CN", "+8613800138000"},
        PhoneCase{"13800138000", "CN", "+8613800138000"},
        PhoneCase{"138-0013-8000", "CN", "+8613800138000"},
        PhoneCase{"+8613800138000", "CN", "+8613800138000"},
        PhoneCase{"8613800138000", "CN", "+8613800138000"},
        PhoneCase{"008613800138000", "CN", "+8613800138000"},
        PhoneCase{"  13800138000\t", "CN", "+8613800138000"},
        PhoneCase{"\xE3\x80\x80"
                  "138 0013 8000\xC2\xA0",
                  "CN", "+8613800138000"},
        PhoneCase{"\xEF\xBC\x91\xEF\xBC\x93\xEF\xBC\x98"
                  "00138000",
                  "CN", "+8613800138000"},
        PhoneCase{"13800138000", "cn", "+8613800138000"},
        // Landlines: the trunk 0 goes, the area code stays.
        PhoneCase{"010-60000001", "CN", "+861060000001"},
        PhoneCase{"(010) 6000 0001", "CN", "+861060000001"},
        PhoneCase{"+86 (0)10 6000 0001", "CN", "+861060000001"},
        PhoneCase{"0755-12345678", "CN", "+8675512345678"}, PhoneCase{"10086", "CN", "+8610086"},
        // Another region's numbers, and the region they are read in.
        PhoneCase{"+1 650 253 0000", "CN", "+16502530000"},
        PhoneCase{"(650) 253-0000", "US", "+16502530000"},
        PhoneCase{"030 1234567", "DE", "+49301234567"},
        PhoneCase{"030 1234567", "CN", "+86301234567"},
        // An extension in words follows the number.
        PhoneCase{"010-60000001 转 8", "CN", "+861060000001;ext=8"},
        PhoneCase{"010 6000 0001转8", "CN", "+861060000001;ext=8"},
        PhoneCase{"(010) 6000-0001 分机 8", "CN", "+861060000001;ext=8"},
        // What the library cannot read keys by its digits; no digits, no number.
        PhoneCase{"0", "CN", "#0"}, PhoneCase{"见备注", "CN", ""}, PhoneCase{"   ", "CN", ""},
        PhoneCase{"", "CN", ""}));

// The short cut for plain forms must give exactly the library's key: every mobile prefix and
// every area code, at each length a number has.
TEST(PhoneKeyPlainForms, AgreeWithTheLibrary) {
    using i18n::phonenumbers::PhoneNumber;
    using i18n::phonenumbers::PhoneNumberUtil;
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    // The key stays empty when Parse refuses the text, while phoneKey keys such digits with a
    // leading #, as for "0" above. E164 leaves out extensions, so the generated numbers carry
    // none.
    const auto libraryKey = [&](const std::string& text) {
        PhoneNumber number;
        std::string key;
        if (util.Parse(text, "CN", &number) == PhoneNumberUtil::NO_PARSING_ERROR) {
            util.Format(number, PhoneNumberUtil::E164, &key);
        }
        return key;
    };
    std::vector<std::string> numbers;
    // 70 prefixes with four endings in two spellings make 560 numbers, such as 13000138000 and
    // "+86 130 00138000".
    for (int prefix = 130; prefix <= 199; ++prefix) {
        for (const char* rest : {"00000000", "00138000", "99999999", "55501234"}) {
            numbers.push_back(std::to_string(prefix) + rest);
            numbers.push_back("+86 " + std::to_string(prefix) + " " + rest);
        }
    }
    // Two-digit areas with seven to nine more digits reach the longer codes too: "075-123456789"
    // has the digits of 0751-23456789. Areas 13 to 19 with nine digits give a 0 before a number
    // shaped like a mobile one.
    for (int area = 10; area <= 99; ++area) {
        for (const char* rest : {"1234567", "60000000", "99999999", "123456789"}) {
            numbers.push_back("0" + std::to_string(area) + "-" + rest);
        }
    }
    for (const auto& number : numbers) {
        EXPECT_EQ(phoneKey(number, "CN"), libraryKey(number)) << number;
    }
}

TEST(EmailAndValueKeys, CompareTrimmedAndEmailsWithoutCase) {
    const std::vector<std::pair<std::string, std::string>> emails = {
        {"Li.Qiang@Example.COM", "li.qiang@example.com"},
        {"  li.qiang@example.com \t", "li.qiang@example.com"},
        {"\xE3\x80\x80"
         "王芳@例子.cn",
         "王芳@例子.cn"},
        {"", ""},
        {"  ", ""}};
    for (const auto& [text, key] : emails) {
        EXPECT_EQ(emailKey(text), key) << text;
    }
    // Other values are only trimmed at the ends, and two that differ in one digit must stay apart.
    EXPECT_EQ(valueKey("  10001 "), "10001");
    EXPECT_NE(valueKey("10001"), valueKey("10002"));
}

}  // namespace
