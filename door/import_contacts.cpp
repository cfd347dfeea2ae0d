// import: the cards are read, cut and listed here and go a batch at a time to where they are
// stored (the file opened here, or the program that holds it), into one open transaction, each
// checked as it comes and none kept beyond its batch, then committed as one change; refusals roll
// it all back unless the others are to be imported.
#include "door/import_contacts.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <memory>

#include "contacts/contact_record.h"
#include "door/card_destination.h"
#include "door/card_store.h"
#include "door/door_protocol.h"
#include "door/duplicates_report.h"
#include "door/file_destination.h"
#include "door/import_listing.h"
#include "door/outcome_texts.h"
#include "formats/card_text.h"
#include "formats/csv_reader.h"
#include "formats/input_file.h"
#include "formats/vcard_reader.h"
#include "formats/whole_card.h"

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
    // How far the import has come, for where the cards go.
    ImportProgress current(std::uint64_t bytesRead, bool done) const {
        ImportProgress progress = progress_;
        progress.bytesRead = bytesRead;
        progress.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        progress.done = done;
        return progress;
    }

  private:
    using Clock = std::chrono::steady_clock;

    bool report(std::uint64_t bytesRead, bool done) {
        progress_ = current(bytesRead, done);
        return hook_(progress_);
    }

    const ImportProgressHook& hook_;
    ImportProgress progress_;
    Clock::time_point start_, last_;
};

// The cards on their way to where they are stored, a batch at a time, and what to list of each
// once its verdict comes back, so that the listing keeps the cards' order.
class CardBatches {
  public:
    CardBatches(CardDestination& destination, ImportListing& listing)
        : destination_(destination), listing_(listing), lastFlush_(Clock::now()) {}

    // One card, in order: cut to the fields' length, listed as empty, or put in the batch (a
    // card with a problem too: the store refuses it).
    void add(ContactCard&& card) {
        std::vector<int> shortened = shortenFields(card);
        Entry entry{card.place,
                    card.fields[contacts::fieldName - 1],
                    std::move(shortened),
                    {},
                    std::move(card.repaired)};
        if (card.problem.empty() && allEmpty(card)) {
            // Listed now unless cards before it still wait for their verdicts.
            if (cards_.empty()) {
                listing_.add(Listed::empty, entry.place, entry.name, "没有可以导入的内容");
                return;
            }
            entry.empty = true;
            entries_.push_back(std::move(entry));
            return;
        }
        CardToStore toStore{{}, storedCardOf(card), std::move(card.problem)};
        toStore.fields.assign(std::make_move_iterator(card.fields.begin()),
                              std::make_move_iterator(card.fields.end()));
        bytes_ += toStore.card.vcard.size() + toStore.card.derived.size() + toStore.problem.size();
        for (const std::string& field : toStore.fields) {
            bytes_ += field.size();
        }
        // What the card keeps aside, not the whole card: a card may be 16 MiB, and it is in
        // toStore's text now.
        entry.keptAside = keptAside(card.whole);
        card.whole = {};
        entries_.push_back(std::move(entry));
        cards_.push_back(std::move(toStore));
    }

    // The batch is full, or has waited long enough for the window that shows the progress.
    bool due() const {
        return cards_.size() >= door::batchCards || bytes_ >= door::batchBytes ||
               Clock::now() - lastFlush_ >= std::chrono::milliseconds(100);
    }

    // Sends the batch (an empty one only with the last progress) and lists its cards by their
    // verdicts. False once the import has ended: failed, or cancelled where the cards went.
    bool flush(const ImportProgress& progress) {
        lastFlush_ = Clock::now();
        std::vector<CardVerdict> verdicts;
        if (!cards_.empty() || progress.done) {
            bool cancelled = false;
            std::string failure;
            if (!destination_.store(cards_, progress, verdicts, cancelled, failure)) {
                return end(std::move(failure));
            }
            if (cancelled) {
                cancelled_ = true;
                return false;
            }
            if (verdicts.size() != cards_.size()) {
                return end("翎卡簿的回答与送去的名片对不上，没有导入任何联系人。\n");
            }
        }
        std::size_t next = 0;
        for (const Entry& entry : entries_) {
            if (entry.empty) {
                listing_.add(Listed::empty, entry.place, entry.name, "没有可以导入的内容");
            } else if (!list(entry, verdicts[next++])) {
                return false;
            }
        }
        cards_.clear();
        entries_.clear();
        bytes_ = 0;
        return true;
    }

