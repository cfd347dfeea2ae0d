// import: the cards stream into one open transaction of the engine, each checked as it comes and
// none kept in memory, then committed as one change; refusals roll it all back unless the others
// are to be imported.
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "exchange/card_text.h"
#include "exchange/commands.h"
#include "exchange/csv_reader.h"
#include "exchange/import_listing.h"
#include "exchange/import_target.h"
#include "exchange/input_file.h"
#include "exchange/outcome_texts.h"
#include "exchange/vcard_reader.h"
#include "exchange/whole_card.h"

namespace exchange {

namespace {

std::string fieldNamesOf(const std::vector<int>& fields) {
    std::string names;
    for (const int field : fields) {
        names += (names.empty() ? "" : "、") + std::string(contacts::contactFieldNames[field - 1]);
    }
    return names;
}

bool allEmpty(const ContactCard& card) {
    for (const std::string& field : card.fields) {
        if (!field.empty()) {
            return false;
        }
    }
    return true;
}

// The progress hook, asked every 4096 cards or 100 ms, whichever comes first; the clock is read
// every few cards only.
class ProgressReport {
  public:
    ProgressReport(const ImportProgressHook& hook, std::uint64_t totalBytes)
        : hook_(hook), start_(Clock::now()), last_(start_) {
        progress_.totalBytes = totalBytes;
    }

    // False when the person cancelled.
    bool card(std::uint64_t bytesRead) {
        ++progress_.cards;
        if (!hook_ || progress_.cards % 64 != 0) {
            return true;
        }
        const auto now = Clock::now();
        if (progress_.cards % 4096 != 0 && now - last_ < std::chrono::milliseconds(100)) {
            return true;
        }
        last_ = now;
        return report(bytesRead, false);
    }
    void done(std::uint64_t bytesRead) {
        if (hook_) {
            report(bytesRead, true);
        }
    }

  private:
    using Clock = std::chrono::steady_clock;

    bool report(std::uint64_t bytesRead, bool done) {
        progress_.bytesRead = bytesRead;
        progress_.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        progress_.done = done;
        return hook_(progress_);
    }

    const ImportProgressHook& hook_;
    ImportProgress progress_;
    Clock::time_point start_, last_;
};

// One import's cards, taken one at a time.
class CardImport {
  public:
    CardImport(contacts::RecordEngine& engine, ImportTarget& target, const ImportOptions& options,
               bool backUp, bool refusalsEndIt, ImportListing& listing)
        : engine_(engine),
          target_(target),
          options_(options),
          backUp_(backUp),
          refusalsEndIt_(refusalsEndIt),
          listing_(listing) {}

    // One card, in order: cut to the fields' length, refused, skipped as empty or as a
    // duplicate, or stored. False once a failure has ended the import.
    bool take(ContactCard&& card) {
        const std::vector<int> shortened = shortenFields(card);
        const std::string& name = card.fields[contacts::fieldName - 1];
        if (!card.problem.empty()) {
            refuse(card, card.problem);
        } else if (allEmpty(card)) {
            listing_.add(Listed::empty, card.place, name, "没有可以导入的内容");
        } else if (doomed_) {
            // Nothing will be imported: the rest is only checked, to list every refusal.
            if (std::string failure; !target_.openForCheck(engine_, failure)) {
                fail(std::move(failure));
            } else if (!engine_.checkRecord(card.fields)) {
                refuse(card, engine_.lastErrorText());
            }
        } else if (isDuplicate(name)) {
            if (!failed()) {
                listing_.add(Listed::skipped, card.place, name, "已有同名记录");
            }
        } else if (begin()) {
            store(card, shortened);
        }
        return !failed();
    }

    std::int64_t imported() const { return doomed_ ? 0 : engine_.importedCount(); }
    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }
    // "另有 N 项（…）保存在名片里，导出时一并导出。", or empty when nothing was kept aside.
    std::string keptAsideText() const;

  private:
    // A file not made yet holds no names.
    bool isDuplicate(const std::string& name) {
        bool found = false;
        if (!options_.keepDuplicateNames && engine_.isOpen() &&
            !engine_.hasRecordNamed(name, found)) {
            fail(failureMessage(engine_.lastError()));
            return true;  // not to be stored: the import ends
        }
        return found;
    }

