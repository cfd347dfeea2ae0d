// Reading a record file without writing to it: for export, while nothing else may change it.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/engine_error.h"
#include "contacts/field_info.h"

namespace contacts {

// One record's texts, valid only during the call.
using RecordVisitor = std::function<void(std::span<const std::string_view> texts)>;

// Opens path read-only, never upgrading or replaying anything, and hands every record to visit
// in file order, all from one snapshot. Fails, with the engine's failure in error, on a file
// that is not ours, is damaged, or is held by the running program (ErrorKind::inUse).
bool readRecordFile(const std::string& path, std::vector<FieldInfo>& fields,
                    const RecordVisitor& visit, EngineError& error);
// The same for a caller that needs only the text.
bool readRecordFile(const std::string& path, std::vector<FieldInfo>& fields,
                    const RecordVisitor& visit, std::string& error);

}  // namespace contacts
