#include "door/secret_memory.h"

#include <string.h>
#include <sys/prctl.h>

#include <mutex>

namespace exchange {

namespace {

std::mutex holdLock;
int holders = 0;
int dumpableBefore = 1;

}  // namespace

SecretHold::SecretHold() {
    const std::lock_guard<std::mutex> lock(holdLock);
    if (holders++ == 0) {
        dumpableBefore = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        // Nothing to hold the password in if this fails; the kernel refuses it to no one.
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    }
}

SecretHold::~SecretHold() {
    const std::lock_guard<std::mutex> lock(holdLock);
    if (--holders == 0 && dumpableBefore == 1) {
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    }
}

bool processDumpable() {
    return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1;
}

void wipeSecret(std::string& secret) {
    // The whole buffer, beyond the size too: a character taken off the end is still there.
    secret.resize(secret.capacity());
    ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace exchange
