#include "contacts/read_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace contacts {

namespace {

// The first pages hold the header, the schema, the fields and the roots of the small tables; the
// last ones what was added last.
constexpr off_t startBytes = 64 * 1024;
constexpr off_t endBytes = 64 * 1024;

}  // namespace

void readAheadRecordFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        ::posix_fadvise(fd, 0, startBytes, POSIX_FADV_WILLNEED);
        if (status.st_size > startBytes) {
            ::posix_fadvise(fd, status.st_size > endBytes ? status.st_size - endBytes : 0, endBytes,
                            POSIX_FADV_WILLNEED);
        }
    }
    ::close(fd);
}

}  // namespace contacts
