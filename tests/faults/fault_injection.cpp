#include "tests/faults/fault_injection.h"

#include <dlfcn.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace faults {
namespace {

struct State {
    bool failing = false;
    Call call = Call::Write;
    int error = EIO;
    int spared = 0;
    int times = -1;  // failures left; -1 for no end
    int injected = 0;
};
State state;

// Calls of another kind leave the counters alone. With spared 2 and times 1, two matching calls
// pass, the third fails and brings times to 0, and the fourth passes again.
bool failNow(Call call) {
    if (!state.failing || state.call != call || state.times == 0) {
        return false;
    }
    if (state.spared > 0) {
        --state.spared;
        return false;
    }
    ++state.injected;
    // A times of -1 is not counted down, so the failures go on until heal or a new plan.
    if (state.times > 0) {
        --state.times;
    }
    errno = state.error;
    return true;
}

using PRead = ssize_t (*)(int, void*, size_t, off_t);
using PRead64 = ssize_t (*)(int, void*, size_t, off64_t);
PRead realPRead = nullptr;
PRead64 realPRead64 = nullptr;

ssize_t failingPRead(int fd, void* data, size_t size, off_t offset) {
    return failNow(Call::Read) ? -1 : realPRead(fd, data, size, offset);
}
ssize_t failingPRead64(int fd, void* data, size_t size, off64_t offset) {
    return failNow(Call::Read) ? -1 : realPRead64(fd, data, size, offset);
}

using Write = ssize_t (*)(int, const void*, size_t);
using PWrite = ssize_t (*)(int, const void*, size_t, off_t);
using PWrite64 = ssize_t (*)(int, const void*, size_t, off64_t);
Write realWrite = nullptr;
PWrite realPWrite = nullptr;
PWrite64 realPWrite64 = nullptr;

ssize_t failingWrite(int fd, const void* data, size_t size) {
    return failNow(Call::Write) ? -1 : realWrite(fd, data, size);
}
ssize_t failingPWrite(int fd, const void* data, size_t size, off_t offset) {
    return failNow(Call::Write) ? -1 : realPWrite(fd, data, size, offset);
}
ssize_t failingPWrite64(int fd, const void* data, size_t size, off64_t offset) {
    return failNow(Call::Write) ? -1 : realPWrite64(fd, data, size, offset);
}

template <typename Function>
void replace(sqlite3_vfs* vfs, const char* name, Function& real, Function failing) {
    sqlite3_syscall_ptr current = vfs->xGetSystemCall(vfs, name);
    if (current == nullptr) {
        return;  // this build of SQLite does not use that call
    }
    real = reinterpret_cast<Function>(current);
    if (vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(failing)) !=
        SQLITE_OK) {
        std::fprintf(stderr, "faults: cannot replace %s\n", name);
        std::abort();
    }
}

// Installed once, before the first file is opened; the replacements pass calls through until
// failFrom is called.
void installWrites() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    sqlite3_initialize();
    sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
    if (vfs == nullptr || vfs->iVersion < 3) {
        std::fprintf(stderr, "faults: no unix VFS with system-call overrides\n");
        std::abort();
    }
    // Debian's SQLite reads through pread64; pread is there for other builds.
    replace(vfs, "pread", realPRead, &failingPRead);
    replace(vfs, "pread64", realPRead64, &failingPRead64);
    replace(vfs, "write", realWrite, &failingWrite);
    replace(vfs, "pwrite", realPWrite, &failingPWrite);
    replace(vfs, "pwrite64", realPWrite64, &failingPWrite64);
}

// RTLD_NEXT searches the libraries after this one, which skips the fsync and fdatasync defined
// below; a plain lookup could find those again.
template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void failFrom(Call call, int error, int spared, int times) {
    installWrites();
    state = State{true, call, error, spared, times, 0};
}

void heal() {
    // The count stays, so injected() can still be read after healing.
    state.failing = false;
}

int injected() {
    return state.injected;
}

}  // namespace faults

// SQLite syncs through the C library directly, not through its table: these stand in for the
// library's calls in this process and fail on demand.
extern "C" int fsync(int fd) {
    static const auto real = faults::next<int (*)(int)>("fsync");
    return faults::failNow(faults::Call::Sync) ? -1 : real(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto real = faults::next<int (*)(int)>("fdatasync");
    return faults::failNow(faults::Call::Sync) ? -1 : real(fd);
}
