// The process's peak resident memory, for the sync's figures.
#pragma once

#include <fstream>
#include <string>

namespace syncbench {

// VmHWM in KiB.
inline long peakKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// The peak from here on.
inline void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace syncbench
