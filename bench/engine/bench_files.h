// Record files of a given size for the engine benchmarks, made once and kept in a cache.
#pragma once

#include <string>

namespace engine_bench {

// The path of a contact file with records realistic records, made if it is not there yet.
std::string cachedContactFile(int records);

}  // namespace engine_bench
