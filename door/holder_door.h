// The command's side of the door: one request to the running program that holds the contact
// file. Blocking; every call waits for the program's answer.
#pragma once

#include <memory>
#include <string>

#include "contacts/record_file_reader.h"
#include "door/door_protocol.h"

namespace exchange {

class HolderDoor {
  public:
    // Connects when a program holds contactFile and listens at its door; nullptr when none does
    // (no socket, a socket left by a program that has ended, another user at the other end, a
    // folder that is not safe).
    static std::unique_ptr<HolderDoor> connect(const std::string& contactFile);
    // The same, trying again for up to the given time: for a command that found the file held
    // while the program that holds it was still opening its door.
    static std::unique_ptr<HolderDoor> connectWithin(const std::string& contactFile,
                                                     int milliseconds);
    ~HolderDoor();
    // A request of this kind, with the caller's startup id and activation token, so that the
    // program ends the desktop's busy cursor that was started for it.
    static door::Hello hello(door::Request request);
    HolderDoor(const HolderDoor&) = delete;
    HolderDoor& operator=(const HolderDoor&) = delete;

    // Sends the request and waits for its turn; after a second of waiting says "等待翎卡簿…" on
    // standard error, once. False with what to tell when refused or dropped.
    bool begin(const door::Hello& hello, std::string& failure);
    // A batch of an import; false when the connection failed (the program rolls back).
    bool storeCards(const ImportProgress& progress, const std::vector<CardToStore>& cards,
                    door::Verdicts& verdicts, std::string& failure);
    // A question shown over the card.
    bool ask(const std::string& question, bool& yes, std::string& failure);
    // Commit or roll back. A connection lost after a commit was asked is told as an outcome
    // that is not known, with how to see it.
    ImportFinish finish(bool commit);
    // Every record of the file in file order, from one snapshot; fieldCount is the file's.
    bool readRecords(const contacts::CardVisitor& visit, std::size_t& fieldCount,
                     std::string& failure);
    // lingkabu-contacts sync, run by the program on the file it holds. A connection lost before
    // the answer gives an outcome that says so: the program may have synced, and its own state
    // in the file tells the next sync what is done.
    Outcome sync(const door::SyncRun& run);
    // lingkabu-contacts duplicates (its arguments after the command), run by the program on the
    // file it holds.
    Outcome duplicates(const std::vector<std::string>& arguments);
    // lingkabu-contacts find, answered by the program from the file it holds.
    Outcome find(const door::FindRun& run);
    // An outcome shown over the card; false when it could not be (then show it here).
    bool show(const std::string& message);

  private:
    explicit HolderDoor(int socketDescriptor);
    bool send(const std::string& body, std::string& failure);
    bool receive(std::string& body, std::string& failure);

    int fd_;
    std::string received_;
    bool begun_ = false;  // the program answered a Hello with Ready
};

}  // namespace exchange
