// backup and restore: the copies in backups/ beside the contact file, listed, made and brought
// back, always through the engine, which refuses while the running program holds the file.
#include <algorithm>
#include <filesystem>

#include "commands/commands.h"
#include "contacts/failure_text.h"
#include "contacts/journal_backup.h"
#include "contacts/record_backup.h"
#include "contacts/record_engine.h"
#include "contacts/record_file.h"
#include "door/outcome_texts.h"
#include "formats/card_text.h"

namespace exchange {

namespace {

// At most nine digits count as a number, so 999999999 is the largest and std::stoul in
// restoreOpened cannot overflow. A longer run of digits, like any other text, is taken as a file's
// path. "0" passes here and is turned away by the range check there.
bool isNumber(const std::string& text) {
    return !text.empty() && text.size() < 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An empty notice stays empty, without a stray blank line; any other gets its line break.
std::string noticeLine(const std::string& notice) {
    return notice.empty() ? notice : notice + "\n";
}

std::string copyLabel(const contacts::BackupCopy& copy) {
    return copy.time + "，" + std::string(contacts::backupCauseText(copy.cause));
}

// Having no copies is a normal outcome, exitDone. The check also has to come before copies.front()
// is read for the folder's name.
Outcome listCopies(const std::string& contactFile) {
    const std::vector<contacts::BackupCopy> copies = contacts::listBackups(contactFile);
    if (copies.empty()) {
        return {exitDone, "联系人文件" + inQuotes(contactFile) + "还没有副本。\n"};
    }
    std::string message = "联系人文件" + inQuotes(contactFile) + "的副本，在文件夹" +
                          inQuotes(contacts::directoryOf(copies.front().path) + "/") +
                          "中，最新的在前：\n";
    // The number printed is the place in the list plus one, which restoreOpened turns back into an
    // index with number - 1. A negative count marks a copy that could not be read; it keeps its
    // line, so the numbers after it still agree.
    for (std::size_t k = 0; k < copies.size(); ++k) {
        const std::int64_t count = contacts::backupRecordCount(copies[k].path);
        message += "  " + std::to_string(k + 1) + ". " + copyLabel(copies[k]) + "，" +
                   (count < 0 ? std::string("无法读取") : std::to_string(count) + " 位联系人") +
                   "\n";
    }
    message += "要恢复其中一份，请用 lingkabu-contacts restore 编号。\n";
    // The hint about --with-journal is added only when at least one listed copy has a journal.
    if (std::any_of(copies.begin(), copies.end(),
                    [](const contacts::BackupCopy& copy) { return !copy.journal.empty(); })) {
        message +=
            "连同日志的副本原样恢复的是撤销前的文件；加上 --with-journal，先在副本上撤销那次"
            "没有完成的修改，再恢复。\n";
    }
    return {exitDone, message};
}

// A scratch folder removed when the command is done with it.
struct Scratch {
    // Stays empty until rollBackCopy fills it in, so the destructor also runs with an empty name
    // when no journal was asked for.
    std::string folder;
    ~Scratch() { contacts::removeScratch(folder); }
};

// The restore on the open file: the copy found, what it discards told and agreed, then brought
// back (rolled back with its journal first, for --with-journal).
Outcome restoreOpened(contacts::RecordEngine& engine, const RestoreOptions& options,
                      const AskToConfirm& ask) {
    // A number is a place in the list; anything else names a copy's file.
    std::string path = options.copy;
    std::string label = "副本" + inQuotes(path);
    // For a copy named by its file, the journal is looked for under the same path with ".journal"
    // added. A numbered copy brings its own journal path, which may be empty.
    std::string journal = path + ".journal";
    if (isNumber(options.copy)) {
        const std::vector<contacts::BackupCopy> copies = contacts::listBackups(options.contactFile);
        const std::size_t number = std::stoul(options.copy);
        // With three copies, 1 to 3 are accepted, and 0 and 4 end here before number - 1 is used
        // as an index.
        if (number < 1 || number > copies.size()) {
            return {exitCannotRun, "没有第 " + options.copy +
                                       " 份副本。不带编号的 lingkabu-contacts restore "
                                       "列出所有的副本。\n"};
        }
        path = copies[number - 1].path;
        journal = copies[number - 1].journal;
        label = "第 " + options.copy + " 份副本（" + copyLabel(copies[number - 1]) + "）";
    }
    // Declared before the first use of source and kept to the end of the function: the rolled-back
    // copy has to last until restoreFromCopy has read it, and every return in between still cleans
    // up.
    Scratch scratch;
    std::string source = path;
    if (options.withJournal) {
        std::error_code failed;
        // The error_code form does not throw; a path that cannot be examined counts as no journal.
        if (journal.empty() || !std::filesystem::is_regular_file(journal, failed)) {
            return {exitCannotRun,
                    label + "没有连同日志，不能用 --with-journal 恢复。联系人文件没有改变。\n"};
        }
        contacts::EngineError error;
        // On success source names the rolled-back copy, while path goes on naming the copy the
        // person chose.
        if (!contacts::rollBackCopy(path, journal, scratch.folder, source, error)) {
            return {exitCannotRun, failureMessage(error) + "联系人文件没有改变。\n"};
        }
        label += "撤销日志后的样子";
    }
    contacts::RecordEngine::Discarded discarded;
    // Compared with source, not path, so that with --with-journal the counts describe what will
    // really be brought back.
    if (!engine.changesSinceCopy(source, discarded)) {
        return {exitCannotRun, failureMessage(engine.lastError())};
    }
    // Three added, two changed and one removed since the copy make six changes. A total of 0 only
    // alters the wording; the question is still asked unless --yes was given.
    const std::int64_t total = discarded.added + discarded.changed + discarded.removed;
    const std::string summary =
        total == 0
            ? "联系人文件与" + label + "相同，恢复不会丢弃任何修改。\n"
            : "恢复" + label + "会丢弃此后的 " + std::to_string(total) + " 处修改：此后新增的 " +
                  std::to_string(discarded.added) + " 位联系人将不复存在，修改过的 " +
                  std::to_string(discarded.changed) + " 位恢复原样，删除的 " +
                  std::to_string(discarded.removed) + " 位重新出现。\n";
    if (!options.yes) {
        // An empty function means there is nobody to ask. The summary goes into the refusal, so
        // the person still learns what would be lost.
        if (!ask) {
            return {exitRefused,
                    summary + "没有恢复。要恢复，请在终端上回答询问，或加上 --yes。\n"};
        }
        if (!ask(summary + "要恢复吗？")) {
            return {exitRefused, "没有恢复。\n"};
        }
    }
    std::string made;
    if (!engine.restoreFromCopy(source, made, path)) {
        return {exitCannotRun, failureMessage(engine.lastError())};
    }
    // A disk warning does not turn the restore into a failure: it is added below the message, and
    // the result is still exitDone.
    const std::string warning = engine.diskWarningText();
    return {exitDone, "已恢复" + label + "。恢复前的联系人文件已复制到" + inQuotes(made) + "。\n" +
                          (warning.empty() ? "" : warning + "\n")};
}

}  // namespace

// The notice is taken straight after a successful open and returned whether or not the backup then
// succeeds. It travels apart from the message, which must end with the copy's path. If the open
// fails, backupFile is not tried and lastError tells of the open.
Outcome backupContacts(const BackupOptions& options) {
    contacts::RecordEngine engine;
    std::string made;
    bool madeNow = false;
    const bool opened = engine.openFile(options.contactFile);
    const std::string notice = opened ? engine.takeRepairNotice() : std::string();
    if (!opened || !engine.backupFile(options.cause, made, madeNow)) {
        return {exitCannotRun, failureMessage(engine.lastError()), false, noticeLine(notice)};
    }
    return {exitDone,
            (madeNow ? "已把联系人文件复制到：\n" : "联系人文件与最新的副本相同，没有再复制：\n") +
                made + "\n",
            false, noticeLine(notice)};
}

Outcome restoreContacts(const RestoreOptions& options, const AskToConfirm& ask) {
    // Listing returns before an engine is created, so it does not open the contact file here.
    if (options.copy.empty()) {
        return listCopies(options.contactFile);
    }
    contacts::RecordEngine engine;
    if (!engine.openFile(options.contactFile)) {
        return {exitCannotRun, failureMessage(engine.lastError())};
    }
    Outcome outcome = restoreOpened(engine, options, ask);
    // Set after restoreOpened returns, so a repair made on opening is reported even when the
    // restore was refused or failed.
    outcome.notice = noticeLine(engine.takeRepairNotice());
    return outcome;
}

}  // namespace exchange
