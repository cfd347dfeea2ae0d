#include "app/opened_files.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/door_request.h"
#include "app/door_server.h"
#include "app/main_window.h"
#include "app/startup_notice.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "dialogs/gui_outcome.h"
#include "door/card_destination.h"
#include "door/holder_door.h"
#include "toolkit/toolkit.h"

namespace app {
namespace {

constexpr const char* handedOverLine = "已交给正在运行的翎卡簿。\n";

// Waited for at most when the file was found held by a copy that was still opening its door.
constexpr int raceMilliseconds = 3000;

std::vector<std::string>& openedFiles() {
    static std::vector<std::string> files;
    return files;
}

std::string& openedEncoding() {
    static std::string encoding;
    return encoding;
}

exchange::ImportOptions optionsFor(const std::string& contactFile) {
    exchange::ImportOptions options;
    options.contactFile = contactFile;
    options.inputs = openedFiles();
    options.encoding = openedEncoding();
    return options;
}

// The holder reads nothing: this process reads the files and hands over the cards, and the
// question and the outcome show over the holder's card.
[[noreturn]] void handOver(exchange::HolderDoor& door, const std::string& contactFile) {
    giveBackStartupIds();
    // Whoever started this from a terminal learns where the window went.
    std::fputs(handedOverLine, stdout);
    std::fflush(stdout);
    exchange::ImportOptions options = optionsFor(contactFile);
    options.holder = &door;
    options.boxes = true;
    toolkit::endProgram(exchange::importWithMessageBoxes(options, nullptr).exitCode);
}

// The held engine's import, the card drawn anew as soon as it is over, before its outcome shows.
class RedrawnAfterImport : public exchange::CardDestination {
  public:
    explicit RedrawnAfterImport(contacts::RecordEngine& engine)
        : held_(exchange::heldDestination(engine)) {}

    bool open(const exchange::StoreRules& rules, std::string& failure) override {
        return held_->open(rules, failure);
    }
    std::string notes() const override { return held_->notes(); }
    bool store(const std::vector<exchange::CardToStore>& cards,
               const exchange::ImportProgress& progress,
               std::vector<exchange::CardVerdict>& verdicts, bool& cancelled,
               std::string& failure) override {
        return held_->store(cards, progress, verdicts, cancelled, failure);
    }
    exchange::ImportFinish finish(bool commit) override {
        exchange::ImportFinish finished = held_->finish(commit);
        redrawCard();
        return finished;
    }
    void abandon() override { held_->abandon(); }

  private:
    const std::unique_ptr<exchange::CardDestination> held_;
};

}  // namespace

void importFilesIntoCard(const std::vector<std::string>& files, const std::string& encoding) {
    const std::string contactFile = contacts::contactFilePath(toolkit::programDirectory());
    contacts::RecordEngine& engine = contacts::recordEngine();
    if (!engine.isOpen()) {
        return;
    }
    exchange::ImportOptions options;
    options.contactFile = contactFile;
    options.inputs = files;
    options.encoding = encoding;
    RedrawnAfterImport destination(engine);
    options.destination = &destination;
    exchange::importWithMessageBoxes(options, cardWidget());
}

void runProgramWithFiles(std::vector<std::string> files, std::string encoding) {
    openedFiles() = std::move(files);
    openedEncoding() = std::move(encoding);
    const std::string contactFile = contacts::contactFilePath(toolkit::programDirectory());
    if (const auto door = exchange::HolderDoor::connect(contactFile)) {
        handOver(*door, contactFile);
    }
    runProgram();
}

void handOpenedFilesOver(const std::string& contactFile) {
    if (openedFiles().empty()) {
        return;
    }
    if (const auto door = exchange::HolderDoor::connectWithin(contactFile, raceMilliseconds)) {
        handOver(*door, contactFile);
    }
}

void importOpenedFiles() {
    if (!openedFiles().empty()) {
        whenFree([] { importFilesIntoCard(openedFiles(), openedEncoding()); });
    }
}

}  // namespace app
