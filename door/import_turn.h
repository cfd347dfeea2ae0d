// Imports of this command into one contact file take turns: the second waits for the first to end
// rather than finding the file held (or, with no file yet, made under it). The turn is a lock on
// the file's folder, so that it is there before the file is; the program that holds the file for
// its card takes no turn and is found as before.
#pragma once

#include <functional>
#include <string>

namespace exchange {

// Told, once the import has waited a second, about every 20 ms while it waits, with true; false
// stops the wait. Told once with false when the turn came after that.
using TurnWait = std::function<bool(bool waiting)>;

class ImportTurn {
  public:
    ImportTurn() = default;
    ~ImportTurn();
    ImportTurn(const ImportTurn&) = delete;
    ImportTurn& operator=(const ImportTurn&) = delete;

    // Waits for as long as another import of the file runs, telling `waiting`, or without it
    // saying "等待另一个导入结束…" on standard error once it has waited a second. A dry run only
    // reads the file: dry runs share their turn. A folder that cannot be locked gives no turn,
    // and the import goes on as before. False: `waiting` stopped the wait, and no turn is held.
    bool take(const std::string& contactFile, bool dryRun, const TurnWait& waiting = nullptr);

  private:
    int fd_ = -1;
};

}  // namespace exchange
