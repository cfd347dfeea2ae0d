// The syncs this process asked of the disk (fsync and fdatasync, which SQLite calls directly),
// counted by standing in for the C library's, for the cost of the sync's commits.
#pragma once

namespace syncbench {

long diskSyncs();

}  // namespace syncbench
