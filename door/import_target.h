// The contact file an import goes into: the file itself, made first when it is missing, or for
// a dry run a copy of it (a fresh file when it is missing) in a scratch folder, so that a dry run
// does exactly what the import would while the file is only read.
#pragma once

#include <string>

#include "contacts/record_engine.h"

namespace exchange {

class ImportTarget {
  public:
    ImportTarget() = default;
    ~ImportTarget();
    ImportTarget(const ImportTarget&) = delete;
    ImportTarget& operator=(const ImportTarget&) = delete;

    // Opens the engine on the file to import into; false with what to tell in failure (ending
    // with a line break). A missing file is made only by make, once a card is to go in, so that
    // an input that cannot be used or is refused leaves no file behind.
    bool open(contacts::RecordEngine& engine, const std::string& contactFile, bool dryRun,
              std::string& failure);
    // Makes and opens the missing file; with the engine open, does nothing.
    bool make(contacts::RecordEngine& engine, std::string& failure);
    // After an import that was rolled back: a file that make made is removed again, while the
    // engine still holds it (so that nobody can have opened it meanwhile), and closed.
    void discardMade(contacts::RecordEngine& engine);
    // Opens a fresh scratch file to check cards against when the missing file is not to be
    // made; with the engine open, does nothing.
    bool openForCheck(contacts::RecordEngine& engine, std::string& failure);
    // The contact file was there at the start (and so gets a copy before the import).
    bool existed() const { return existed_; }
    // The open failed because another program holds the file: nothing was done.
    bool fileHeld() const { return fileHeld_; }
    // What the open or the recount mended in the contact file, to tell once; empty when nothing.
    const std::string& repaired() const { return repaired_; }

  private:
    bool openScratch(contacts::RecordEngine& engine, const std::string& contactFile,
                     std::string& failure);

    std::string contactFile_;
    bool existed_ = false;
    bool made_ = false;  // by make, in this run
    bool fileHeld_ = false;
    std::string repaired_;
    std::string scratch_;  // the dry run's folder, locked while in use
    int lock_ = -1;
};

}  // namespace exchange
