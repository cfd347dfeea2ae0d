// The commands of lingkabu-contacts, and what they tell the person.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "contacts/record_engine.h"
#include "door/duplicates_report.h"
#include "door/import_contacts.h"
#include "formats/card_writers.h"

namespace exchange {

class HolderDoor;

enum class ExportFormat { byName, vcard, csv };

struct ExportOptions {
    std::string contactFile;
    std::string output;  // "-" for standard output
    ExportFormat format = ExportFormat::byName;
    VCardVersion version = VCardVersion::v30;
    // The program that holds contactFile: the records come through its door.
    HolderDoor* holder = nullptr;
};

Outcome exportContacts(const ExportOptions& options);

// backup: a copy of the contact file into the folder "backups" beside it.
struct BackupOptions {
    std::string contactFile;
    std::string cause = "manual";  // manual or remove-data
};

// Prints the copy's path alone on the last line, for the uninstaller.
Outcome backupContacts(const BackupOptions& options);

// restore: without a copy named, lists the copies; with one (its number in the list, newest
// first, or a file), brings it back once the person agrees to what it discards.
struct RestoreOptions {
    std::string contactFile;
    std::string copy;  // empty: list
    bool yes = false;  // agree without asking
    // A copy taken with its journal: restored as SQLite would have left it, the journal rolled
    // back on a scratch copy of the pair and checked whole first.
    bool withJournal = false;
};

// Asked whether to go on; without it (and without yes) the restore is refused.
using AskToConfirm = std::function<bool(const std::string& question)>;

Outcome restoreContacts(const RestoreOptions& options, const AskToConfirm& ask = nullptr);

// duplicates: the groups of records that are probably one person (duplicates_report.h), on the
// file opened here, or through holder; with --gui, window merges them on the engine that holds
// the file.
using DuplicatesWindow =
    std::function<Outcome(contacts::RecordEngine& engine, const std::string& region)>;
Outcome duplicatesCommand(const DuplicatesOptions& options, HolderDoor* holder,
                          const DuplicatesWindow& window = nullptr);
// Its arguments as the door carries them.
std::vector<std::string> duplicatesArguments(const DuplicatesOptions& options);
// find: the records that match text, best first (the card's find line finds them in the same
// order), one line each (door/find_contacts.h); through the door of the program that holds the
// file.
struct FindOptions {
    std::string contactFile;
    std::string text;
    std::uint32_t limit = 0;  // 0: every match
    HolderDoor* holder = nullptr;
};

Outcome findContacts(const FindOptions& options);

}  // namespace exchange
