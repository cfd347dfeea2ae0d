// lingkabu-contacts sync on a contact file open already: sets up the account, syncs once, tells
// how things stand, or forgets the account. Needs a QCoreApplication.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "contacts/record_engine.h"
#include "door/import_contacts.h"

namespace cardsync {

struct SyncCommandLine {
    // window: --gui, the setup window (the caller opens it: this layer has no windows).
    enum class Action { sync, setup, status, off, window };
    Action action = Action::sync;
    std::string contactFile;
    std::string url;
    std::string user;
    std::string addressBook;
    std::string certificate;
    int everyMinutes = 15;
    bool passwordFromStdin = false;
    std::string prefer;  // "", "local" or "server"
    // --delete-missing, --upload-missing: what becomes of many cards gone from the server.
    bool deleteMissing = false;
    bool uploadMissing = false;
    // --dry-run: what a sync would do, told without writing anything to either side.
    bool dryRun = false;
    std::string region = "CN";  // --region: where a telephone without a country code is
    std::string error;          // a usage error
};

// The arguments after "sync".
SyncCommandLine parseSyncCommandLine(const std::vector<std::string>& arguments,
                                     const std::string& defaultContactFile);

// Run on a file the caller holds open (the program, for a command at its door; the command
// itself, on the file it opened). The password: read by the caller (standard input, the
// terminal) or empty for the keyring; cancelled is asked between the sync's requests. notes, when
// given, gets the notes of a sync that ran, which the outcome's message tells.
exchange::Outcome syncCommandOn(contacts::RecordEngine& engine, const SyncCommandLine& line,
                                const std::string& typedPassword,
                                const std::function<bool()>& cancelled = nullptr,
                                std::vector<std::string>* notes = nullptr);

}  // namespace cardsync
