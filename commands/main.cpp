// lingkabu-contacts: imports contacts into the contact file, exports them, and keeps and brings
// back copies of the file. While 翎卡簿 holds the file, import and export go through its door.
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_line.h"
#include "commands/sync_file.h"
#include "commands/terminal_progress.h"
#include "contacts/contact_record.h"
#include "dialogs/duplicates_window.h"
#include "dialogs/gui_outcome.h"
#include "dialogs/sync_setup_window.h"
#include "door/holder_door.h"
#include "door/import_target.h"
#include "door/secret_memory.h"
#include "toolkit/toolkit.h"

namespace {

using namespace exchange;

// How long a command that found the file held waits for the holder's door: the program takes the
// lock a moment before it opens the door.
constexpr int doorOpensWithin = 3000;  // ms

// y or n on the terminal; anything but yes is no.
bool askOnTerminal(const std::string& question) {
    std::fputs((question + "[y/N] ").c_str(), stdout);
    std::fflush(stdout);
    char answer[64] = {};
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) {
        return false;
    }
    const std::string word(answer, std::strcspn(answer, "\r\n"));
    return word == "y" || word == "Y" || word == "yes" || word == "是";
}

const std::string& contactFileOf(const CommandLine& line) {
    if (line.command == CommandLine::Command::duplicates) {
        return line.duplicates.contactFile;
    }
    return line.command == CommandLine::Command::import ? line.import.contactFile
                                                        : line.exportOptions.contactFile;
}

// duplicates --gui with the card closed: the merge window of this process, on the file it opened.
Outcome mergeWindowHere(contacts::RecordEngine& engine, const std::string& region) {
    return dialogs::runDuplicatesWindow(engine, region);
}

// An import or export, here or through door.
using Request = std::function<Outcome(HolderDoor* door)>;

// Through the door of the program that holds the file when one answers; else here, and when the
// file turned out to be held, through the door that program opens meanwhile. The door used stays
// in door, for the outcome to be shown over the card.
Outcome throughHolder(const CommandLine& line, std::unique_ptr<HolderDoor>& door,
                      const Request& request) {
    door = HolderDoor::connect(contactFileOf(line));
    if (door) {
        return request(door.get());
    }
    Outcome outcome = request(nullptr);
    // Standard input read the first time cannot be read again.
    const bool again =
        outcome.fileHeld && (line.command != CommandLine::Command::import ||
                             std::find(line.import.inputs.begin(), line.import.inputs.end(), "-") ==
                                 line.import.inputs.end());
    if (again && (door = HolderDoor::connectWithin(contactFileOf(line), doorOpensWithin))) {
        outcome = request(door.get());
    }
    return outcome;
}

Outcome importOnTerminal(const ImportOptions& import, HolderDoor* door) {
    ImportOptions options = import;
    options.holder = door;
    // Progress only where a person watches it; a log or a pipe gets the outcome alone.
    if (::isatty(STDERR_FILENO) == 0) {
        return importContacts(options);
    }
    TerminalProgress progress(stderr);
    options.progress = std::ref(progress);
    Outcome outcome = importContacts(options);
    progress.finish();
    return outcome;
}

Outcome exportThrough(const ExportOptions& exportOptions, HolderDoor* door) {
    ExportOptions options = exportOptions;
    options.holder = door;
    return exportContacts(options);
}

Outcome run(const CommandLine& line, std::unique_ptr<HolderDoor>& door) {
    if (!line.error.empty()) {
        return {exitCannotRun, line.error + "\n\n" + helpText};
    }
    switch (line.command) {
        case CommandLine::Command::help:
            return {exitDone, helpText};
        case CommandLine::Command::version:
            return {exitDone, versionText()};
        case CommandLine::Command::import:
            return throughHolder(line, door, [&line](HolderDoor* holder) {
                return importOnTerminal(line.import, holder);
            });
        case CommandLine::Command::duplicates:
            return throughHolder(line, door, [&line](HolderDoor* holder) {
                return duplicatesCommand(line.duplicates, holder, mergeWindowHere);
            });
        // A copy and a restore still need the file closed.
        case CommandLine::Command::backup:
            return backupContacts(line.backup);
        case CommandLine::Command::restore:
            return restoreContacts(line.restore,
                                   ::isatty(STDIN_FILENO) != 0 ? askOnTerminal : AskToConfirm());
        case CommandLine::Command::find:
            return throughHolder(line, door, [&line](HolderDoor* holder) {
                FindOptions options = line.find;
                options.holder = holder;
                return findContacts(options);
            });
        default:
            return throughHolder(line, door, [&line](HolderDoor* holder) {
                return exportThrough(line.exportOptions, holder);
            });
    }
}

// --gui: through the door, the question and the outcome stand over the card and the command
// shows no window of its own.
int runWithBoxes(const CommandLine& line) {
    std::unique_ptr<HolderDoor> door;
    if (line.error.empty() && line.command == CommandLine::Command::import) {
        const Outcome outcome = throughHolder(line, door, [&line](HolderDoor* holder) {
            ImportOptions options = line.import;
            options.holder = holder;
            return importWithMessageBoxes(options);
        });
        // Held, and no door answered: not shown yet.
        if (outcome.fileHeld && !door) {
            showOutcome(outcome);
        }
        return outcome.exitCode;
    }
    const Outcome outcome = run(line, door);
    // The merge window has told what it did itself.
    if (!outcome.message.empty()) {
        showOutcome(outcome, door.get());
    }
    return outcome.exitCode;
}

