/*
 * Forks the test process and collects what the child writes into a pipe, together with its exit
 * code or signal. The child keeps the pipe's write end in reportFd for reportToParent; in the
 * parent reportFd stays -1.
 */
#include "tests/support/child_process.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace support {
namespace {
int reportFd = -1;
}

ChildResult runInChild(const std::function<void()>& body) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::abort();
    }
    // Text still buffered here would be copied into the child and printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        reportFd = pipeFds[1];
        body();
        std::fflush(nullptr);
        _exit(99);
    }
    // While the parent held a write end, read would never see the end of the pipe.
    close(pipeFds[1]);
    ChildResult result;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

void reportToParent(const std::string& line) {
    const std::string text = line + "\n";
    if (reportFd >= 0 && write(reportFd, text.data(), text.size()) < 0) {
        std::perror("write");
    }
}

void dropPrivileges() {
    if (geteuid() != 0) {
        return;
    }
    const gid_t nobodyGroup = 65534;
    const uid_t nobody = 65534;
    // Groups go first, because after setuid the process may no longer change them.
    if (setgroups(0, nullptr) != 0 || setgid(nobodyGroup) != 0 || setuid(nobody) != 0) {
        std::perror("dropping privileges");
        _exit(98);
    }
}

}  // namespace support
