// Realistic contact files for the benchmarks: Chinese and Latin names, some repeated, and
// records whose fields are filled to the full 60 characters, written through the engine.
#pragma once

#include <string>
#include <vector>

namespace bench {

// Record k (1-based) of a file of `total` records, in field order. Names are unique apart from
// the intended repeats; the last record's name is never a repeat, so a search for it must
// scan the whole file.
std::vector<std::string> contactRecord(int k, int total);

// Creates a new contact file of `records` records at path (never replaces one). On false,
// error says why.
bool generateContactFile(const std::string& path, int records, std::string& error);

// The path of a generated file of `records` records in `directory`, made on first use and reused
// by later runs while it still holds what the generator makes. Throws when it cannot be made.
std::string cachedContactFile(const std::string& directory, int records);

}  // namespace bench
