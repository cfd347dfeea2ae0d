// The command's own destination for an import: the contact file opened here (made when missing,
// or for a dry run a copy), told apart from the others only by whether another program holds it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contacts/record_engine.h"
#include "door/card_destination.h"
#include "door/card_store.h"
#include "door/import_target.h"
#include "door/import_turn.h"

namespace exchange {

class FileDestination : public CardDestination {
  public:
    explicit FileDestination(std::string contactFile, TurnWait waitingForTurn = nullptr);

    bool open(const StoreRules& rules, std::string& failure) override;
    std::string notes() const override { return target_.repaired(); }
    bool store(const std::vector<CardToStore>& cards, const ImportProgress& progress,
               std::vector<CardVerdict>& verdicts, bool& cancelled, std::string& failure) override;
    ImportFinish finish(bool commit) override;
    void abandon() override;

    // The open failed because another program holds the file: nothing was done.
    bool fileHeld() const { return target_.fileHeld(); }
    // The open failed because the person stopped waiting for another import's turn.
    bool stoppedWaiting() const { return stoppedWaiting_; }

  private:
    class TargetFile : public StoreFile {
      public:
        explicit TargetFile(ImportTarget& target) : target_(target) {}
        bool make(contacts::RecordEngine& engine, std::string& failure) override {
            return target_.make(engine, failure);
        }
        bool openForCheck(contacts::RecordEngine& engine, std::string& failure) override {
            return target_.openForCheck(engine, failure);
        }
        bool existed() const override { return target_.existed(); }

      private:
        ImportTarget& target_;
    };

    ImportTurn turn_;  // held until the engine has let the file go
    std::string contactFile_;
    TurnWait waitingForTurn_;
    bool stoppedWaiting_ = false;
    StoreRules rules_;
    ImportTarget target_;  // outlives the engine, which must close a dry run's copy first
    contacts::RecordEngine engine_;
    TargetFile file_{target_};
    std::optional<CardStore> store_;
};

}  // namespace exchange
