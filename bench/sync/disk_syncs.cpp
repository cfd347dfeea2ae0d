/*
 * Defines fsync and fdatasync itself, counts each call in one atomic, and forwards it to the next
 * definition dlsym finds.
 */
#include "bench/sync/disk_syncs.h"

#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<long> syncs{0};

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace syncbench {

long diskSyncs() {
    return syncs.load();
}

}  // namespace syncbench

extern "C" int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    // Counted before the call, so a failed sync counts too.
    ++syncs;
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    ++syncs;
    return real(fd);
}
