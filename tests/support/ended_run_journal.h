// A journal beside a record file that is not the file's own state: what a folder copied back,
// or a file put back by hand beside a killed run's journal, leaves.
#pragma once

#include <string>

namespace support {

// Runs sql on a copy of the file at path in a transaction that is never ended (its journal is
// taken as a killed run leaves it), then commits the same sql on the file itself and puts that
// journal beside it: rolling it back takes the change out again. Answers the journal's bytes;
// empty when SQLite refused.
std::string leaveEndedRunJournal(const std::string& path, const std::string& sql);

}  // namespace support
