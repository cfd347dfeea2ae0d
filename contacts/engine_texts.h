// Texts of the engine that its callers may need to recognise.
#pragma once

#include <string_view>

namespace contacts {

// lastErrorText when openFile found the file held by another program.
inline constexpr std::string_view fileInUseText = "联系人文件正被另一个程序使用。";

}  // namespace contacts
