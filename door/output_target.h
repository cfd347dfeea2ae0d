// Where lingkabu-contacts may write a file: never over the contact file (by any name), its
// journal, the temporary files of a creation, another file of ours, the command's own inputs,
// or anything that is not a regular file. Every path the command writes is checked here first.
#pragma once

#include <span>
#include <string>

namespace exchange {

enum class TargetRefusal {
    none,
    contactFile,     // the contact file itself: by its name, another name, a link
    journal,         // "<contact file>-journal", beside the name given and beside the real file
    temporaryFile,   // "<contact file>.new-<pid>-<count>" and its journal
    inputFile,       // a file the command reads
    notRegularFile,  // an existing directory, device, FIFO or socket
    recordFile,      // any file whose header marks it as one of ours
};

struct TargetVerdict {
    TargetRefusal refusal = TargetRefusal::none;
    std::string reason;  // in Chinese, without a line break; empty when allowed
    std::string path;    // allowed by checkOutputPath: the file to replace, links followed

    bool allowed() const { return refusal == TargetRefusal::none; }
};

// A file to be written by name (a temporary file beside it renamed over it). The name is
// compared after resolving its directory, and an existing target by device and inode through
// any symbolic link. The write must then go to path, the very file checked: renaming over a
// link would replace the link, not the file behind it (and /dev/stdout is a link). A dangling
// link is allowed unless its own name is refused: it is replaced, nothing it points to. The
// contact file is never opened here, so the locks this process may hold on it stay.
TargetVerdict checkOutputPath(const std::string& contactFile, const std::string& target,
                              std::span<const std::string> inputs = {});

// Standard output (or another open descriptor): a pipe, a terminal, /dev/null or an ordinary
// file are fine; a regular file that is one of the files above is refused.
TargetVerdict checkStandardOutput(const std::string& contactFile,
                                  std::span<const std::string> inputs = {}, int fd = 1);

}  // namespace exchange
