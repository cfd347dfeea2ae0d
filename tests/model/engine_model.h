// The record engine's semantics as a small in-memory model, and a driver that runs one
// sequence of operations, decoded from bytes, on both and compares them after every step.
// The same driver serves the seeded test and the fuzz target.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace model {

struct CaseResult {
    bool agreed = true;
    std::string mismatch;  // the first difference, with the steps that led to it
    int steps = 0;
};

// Runs the operations that `bytes` spell on a fresh contact file at `path` (removed first).
CaseResult runCase(std::span<const std::uint8_t> bytes, const std::string& path);

}  // namespace model
