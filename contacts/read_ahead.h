// The pages an open reads first, asked of the disk before the program needs them.
#pragma once

#include <string>

namespace contacts {

// Asks the system to read the start of the file (its header, schema and fields) and its end (the
// newest records and their counts) into its cache while the program does other work, so that
// openFile finds them there. A hint only: a missing or unreadable file is left to openFile.
void readAheadRecordFile(const std::string& path);

}  // namespace contacts