    // The file made, or its copy taken, before the first card goes in.
    bool begin() {
        if (engine_.importOpen()) {
            return true;
        }
        if (std::string failure; !target_.make(engine_, failure)) {
            fail(std::move(failure));
            return false;
        }
        std::string copy;
        if (backUp_ && !engine_.backupFile("import", copy)) {
            fail("导入前" + engine_.lastErrorText() + "没有导入任何联系人。\n");
            return false;
        }
        backUp_ = false;
        if (!engine_.beginImport()) {
            fail(failureMessage(engine_.lastError()));
            return false;
        }
        return true;
    }

    void store(const ContactCard& card, const std::vector<int>& shortened) {
        const std::string& name = card.fields[contacts::fieldName - 1];
        if (!engine_.importRecord(card.fields, storedCardOf(card))) {
            if (engine_.lastError().kind == contacts::ErrorKind::refused && engine_.importOpen()) {
                refuse(card, engine_.lastErrorText());
            } else {
                fail(failureMessage(engine_.lastError()));
            }
            return;
        }
        if (!shortened.empty()) {
            listing_.add(Listed::shortened, card.place, name,
                         fieldNamesOf(shortened) + "超过 " +
                             std::to_string(contacts::contactFieldMaxLength) +
                             " 个字，只保留了前 " +
                             std::to_string(contacts::contactFieldMaxLength) + " 个字");
        }
        for (std::string& kind : keptAside(card.whole)) {
            ++keptAside_[std::move(kind)];
            ++keptAsideCount_;
        }
    }

    void refuse(const ContactCard& card, const std::string& reason) {
        listing_.add(Listed::refused, card.place, card.fields[contacts::fieldName - 1], reason);
        if (refusalsEndIt_ && !doomed_) {
            doomed_ = true;
            engine_.rollbackImport();
        }
    }

    void fail(std::string failure) { failure_ = std::move(failure); }

    contacts::RecordEngine& engine_;
    ImportTarget& target_;
    const ImportOptions& options_;
    bool backUp_;
    const bool refusalsEndIt_;  // a refusal ends the import: nothing more is stored
    ImportListing& listing_;
    bool doomed_ = false;
    std::string failure_;
    std::map<std::string, std::int64_t> keptAside_;  // by kind; as many as there are kinds
    std::int64_t keptAsideCount_ = 0;
};

std::string CardImport::keptAsideText() const {
    if (keptAsideCount_ == 0 || doomed_) {
        return {};
    }
    std::vector<std::pair<std::int64_t, std::string>> kinds;
    for (const auto& [kind, count] : keptAside_) {
        kinds.emplace_back(-count, kind);
    }
    std::sort(kinds.begin(), kinds.end());
    constexpr std::size_t named = 3;
    std::string list;
    for (std::size_t k = 0; k < kinds.size() && k < named; ++k) {
        list += (k == 0 ? "" : "、") + kinds[k].second;
    }
    if (kinds.size() > named) {
        list += "……";
    }
    return "另有 " + std::to_string(keptAsideCount_) + " 项（" + list +
           "）保存在名片里，导出时一并导出。\n";
}

std::uint64_t totalBytesOf(const std::vector<InputFile>& inputs) {
    std::uint64_t total = 0;
    for (const InputFile& input : inputs) {
        if (input.text.totalBytes() == 0) {
            return 0;  // standard input: its size is not known
        }
        total += input.text.totalBytes();
    }
    return total;
}

std::string headed(const std::string& heading, const ImportListing& listing, Listed list) {
    return listing.count(list) == 0 ? std::string() : heading + listing.shownLines(list);
}

}  // namespace

