// An import's progress on a terminal: one line on standard error, rewritten in place, for an
// import that takes longer than a second, and cleared at the end.
#pragma once

#include <cstdio>
#include <string>

#include "door/progress_line.h"

namespace exchange {

class TerminalProgress {
  public:
    explicit TerminalProgress(std::FILE* stream) : stream_(stream) {}
    // The hook for ImportOptions::progress; never cancels.
    bool operator()(const ImportProgress& progress);
    // Clears the line, once the import has returned.
    void finish();

  private:
    void show(const std::string& line);

    std::FILE* stream_;
    std::size_t shownWidth_ = 0;  // of the line on screen, in columns; 0 when none
    double shownAt_ = 0;          // when it was last written, in the import's seconds
};

}  // namespace exchange