    bool cancelled() const { return cancelled_; }
    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }
    // "另有 N 项（…）保存在名片里，导出时一并导出。", or empty when nothing was kept aside.
    std::string keptAsideText() const;

  private:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        std::string place;
        std::string name;
        std::vector<int> shortened;
        std::vector<std::string> keptAside;  // the kinds of what the card keeps aside
        std::string repaired;                // bytes of it replaced by U+FFFD, where
        bool empty = false;                  // listed as such, not stored
    };

    // False when the verdict ended the import.
    bool list(const Entry& entry, const CardVerdict& verdict) {
        switch (verdict.kind) {
            case CardVerdict::Kind::stored:
                stored(entry);
                break;
            case CardVerdict::Kind::checked:
                break;
            case CardVerdict::Kind::duplicate:
                listing_.add(Listed::skipped, entry.place, entry.name, "已有同名记录");
                break;
            case CardVerdict::Kind::sameUid:
                listing_.add(Listed::sameUid, entry.place, entry.name, "已有的名片（同一个 UID）");
                break;
            case CardVerdict::Kind::repeat:
                listing_.add(Listed::repeat, entry.place, entry.name, "重复的名片");
                break;
            case CardVerdict::Kind::completed:
                listing_.add(Listed::completed, entry.place, entry.name, "补全了已有的联系人");
                break;
            case CardVerdict::Kind::namesake:
                stored(entry);
                listing_.add(Listed::namesake, entry.place, entry.name,
                             "与已有联系人同名，作为新联系人导入");
                break;
            case CardVerdict::Kind::refused:
                listing_.add(Listed::refused, entry.place, entry.name, verdict.reason);
                break;
            case CardVerdict::Kind::failed:
                return end(verdict.reason);
        }
        return true;
    }

    void stored(const Entry& entry) {
        if (!entry.repaired.empty()) {
            listing_.add(Listed::replaced, entry.place, entry.name, entry.repaired);
        }
        if (!entry.shortened.empty()) {
            listing_.add(Listed::shortened, entry.place, entry.name,
                         fieldNamesOf(entry.shortened) + "超过 " +
                             std::to_string(contacts::contactFieldMaxLength) +
                             " 个字，只保留了前 " +
                             std::to_string(contacts::contactFieldMaxLength) + " 个字");
        }
        for (const std::string& kind : entry.keptAside) {
            ++keptAside_[kind];
            ++keptAsideCount_;
        }
    }

    bool end(std::string failure) {
        failure_ = std::move(failure);
        return false;
    }

    CardDestination& destination_;
    ImportListing& listing_;
    std::vector<CardToStore> cards_;
    std::vector<Entry> entries_;  // in card order: the batch's cards and the empty ones between
    std::size_t bytes_ = 0;
    Clock::time_point lastFlush_;
    bool cancelled_ = false;
    std::string failure_;
    std::map<std::string, std::int64_t> keptAside_;  // by kind; as many as there are kinds
    std::int64_t keptAsideCount_ = 0;
};