bool readByte(char& byte) {
    ssize_t got = 0;
    while ((got = ::read(STDIN_FILENO, &byte, 1)) < 0 && errno == EINTR) {
    }
    return got == 1;
}

// The first line of standard input, read a byte at a time into one buffer of its own, so that no
// stream's buffer keeps a copy; or a line typed at the terminal without echo.
std::string readPassword(bool fromStdin) {
    std::string password;
    password.reserve(4096);
    const bool terminal = !fromStdin && ::isatty(STDIN_FILENO) != 0;
    termios before{};
    if (terminal) {
        std::fputs("密码：", stderr);
        ::tcgetattr(STDIN_FILENO, &before);
        termios quiet = before;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    for (char byte = 0; readByte(byte) && byte != '\n';) {
        if (password.size() == password.capacity()) {
            // Grown by hand: the old buffer is wiped, not left behind.
            std::string larger;
            larger.reserve(password.capacity() * 2);
            larger = password;
            exchange::wipeSecret(password);
            password.swap(larger);
        }
        password.push_back(byte);
    }
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &before);
        std::fputs("\n", stderr);
    }
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return password;
}

// The setup window with the card closed: the file made when missing, as the account is kept in it.
Outcome setupWindowHere(const cardsync::SyncCommandLine& line) {
    contacts::RecordEngine engine;
    ImportTarget target;
    Outcome failure;
    if (!cardsync::openSyncFile(engine, target, line, failure)) {
        return failure;
    }
    dialogs::openSyncSetupWindow(engine);
    return {exitDone, {}};
}

int runSync(int argc, char** argv, const std::vector<std::string>& arguments) {
    // Every sync holds the password, typed or from the keyring, until the process ends.
    const exchange::SecretHold hold;
    // --gui (the setup window's desktop entry) needs the widgets; the rest the message loop alone.
    const bool window = std::find(arguments.begin(), arguments.end(), "--gui") != arguments.end();
    std::unique_ptr<toolkit::Application> widgets;
    std::unique_ptr<QCoreApplication> loop;
    if (window) {
        widgets = std::make_unique<toolkit::Application>(argc, argv);
    } else {
        loop = std::make_unique<QCoreApplication>(argc, argv);
    }
    const cardsync::SyncCommandLine line = cardsync::parseSyncCommandLine(
        arguments, contacts::contactFilePath(toolkit::programDirectory()));
    // The password is asked for only where it is needed: the setup, or a sync told to read it.
    const bool asks =
        line.error.empty() &&
        (line.passwordFromStdin || line.action == cardsync::SyncCommandLine::Action::setup);
    std::string password = asks ? readPassword(line.passwordFromStdin) : std::string();
    const exchange::WipedAtEnd wiped(password);
    // While 翎卡簿 holds the file, it runs the sync itself (or shows the window over its card),
    // and its card follows.
    door::SyncRun request{arguments, password};
    const exchange::WipedAtEnd wipedRequest(request.password);
    std::unique_ptr<HolderDoor> door;
    if (line.error.empty()) {
        door = HolderDoor::connect(line.contactFile);
    }
    const auto here = [&] {
        return window && line.error.empty() ? setupWindowHere(line)
                                            : cardsync::syncCommand(line, password);
    };
    Outcome outcome = door ? door->sync(request) : here();
    if (outcome.fileHeld && (door = HolderDoor::connectWithin(line.contactFile, doorOpensWithin))) {
        outcome = door->sync(request);
    }
    if (window && !outcome.message.empty()) {
        showMessage(outcome.message, false);
    } else {
        // A sync that left conflicts has still done its work: its report is no error.
        std::fputs(outcome.message.c_str(), outcome.exitCode == exitCannotRun ? stderr : stdout);
    }
    return outcome.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments.front() == "sync") {
        // Answered before anything of Qt, as the other commands' --help is.
        if (std::find(arguments.begin(), arguments.end(), "--help") != arguments.end()) {
            std::fputs(helpText, stdout);
            return exitDone;
        }
        return runSync(argc, argv, {arguments.begin() + 1, arguments.end()});
    }
    const CommandLine line =
        parseCommandLine(arguments, contacts::contactFilePath(toolkit::programDirectory()));
    if (line.gui) {
        toolkit::Application application(argc, argv);
        return runWithBoxes(line);
    }
    std::unique_ptr<HolderDoor> door;
    const Outcome outcome = run(line, door);
    std::fputs(outcome.notice.c_str(), stderr);
    // An export to standard output keeps it for the cards alone.
    const bool toStandardOutput =
        line.command == CommandLine::Command::exportCards && line.exportOptions.output == "-";
    // Groups found are duplicates' answer, not an error: its listing goes to standard output.
    const bool answered =
        outcome.exitCode == exitDone ||
        (line.command == CommandLine::Command::duplicates && outcome.exitCode == exitRefused);
    std::fputs(outcome.message.c_str(), answered && !toStandardOutput ? stdout : stderr);
    return outcome.exitCode;
}
