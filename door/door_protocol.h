// The door of the program that holds a contact file: a local socket that only the same user may
// use, one per file, through which lingkabu-contacts and a second lingkabu hand it their work.
// Its messages go in the frames of frame_coding.h. Nothing here knows Qt, so that both sides
// share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/card_store.h"
#include "door/frame_coding.h"
#include "door/import_contacts.h"

namespace exchange::door {

// 2: the import's rules carry --skip-same-names and --region, its verdicts the namesake rule's,
// its end the records completed and the groups of duplicates; duplicates is a request.
inline constexpr std::uint32_t protocolVersion = 2;
// A batch of cards or records ends at whichever comes first.
inline constexpr std::size_t batchCards = 256;
inline constexpr std::size_t batchBytes = 1u << 20;

enum class Type : std::uint8_t {
    hello = 1,  // command → program: what is asked; answered by ready or refused
    ready,      // its turn has come
    refused,    // the program cannot take it; reason says why
    cards,      // a batch of an import, with the progress so far → verdicts
    verdicts,
    ask,  // a question over the card → answer
    answer,
    finish,  // commit or roll back → finished
    finished,
    show,  // an outcome shown over the card → shown
    shown,
    nextRecords,  // the export's next batch → records
    records,
    syncRun,  // lingkabu-contacts sync's arguments → syncDone, once the program has run it
    syncDone,
    findRun,  // lingkabu-contacts find's text and limit → findDone, with the lines
    findDone,
};

// duplicates: lingkabu-contacts duplicates, its arguments in a SyncRun, answered by SyncDone.
enum class Request : std::uint8_t {
    import = 1,
    exportCards = 2,
    sync = 3,
    duplicates = 4,
    find = 5
};

struct Hello {
    std::uint32_t version = protocolVersion;
    Request request = Request::import;
    StoreRules rules;
    bool boxes = false;           // --gui: the question and outcome shown over the card
    std::string startupId;        // the caller's DESKTOP_STARTUP_ID, to end the busy cursor
    std::string activationToken;  // the caller's XDG_ACTIVATION_TOKEN
};
struct Ready {};
struct Refused {
    std::string reason;  // ends with a line break
};
struct Cards {
    ImportProgress progress;
    std::vector<CardToStore> cards;
};
struct Verdicts {
    bool cancelled = false;
    std::vector<CardVerdict> verdicts;
};
struct Ask {
    std::string question;
};
struct Answer {
    bool yes = false;
};
struct Finish {
    bool commit = false;
};
struct Finished {
    ImportFinish outcome;
};
struct Show {
    std::string message;
};
struct Shown {};
struct NextRecords {};
struct Record {
    std::vector<std::string> texts;
    std::string vcard;
    std::string derived;
};
struct Records {
    std::vector<Record> records;
    bool end = false;              // the last batch
    std::uint32_t fieldCount = 0;  // of the file, with the last batch
    std::string failure;           // non-empty with end: the records could not all be read
};

// The sync command, run by the program on the file it holds: its arguments after "sync" and
// the password the command read (empty: the keyring's).
struct SyncRun {
    std::vector<std::string> arguments;
    std::string password;
};
struct SyncDone {
    Outcome outcome;
};
struct FindRun {
    std::string text;
    std::uint32_t limit = 0;  // 0: every match
};
struct FindDone {
    Outcome outcome;
};

std::string encode(const Hello& message);
std::string encode(const Ready& message);
std::string encode(const Refused& message);
std::string encode(const Cards& message);
std::string encode(const Verdicts& message);
std::string encode(const Ask& message);
std::string encode(const Answer& message);
std::string encode(const Finish& message);
std::string encode(const Finished& message);
std::string encode(const Show& message);
std::string encode(const Shown& message);
std::string encode(const NextRecords& message);
std::string encode(const Records& message);
std::string encode(const SyncRun& message);
std::string encode(const SyncDone& message);
std::string encode(const FindRun& message);
std::string encode(const FindDone& message);
// A Cards message of a batch held elsewhere, without copying it into one.
std::string encodeCards(const ImportProgress& progress, const std::vector<CardToStore>& cards);

// False when the body is not exactly one message of that type: another type, cut short, bytes
// left over, or a value out of range.
bool decode(std::string_view body, Hello& message);
bool decode(std::string_view body, Ready& message);
bool decode(std::string_view body, Refused& message);
bool decode(std::string_view body, Cards& message);
bool decode(std::string_view body, Verdicts& message);
bool decode(std::string_view body, Ask& message);
bool decode(std::string_view body, Answer& message);
bool decode(std::string_view body, Finish& message);
bool decode(std::string_view body, Finished& message);
bool decode(std::string_view body, Show& message);
bool decode(std::string_view body, Shown& message);
bool decode(std::string_view body, NextRecords& message);
bool decode(std::string_view body, Records& message);
bool decode(std::string_view body, SyncRun& message);
bool decode(std::string_view body, SyncDone& message);
bool decode(std::string_view body, FindRun& message);
bool decode(std::string_view body, FindDone& message);

// The door's path for a contact file: in doorFolder() (door_folder.h), named after the file's
// canonical path. Empty, with the reason in failure, when no such folder can be had or the path
// would be too long.
std::string doorPath(const std::string& contactFile, std::string& failure);

// Whether the process at the other end of a connected local socket runs as this user.
bool peerIsSameUser(int socketDescriptor);

}  // namespace exchange::door
