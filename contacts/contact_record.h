// The contact record: seven text fields, addressed by number.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "contacts/field_info.h"

namespace contacts {

inline constexpr int contactFieldCount = 7;
inline constexpr int contactFieldMaxLength = 60;

enum ContactField : int {
    fieldName = 1,
    fieldPosition = 2,
    fieldWorkUnit = 3,
    fieldAddress = 4,
    fieldQq = 5,
    fieldTelephone = 6,
    fieldEmail = 7,
};

// The field names handed to the engine when the file is created, in field order.
inline constexpr std::array<std::string_view, contactFieldCount> contactFieldNames = {
    "姓名", "职务", "单位", "地址", "QQ号", "电话", "邮箱",
};

// The seven field descriptions a new contact file is made with: text fields of at most 60.
std::array<FieldInfo, contactFieldCount> contactFields();

inline constexpr std::string_view contactFileName = "ming.edb";

// The contact file's full path: the program's directory (without a trailing slash) followed by
// "/ming.edb", by plain concatenation, whatever the current directory is.
std::string contactFilePath(std::string_view programDirectory);

}  // namespace contacts
