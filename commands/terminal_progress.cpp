#include "commands/terminal_progress.h"

namespace exchange {

namespace {

// Columns on a terminal: the Chinese characters take two.
std::size_t columnsOf(const std::string& text) {
    std::size_t columns = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const auto byte = static_cast<unsigned char>(text[k]);
        if ((byte & 0xC0) != 0x80) {
            columns += byte >= 0xE0 ? 2 : 1;
        }
    }
    return columns;
}

}  // namespace

bool TerminalProgress::operator()(const ImportProgress& progress) {
    // Once the cards are read, the commit may take a while yet.
    if (progress.seconds < 1.0 || (progress.done && shownWidth_ == 0) ||
        (!progress.done && progress.seconds < shownAt_ + 0.1)) {
        return true;
    }
    shownAt_ = progress.seconds;
    show(progress.done ? "正在写入联系人文件…" : progressLine(progress));
    return true;
}

void TerminalProgress::finish() {
    if (shownWidth_ > 0) {
        std::fprintf(stream_, "\r%s\r", std::string(shownWidth_, ' ').c_str());
        std::fflush(stream_);
        shownWidth_ = 0;
    }
}

void TerminalProgress::show(const std::string& line) {
    const std::size_t width = columnsOf(line);
    // A shorter line leaves the end of the longer one behind unless it is blanked.
    const std::string padding(shownWidth_ > width ? shownWidth_ - width : 0, ' ');
    std::fprintf(stream_, "\r%s%s", line.c_str(), padding.c_str());
    std::fflush(stream_);
    shownWidth_ = std::max(shownWidth_, width);
}

}  // namespace exchange
