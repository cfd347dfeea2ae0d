// The contact file the search benchmark scans.
#pragma once

#include <string>

namespace search_bench {

inline constexpr int recordCount = 1'000'000;
// The name of the last record only; no other record has it.
inline constexpr const char* lastName = "末尾的人";
// A name that no record has.
inline constexpr const char* missingName = "没有这个人";

// The path of a contact file of recordCount records in the cache directory, made on first use.
std::string benchFile();

}  // namespace search_bench
