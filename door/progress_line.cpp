/*
 * Builds the import's one-line status, estimating the time left from the average byte rate so far.
 */
#include "door/progress_line.h"

#include <algorithm>
#include <cmath>

namespace exchange {

namespace {

std::string durationText(double seconds) {
    // Rounds up, so 59.2 seconds becomes 60 and is shown as 1 分 0 秒.
    const auto whole = static_cast<long long>(std::ceil(seconds));
    if (whole < 60) {
        return std::to_string(whole) + " 秒";
    }
    return std::to_string(whole / 60) + " 分 " + std::to_string(whole % 60) + " 秒";
}

}  // namespace

std::string progressLine(const ImportProgress& progress) {
    std::string line = "正在导入：已读 " + std::to_string(progress.cards) + " 张名片";
    if (progress.totalBytes > 0 && progress.bytesRead > 0) {
        const double part =
            static_cast<double>(progress.bytesRead) / static_cast<double>(progress.totalBytes);
        line += "，" + std::to_string(static_cast<int>(std::min(part, 1.0) * 100)) + "%";
        if (part < 1.0) {
            // At a quarter read after 10 seconds, 10 * 0.75 / 0.25 gives 30 seconds left.
            line += "，还需约 " + durationText(progress.seconds * (1.0 - part) / part);
        }
    }
    return line;
}

}  // namespace exchange
