// Reading a record file without writing to it: for export, while nothing else may change it.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/field_info.h"

namespace contacts {

// One record's texts, valid only during the call.
using RecordVisitor = std::function<void(std::span<const std::string_view> texts)>;

// Opens path read-only, never upgrading or replaying anything, and hands every record to visit
// in file order, all from one snapshot. Fails, with the engine's text in error, on a file that is
// not ours, is damaged, or is held by the running program ("联系人文件正被另一个程序使用。").
bool readRecordFile(const std::string& path, std::vector<FieldInfo>& fields,
                    const RecordVisitor& visit, std::string& error);

}  // namespace contacts
