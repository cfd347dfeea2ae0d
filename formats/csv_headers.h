// The CSV headers that are known by name, as data: our own captions, the English and Chinese
// ones people's files have, and each exporter's, with what a column under each gives.
#pragma once

#include <string_view>
#include <utility>

namespace exchange::csv {

// What a column of the header is.
enum class Part { none, given, family, middle };

struct Known {
    std::string_view header;  // lower case
    int field;                // 0: a property only
    std::string_view property;
    std::string_view type;
};

// The headers people's files have, our own captions first (rank = place in this table). A
// field's column whose cell gives no field (a second telephone) becomes the property named.
inline constexpr Known knownHeaders[] = {
    {"姓名", 1, "", ""},
    {"display name", 1, "", ""},
    {"name", 1, "", ""},
    {"full name", 1, "", ""},
    {"显示名称", 1, "", ""},
    {"联系人", 1, "", ""},
    {"联系人姓名", 1, "", ""},
    // 名字 beside a 姓氏 column is the given name instead (findColumns).
    {"名字", 1, "", ""},
    // A Chinese mail program's own: its names under 中文称谓. (称谓 alone, often a form of
    // address, names a card only when nothing else does: csv_reader.cpp.)
    {"中文称谓", 1, "", ""},
    {"职务", 2, "TITLE", ""},
    {"organization 1 - title", 2, "TITLE", ""},
    {"organization title", 2, "TITLE", ""},
    {"job title", 2, "TITLE", ""},
    {"职位", 2, "TITLE", ""},
    {"职称", 2, "TITLE", ""},
    {"头衔", 2, "TITLE", ""},
    {"position", 2, "TITLE", ""},
    {"岗位", 2, "TITLE", ""},
    {"单位", 3, "ORG", ""},
    {"organization 1 - name", 3, "ORG", ""},
    {"organization name", 3, "ORG", ""},
    {"organization", 3, "ORG", ""},
    {"company", 3, "ORG", ""},
    {"公司", 3, "ORG", ""},
    {"公司名称", 3, "ORG", ""},
    {"工作单位", 3, "ORG", ""},
    {"单位名称", 3, "ORG", ""},
    {"地址", 4, "LABEL", ""},
    {"address 1 - formatted", 4, "LABEL", ""},
    {"address", 4, "LABEL", ""},
    {"home address", 4, "LABEL", "home"},
    {"business address", 4, "LABEL", "work"},
    {"work address", 4, "LABEL", "work"},
    {"联系地址", 4, "LABEL", ""},
    {"通讯地址", 4, "LABEL", ""},
    {"家庭地址", 4, "LABEL", "home"},
    {"住址", 4, "LABEL", "home"},
    {"公司地址", 4, "LABEL", "work"},
    {"单位地址", 4, "LABEL", "work"},
    {"other address", 4, "LABEL", ""},
    {"其他地址", 4, "LABEL", ""},
    {"qq号", 5, "X-QQ", ""},
    {"qq", 5, "X-QQ", ""},
    {"qq号码", 5, "X-QQ", ""},
    {"电话", 6, "TEL", ""},
    {"phone 1 - value", 6, "TEL", ""},
    {"mobile phone", 6, "TEL", "cell"},
    {"mobile number", 6, "TEL", "cell"},
    {"mobile", 6, "TEL", "cell"},
    {"手机", 6, "TEL", "cell"},
    {"手机号", 6, "TEL", "cell"},
    {"手机号码", 6, "TEL", "cell"},
    {"移动电话", 6, "TEL", "cell"},
    {"primary phone", 6, "TEL", ""},
    {"电话号码", 6, "TEL", ""},
    {"联系电话", 6, "TEL", ""},
    {"phone", 6, "TEL", ""},
    {"telephone", 6, "TEL", ""},
    {"work phone", 6, "TEL", "work"},
    {"business phone", 6, "TEL", "work"},
    {"办公电话", 6, "TEL", "work"},
    {"工作电话", 6, "TEL", "work"},
    {"商务电话", 6, "TEL", "work"},
    {"home phone", 6, "TEL", "home"},
    {"住宅电话", 6, "TEL", "home"},
    {"家庭电话", 6, "TEL", "home"},
    {"other phone", 6, "TEL", ""},
    {"邮箱", 7, "EMAIL", ""},
    {"e-mail 1 - value", 7, "EMAIL", ""},
    {"primary email", 7, "EMAIL", ""},
    {"e-mail address", 7, "EMAIL", ""},
    {"email address", 7, "EMAIL", ""},
    {"e-mail", 7, "EMAIL", ""},
    {"email", 7, "EMAIL", ""},
    {"电子邮件", 7, "EMAIL", ""},
    {"电子邮件地址", 7, "EMAIL", ""},
    {"邮箱地址", 7, "EMAIL", ""},
    {"电子邮箱", 7, "EMAIL", ""},
    {"邮件", 7, "EMAIL", ""},
    {"secondary email", 7, "EMAIL", ""},
    {"e-mail 2 address", 7, "EMAIL", ""},
    {"e-mail 3 address", 7, "EMAIL", ""},
    {"fax", 0, "TEL", "fax"},
    {"business fax", 0, "TEL", "fax"},
    {"home fax", 0, "TEL", "fax"},
    {"传真", 0, "TEL", "fax"},
    {"pager", 0, "TEL", "pager"},
    {"birthday", 0, "BDAY", ""},
    {"生日", 0, "BDAY", ""},
    {"出生日期", 0, "BDAY", ""},
    {"notes", 0, "NOTE", ""},
    {"note", 0, "NOTE", ""},
    {"备注", 0, "NOTE", ""},
    {"附注", 0, "NOTE", ""},
    {"web page", 0, "URL", ""},
    {"website", 0, "URL", ""},
    {"personal web page", 0, "URL", ""},
    {"网页", 0, "URL", ""},
    {"个人主页", 0, "URL", ""},
    {"个人网页", 0, "URL", ""},
    {"网址", 0, "URL", ""},
    {"url", 0, "URL", ""},
    {"nickname", 0, "NICKNAME", ""},
    {"昵称", 0, "NICKNAME", ""},
};

// What names a card that has no name, before its work unit: a form of address, a nickname.
inline constexpr std::string_view namingHeaders[] = {"称谓", "英文称谓", "昵称", "nickname"};

// A name in two or three columns.
inline constexpr std::pair<std::string_view, Part> nameParts[] = {
    {"first name", Part::given},   {"given name", Part::given},
    {"名", Part::given},           {"last name", Part::family},
    {"family name", Part::family}, {"surname", Part::family},
    {"姓", Part::family},          {"姓氏", Part::family},
    {"middle name", Part::middle}, {"additional name", Part::middle},
    {"中间名", Part::middle},
};

// An address in several columns, "Home Street", "Home City" …, "Address 1 - Region", 住宅所在街道
// …: the end of the column's name and the ADR component it gives. What comes before names the
// address.
inline constexpr std::pair<std::string_view, int> addressParts[] = {
    {"po box", 0},           {"street 2", 1}, {"street 3", 1},      {"extended address", 1},
    {"street", 2},           {"city", 3},     {"state", 4},         {"region", 4},
    {"postal code", 5},      {"zip", 5},      {"zip code", 5},      {"country/region", 6},
    {"country", 6},          {"所在街道", 2}, {"所在地的市/县", 3}, {"所在地的省/市/自治区", 4},
    {"所在地的邮政编码", 5}, {"邮政编码", 5}, {"所在国家/地区", 6},
};

}  // namespace exchange::csv
