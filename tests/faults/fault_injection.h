// Failing reads, writes and syncs on demand, under SQLite's unix file layer: reads and writes
// through its own system-call table (xSetSystemCall), syncs by standing in for fsync and
// fdatasync.
#pragma once

#include <cerrno>

namespace faults {

enum class Call { Read, Write, Sync };

// The failures every change is swept with: a failing write, a full disk, a failing sync.
struct Kind {
    const char* name;
    Call call;
    int error;
};
inline constexpr Kind writeAndSyncFailures[] = {{"WriteEio", Call::Write, EIO},
                                                {"WriteEnospc", Call::Write, ENOSPC},
                                                {"SyncEio", Call::Sync, EIO}};

// From now on, every call of that kind after the first `spared` fails with `error`; with
// `times` given, only that many fail, and the disk works again after them.
void failFrom(Call call, int error, int spared = 0, int times = -1);
// Calls work again.
void heal();
// How many calls failed since the last failFrom.
int injected();

}  // namespace faults