std::string CardBatches::keptAsideText() const {
    if (keptAsideCount_ == 0) {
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

// "lead n tail", or nothing when n is 0.
std::string counted(const char* lead, std::int64_t n, const char* tail) {
    return n == 0 ? std::string() : lead + std::to_string(n) + tail;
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
        inputs.push_back(
            openInputFile(path, options.dryRun ? standardInputLimit() : 0, options.encoding));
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

    // Without a way to agree to the others, the first refusal settles that nothing is imported.
    const bool refusalsEndIt = !options.skipRefused && !askToSkip;
    std::unique_ptr<CardDestination> own;
    const FileDestination* file = nullptr;
    CardDestination* destination = options.destination;
    if (destination == nullptr && options.holder != nullptr) {
        own = doorDestination(*options.holder, options.boxes);
    } else if (destination == nullptr) {
        auto opened =
            std::make_unique<FileDestination>(options.contactFile, options.waitingForTurn);
        file = opened.get();
        own = std::move(opened);
    }
    if (destination == nullptr) {
        destination = own.get();
    }
    const StoreRules rules{options.dryRun, refusalsEndIt, options.keepDuplicateNames,
                           options.skipSameNames, options.region};
    const auto cancelledText = "导入已取消，没有导入任何联系人。\n";
    if (std::string failure; !destination->open(rules, failure)) {
        if (file != nullptr && file->stoppedWaiting()) {
            return {exitRefused, cancelledText};
        }
        return {exitCannotRun, failure, file != nullptr && file->fileHeld()};
    }

    CardBatches cards(*destination, listing);
    ProgressReport progress(options.progress, totalBytesOf(inputs));
    // Nothing of the import kept, nor a file it made.
    const auto abandon = [&] { destination->abandon(); };
    std::uint64_t bytesBefore = 0;  // of the inputs read already
    bool cancelled = false;
    std::string notes = destination->notes();
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        if (const std::string note = inputs[k].encodingNote(options.inputs[k]); !note.empty()) {
            notes += note + "\n";
        }
    }
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        InputFile& input = inputs[k];
        const std::string path = inputName(options.inputs[k]);
        const auto take = [&](ContactCard&& card) {
            const std::uint64_t bytesRead = bytesBefore + input.text.bytesRead();
            cancelled = !progress.card(bytesRead);
            if (cancelled) {
                return false;
            }
            cards.add(std::move(card));
            return !cards.due() || cards.flush(progress.current(bytesRead, false));
        };
        const ReadResult read = input.format == InputFormat::vcard
                                    ? readVCards(input.text, path, take)
                                    : readCsv(input.text, path, input.utf16, take);
        // The cards read so far settled first: a failure among them is what ended the reading.
        if (!cancelled && !cards.cancelled() && !cards.failed()) {
            cards.flush(progress.current(bytesBefore + input.text.bytesRead(), false));
        }
        if (cancelled || cards.cancelled()) {
            abandon();
            progress.done(bytesBefore + input.text.bytesRead());
            return {exitRefused, cancelledText};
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
    // The last batch, perhaps empty, tells where the cards went that every card is read.
    if (!cards.flush(progress.current(bytesBefore, true))) {
        abandon();
        if (cards.cancelled()) {
            progress.done(bytesBefore);
            return {exitRefused, cancelledText};
        }
        return {exitCannotRun, cards.failure()};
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
    const ImportFinish finish = destination->finish(true);
    if (!finish.ok) {
        return {exitCannotRun, finish.failure};
    }
    const std::int64_t imported = finish.imported;

    std::string message = notes;
    message += options.dryRun ? "试运行，没有写入任何内容。将导入 " : "已导入 ";
    message += std::to_string(imported) + " 位联系人";
    // The name alone decides only with --skip-same-names: then the count of its skips.
    message +=
        options.skipSameNames || listing.count(Listed::skipped) > 0
            ? "，跳过 " + std::to_string(listing.count(Listed::skipped)) + " 位（已有同名记录）。\n"
            : "。\n";
    message += listing.shownLines(Listed::skipped);
    message += counted("跳过 ", listing.count(Listed::sameUid), " 张已有的名片（同一个 UID）\n");
    message += counted("跳过 ", listing.count(Listed::repeat), " 张重复的名片\n");
    message += counted("补全了 ", listing.count(Listed::completed), " 位联系人\n");
    message += headed("另有 " + std::to_string(listing.count(Listed::namesake)) +
                          " 位与已有联系人同名，已经作为新联系人导入：\n",
                      listing, Listed::namesake);
    message += headed("跳过 " + std::to_string(listing.count(Listed::empty)) +
                          " 张空名片（没有可以导入的内容）：\n",
                      listing, Listed::empty);
    message += headed("以下 " + std::to_string(listing.count(Listed::shortened)) +
                          " 位联系人的字段太长，只保留了前 " +
                          std::to_string(contacts::contactFieldMaxLength) +
                          " 个字，完整的内容保存在名片里：\n",
                      listing, Listed::shortened);
    message += headed("以下 " + std::to_string(listing.count(Listed::replaced)) +
                          " 位联系人有无法识别的字节，已经用 � 代替，其余照常导入：\n",
                      listing, Listed::replaced);
    message += refusals + cards.keptAsideText() + duplicatesHint(finish.duplicateGroups) + listed;
    if (!finish.diskWarning.empty()) {
        message += finish.diskWarning + "\n";
    }
    return {refused > 0 ? exitRefused : exitDone, message};
}

}  // namespace exchange
