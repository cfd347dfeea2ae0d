// Reading a record file without writing to it: for export, while nothing else may change it.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/engine_error.h"
#include "contacts/field_info.h"
#include "contacts/record_engine.h"

namespace contacts {

// One record's texts, valid only during the call.
using RecordVisitor = std::function<void(std::span<const std::string_view> texts)>;
// The same with the whole card kept beside it (empty views when none is kept, and for files of
// versions 1 and 2).
struct StoredCardView {
    std::string_view vcard;
    std::string_view derived;
};
using CardVisitor =
    std::function<void(std::span<const std::string_view> texts, const StoredCardView& card)>;

// Opens path read-only, never upgrading or replaying anything, and hands every record to visit
// in file order, all from one snapshot; versions 1 to 4. Fails, with the engine's failure in error,
// on a file that is not ours, is damaged, or is held by the running program (ErrorKind::inUse).
bool readRecordFile(const std::string& path, std::vector<FieldInfo>& fields,
                    const RecordVisitor& visit, EngineError& error);
bool readRecordFileWithCards(const std::string& path, std::vector<FieldInfo>& fields,
                             const CardVisitor& visit, EngineError& error);
// The same for a caller that needs only the text.
bool readRecordFile(const std::string& path, std::vector<FieldInfo>& fields,
                    const RecordVisitor& visit, std::string& error);

// The same for the file an engine holds open, for the program that holds it: every record in file
// order with its card, from one statement (one snapshot). visit answers false to stop, and the
// answer is then true. Refused while an import is open, whose rows are not the file's yet.
using OpenRecordVisitor =
    std::function<bool(std::span<const std::string_view> texts, const StoredCardView& card)>;
bool readOpenRecords(RecordEngine& engine, std::vector<FieldInfo>& fields,
                     const OpenRecordVisitor& visit, EngineError& error);

// A copy of the record file at path, as one snapshot through a read-only connection (SQLite's
// backup API), made at copyPath (which must not exist), for a dry run to import into and roll
// back: the file itself is only read. Fails as readRecordFile does on a file that is not ours,
// is damaged, or is held by the running program (ErrorKind::inUse); a copy that failed is
// removed. The copy keeps the file's version: the engine's openFile upgrades a version 1 or 2
// copy, leaving its copy before the upgrade in "backups" beside it.
bool copyRecordFileForCheck(const std::string& path, const std::string& copyPath,
                            EngineError& error);

}  // namespace contacts
