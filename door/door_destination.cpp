// An import's cards handed to the running program that holds the contact file, a batch at a time,
// into the one transaction it holds open for them.
#include "door/card_destination.h"
#include "door/holder_door.h"

namespace exchange {

namespace {

class DoorDestination : public CardDestination {
  public:
    DoorDestination(HolderDoor& door, bool boxes) : door_(door), boxes_(boxes) {}

    bool open(const StoreRules& rules, std::string& failure) override {
        door::Hello hello = HolderDoor::hello(door::Request::import);
        hello.rules = rules;
        hello.boxes = boxes_;
        dryRun_ = rules.dryRun;
        return door_.begin(hello, failure);
    }

    bool store(const std::vector<CardToStore>& cards, const ImportProgress& progress,
               std::vector<CardVerdict>& verdicts, bool& cancelled, std::string& failure) override {
        door::Verdicts answer;
        if (!door_.storeCards(progress, cards, answer, failure)) {
            return false;
        }
        cancelled = answer.cancelled;
        verdicts = std::move(answer.verdicts);
        return true;
    }

    // A dry run is rolled back: only a commit sent can leave the outcome unknown.
    ImportFinish finish(bool commit) override { return door_.finish(commit && !dryRun_); }

    // Whatever the program answers, nothing is kept: a drop rolls back as well.
    void abandon() override { door_.finish(false); }

  private:
    HolderDoor& door_;
    const bool boxes_;
    bool dryRun_ = false;
};

}  // namespace

std::unique_ptr<CardDestination> doorDestination(HolderDoor& door, bool boxes) {
    return std::make_unique<DoorDestination>(door, boxes);
}

}  // namespace exchange
