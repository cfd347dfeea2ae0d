// The changes a writer made and had acknowledged, and what a file holds after an abrupt end:
// shared by the suites that end a writer by a kill or by a power cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace support {

using Record = std::vector<std::string>;
using Records = std::vector<Record>;

// Every field carries the tag, so a record that is half old and half new shows at once.
Record recordFor(unsigned tag);

// An add of the record for tag, a modification of record number to tag's, a deletion, or an
// import of number records, for tag, tag + 1, ….
struct Change {
    char kind = 0;  // 'A', 'M', 'D' or 'I'
    std::int64_t number = 0;
    unsigned tag = 0;
};
void applyChange(Records& records, const Change& change);

struct Outcome {
    bool opened = false;
    bool walkMatchesCount = false;
    bool integrityOk = false;      // SQLite's check, and the find index agrees with the records
    bool findIndexMended = false;  // the open had to make the find index again
    Records records;
    std::string error;
};

// Reopens as the program does, walks every record with skipRecords, then closes and lets
// SQLite check the file.
Outcome reopen(const std::string& path);

}  // namespace support
