// Seeded random sequences of every engine operation, each compared with the model after
// every step. LINGKABU_MODEL_CASES sets the number of sequences (300 by default).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "tests/model/engine_model.h"

namespace {

// Semantics, not durability, are under test here: a memory file system keeps it quick.
std::string scratchPath() {
    const std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    return base + "/model-test-" + std::to_string(::getpid()) + ".edb";
}

long envNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

TEST(ModelTest, RandomSequencesAgreeWithTheModel) {
    const long cases = envNumber("LINGKABU_MODEL_CASES", 300);
    const auto seed = static_cast<unsigned>(envNumber("LINGKABU_MODEL_SEED", 7));
    const std::string path = scratchPath();
    std::mt19937 random(seed);
    long steps = 0;
    for (long k = 0; k < cases; ++k) {
        // Lengths vary so that some sequences stay near the empty file and others grow.
        std::vector<std::uint8_t> bytes(random() % 600);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        const auto result = model::runCase(bytes, path);
        steps += result.steps;
        ASSERT_TRUE(result.agreed) << "case " << k << " (seed " << seed << "): " << result.mismatch;
    }
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-journal");
    std::printf("model: %ld sequences, %ld operations, 0 disagreements (seed %u)\n", cases, steps,
                seed);
}

}  // namespace
