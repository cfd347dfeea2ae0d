// libFuzzer entry: the model comparison on whatever bytes the fuzzer makes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/model/engine_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once per process; the process id in the name keeps parallel fuzzer processes from
    // working on one another's file.
    static const std::string path = [] {
        const char* dir = std::getenv("LINGKABU_FUZZ_DIR");
        return std::string(dir != nullptr ? dir : "/dev/shm") + "/fuzz-" +
               std::to_string(::getpid()) + ".edb";
    }();
    const auto result = model::runCase({data, size}, path);
    // libFuzzer takes an abort as a crash and saves the input that led to it.
    if (!result.agreed) {
        std::fprintf(stderr, "engine and model disagree: %s\n", result.mismatch.c_str());
        std::abort();
    }
    return 0;
}
