// The description of one field of a record file.
#pragma once

#include <cstdint>
#include <string>

namespace contacts {

// The engine's code for a text field, the only type the program uses.
inline constexpr std::int32_t fieldTypeText = 10;

struct FieldInfo {
    std::string name;
    std::int32_t type = 0;
    std::int32_t maxLength = 20;
};

}  // namespace contacts
