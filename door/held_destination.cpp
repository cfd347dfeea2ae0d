// The program's own destination: the engine that holds the file, its cursor kept on its record.
#include <optional>
#include <utility>

#include "door/card_destination.h"

namespace exchange {

namespace {

// Open already, and there before the import.
class HeldFile : public StoreFile {
  public:
    bool make(contacts::RecordEngine&, std::string&) override { return true; }
    bool openForCheck(contacts::RecordEngine&, std::string&) override { return true; }
    bool existed() const override { return true; }
};

class HeldDestination : public CardDestination {
  public:
    HeldDestination(contacts::RecordEngine& engine, ImportProgressHook progress)
        : engine_(engine), progress_(std::move(progress)) {}

    bool open(const StoreRules& rules, std::string& failure) override {
        if (!engine_.isOpen()) {
            failure = "没有打开的联系人文件。\n";
            return false;
        }
        rules_ = rules;
        // The commit leaves the last added record current: the card goes back to this one.
        recordNumber_ = engine_.recordNumber();
        store_.emplace(engine_, file_, rules_);
        return true;
    }

    bool store(const std::vector<CardToStore>& cards, const ImportProgress& progress,
               std::vector<CardVerdict>& verdicts, bool& cancelled, std::string&) override {
        verdicts.clear();
        cancelled = progress_ && !progress_(progress);
        if (cancelled) {
            store_->rollback();
            return true;
        }
        store_->store(cards, verdicts);
        return true;
    }

    ImportFinish finish(bool commit) override {
        const bool committing = commit && !rules_.dryRun && engine_.importOpen();
        ImportFinish finish = store_->finish(commit);
        if (!committing) {
            // What the engine holds is an earlier change's, told when it was made.
            finish.diskWarning.clear();
        } else if (finish.ok) {
            engine_.goFirst();
            if (recordNumber_ > 1) {
                engine_.skipRecords(recordNumber_ - 1);
            }
        }
        return finish;
    }

    // A rolled-back import leaves the cursor where it was.
    void abandon() override {
        if (store_) {
            store_->rollback();
        }
    }

  private:
    contacts::RecordEngine& engine_;
    ImportProgressHook progress_;
    StoreRules rules_;
    HeldFile file_;
    std::optional<CardStore> store_;
    std::int64_t recordNumber_ = 0;
};

}  // namespace

std::unique_ptr<CardDestination> heldDestination(contacts::RecordEngine& engine,
                                                 ImportProgressHook progress) {
    return std::make_unique<HeldDestination>(engine, std::move(progress));
}

}  // namespace exchange
