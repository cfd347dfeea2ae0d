// The password in this process's memory: no core dump or other process of the user can read it
// while it is held, and the buffers this program owns are overwritten once it is used.
#pragma once

#include <string>

namespace exchange {

// While one lives the process is not dumpable: no core is written, and the user's other
// processes can neither attach to it nor read its memory. Counted across threads; the last one
// gone puts back the state the first one found.
class SecretHold {
  public:
    SecretHold();
    ~SecretHold();
    SecretHold(const SecretHold&) = delete;
    SecretHold& operator=(const SecretHold&) = delete;
};

// Whether the process is dumpable now.
bool processDumpable();

// Every byte the string's buffer holds overwritten, then emptied.
void wipeSecret(std::string& secret);

// The string wiped when the scope ends, however it ends.
class WipedAtEnd {
  public:
    explicit WipedAtEnd(std::string& secret) : secret_(secret) {}
    ~WipedAtEnd() { wipeSecret(secret_); }
    WipedAtEnd(const WipedAtEnd&) = delete;
    WipedAtEnd& operator=(const WipedAtEnd&) = delete;

  private:
    std::string& secret_;
};

}  // namespace exchange
