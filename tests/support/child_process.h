// Runs a piece of a test in a forked copy of the test process, for the paths that end it.
#pragma once

#include <functional>
#include <string>

namespace support {

struct ChildResult {
    bool exited = false;  // false: killed by a signal
    int exitCode = -1;
    int signal = 0;
    std::string output;  // what the child wrote with reportToParent
};

// Forks; the child runs body and then exits with 99 if body returned. The parent waits.
ChildResult runInChild(const std::function<void()>& body);
// From inside body: a line for the parent.
void reportToParent(const std::string& line);
// From inside body, as root: goes on as the unprivileged user "nobody".
void dropPrivileges();

}  // namespace support