Outcome importContacts(const ImportOptions& options, const AskToSkip& askToSkip) {
    // Every input opened and its format told first: a file that cannot be used stops the run
    // before anything else.
    std::vector<InputFile> inputs;
    for (const std::string& path : options.inputs) {
        inputs.push_back(openInputFile(path));
        if (!inputs.back().error.empty()) {
            return {exitCannotRun, inputs.back().error + "\n"};
        }
    }
    ImportListing listing;
    if (std::string error;
        !options.listFile.empty() &&
        !listing.openFile(options.listFile, options.contactFile, options.inputs, error)) {
        return {exitCannotRun, error + "\n"};
    }

    ImportTarget target;  // outlives the engine, which must close a dry run's copy first
    contacts::RecordEngine engine;
    if (std::string failure; !target.open(engine, options.contactFile, options.dryRun, failure)) {
        return {exitCannotRun, failure};
    }

    // Without a way to agree to the others, the first refusal settles that nothing is imported.
    const bool refusalsEndIt = !options.skipRefused && !askToSkip;
    CardImport cards(engine, target, options, target.existed() && !options.dryRun, refusalsEndIt,
                     listing);
    ProgressReport progress(options.progress, totalBytesOf(inputs));
    // Nothing of the import kept, nor a file it made.
    const auto abandon = [&] {
        engine.rollbackImport();
        if (!options.dryRun) {
            target.discardMade(engine);
        }
    };
    std::uint64_t bytesBefore = 0;  // of the inputs read already
    bool cancelled = false;
    std::string notes = target.repaired();
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        InputFile& input = inputs[k];
        const std::string path = inputName(options.inputs[k]);
        const auto take = [&](ContactCard&& card) {
            if (!cards.take(std::move(card))) {
                return false;
            }
            cancelled = !progress.card(bytesBefore + input.text.bytesRead());
            return !cancelled;
        };
        const ReadResult read = input.format == InputFormat::vcard
                                    ? readVCards(input.text, path, take)
                                    : readCsv(input.text, path, input.utf16, take);
        if (cancelled) {
            abandon();
            progress.done(bytesBefore + input.text.bytesRead());
            return {exitRefused, "导入已取消，没有导入任何联系人。\n"};
        }
        if (cards.failed()) {
            abandon();
            return {exitCannotRun, cards.failure()};
        }
        // A text that could not be read explains whatever the reader made of it.
        if (input.text.failed()) {
            abandon();
            return {exitCannotRun, input.text.failureText(options.inputs[k]) + "\n"};
        }
        if (!read.error.empty()) {
            abandon();
            return {exitCannotRun, read.error + "\n"};
        }
        for (const std::string& note : read.notes) {
            notes += note + "\n";
        }
        bytesBefore += input.text.bytesRead();
    }
    progress.done(bytesBefore);

    const std::string listFailure = listing.finishFile();
    const std::string listed = options.listFile.empty() || !listFailure.empty()
                                   ? listFailure
                                   : "完整的名单在文件" + inQuotes(options.listFile) + "里。\n";
    const std::int64_t refused = listing.count(Listed::refused);
    const std::string refusals = headed("以下 " + std::to_string(refused) + " 位联系人无法导入：\n",
                                        listing, Listed::refused);
    if (refused > 0 && !options.skipRefused && (refusalsEndIt || !askToSkip(refusals + listed))) {
        abandon();
        // Asked and answered no, the person needs no hint at the command line.
        const std::string hint = askToSkip ? "" : "要导入其余的联系人，请加上 --skip-refused。";
        return {exitRefused, notes + refusals + "没有导入任何联系人。" + hint + "\n" + listed};
    }
    const std::int64_t imported = cards.imported();
    if (options.dryRun) {
        engine.rollbackImport();
    } else if (engine.importOpen() && !engine.commitImport()) {
        return {exitCannotRun, failureMessage(engine.lastError())};
    }
    // With no card to put in, a missing file is still made, as an import always has.
    if (std::string failure; !options.dryRun && !target.make(engine, failure)) {
        return {exitCannotRun, failure};
    }

    std::string message = notes;
    message += options.dryRun ? "试运行，没有写入任何内容。将导入 " : "已导入 ";
    message += std::to_string(imported) + " 位联系人，跳过 " +
               std::to_string(listing.count(Listed::skipped)) + " 位（已有同名记录）。\n";
    message += listing.shownLines(Listed::skipped);
    message += headed("跳过 " + std::to_string(listing.count(Listed::empty)) +
                          " 张空名片（没有可以导入的内容）：\n",
                      listing, Listed::empty);
    message += headed("以下 " + std::to_string(listing.count(Listed::shortened)) +
                          " 位联系人的字段太长，只保留了前 " +
                          std::to_string(contacts::contactFieldMaxLength) +
                          " 个字，完整的内容保存在名片里：\n",
                      listing, Listed::shortened);
    message += refusals + cards.keptAsideText() + listed;
    if (!engine.diskWarningText().empty()) {
        message += engine.diskWarningText() + "\n";
    }
    return {refused > 0 ? exitRefused : exitDone, message};
}

}  // namespace exchange
