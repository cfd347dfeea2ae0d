// The program's side of the door, without Qt: one request served from its Hello to its end, on
// the engine that holds the contact file. The program supplies the connection and what it does
// around the request (its windows); the rules of the conversation live here.
#pragma once

#include <string>
#include <vector>

#include "contacts/record_engine.h"
#include "door/import_contacts.h"

namespace exchange {

// One accepted connection, as the program sees it.
class DoorChannel {
  public:
    virtual ~DoorChannel() = default;
    // The next message's body; false when the connection dropped or sent something that is not
    // a frame (garbage, an oversized frame): the request then ends, rolled back.
    virtual bool receive(std::string& body) = 0;
    virtual bool send(const std::string& body) = 0;
};

// What the program does around a request.
class DoorHost {
  public:
    virtual ~DoorHost() = default;
    // The request has its turn: what it asks, and the caller's startup id and activation token,
    // so that the desktop's busy cursor ends.
    virtual void started(bool exporting, const std::string& startupId,
                         const std::string& activationToken) = 0;
    // The import's progress; false when the person cancelled.
    virtual bool progress(const ImportProgress& progress) = 0;
    // A yes/no question over the card.
    virtual bool ask(const std::string& question) = 0;
    // An outcome over the card.
    virtual void show(const std::string& message) = 0;
    // An import was committed: the card shows the new count, the same record under the cursor.
    virtual void imported() = 0;
    // lingkabu-contacts sync, run on the held file; the card follows the changes.
    virtual Outcome sync(const std::vector<std::string>& arguments, const std::string& password) {
        (void)arguments;
        (void)password;
        return {exitCannotRun, "这个翎卡簿不能同步。\n"};
    }
    // lingkabu-contacts duplicates, run on the held file (--gui: the merge window over the card).
    virtual Outcome duplicates(const std::vector<std::string>& arguments) {
        (void)arguments;
        return {exitCannotRun, "这个翎卡簿不能查找重复的联系人。\n"};
    }
    // The request is over, whatever its end: the progress window goes.
    virtual void ended() = 0;
};

// Serves the request that comes next on channel: reads its Hello, answers Ready (or Refused),
// then follows it to its end. Anything that breaks the conversation rolls the import back.
void serveDoorRequest(DoorChannel& channel, DoorHost& host, contacts::RecordEngine& engine);

}  // namespace exchange
