// backup and restore: the copies in backups/ beside the contact file, listed, made and brought
// back, always through the engine, which refuses while the running program holds the file.
#include <algorithm>

#include "contacts/failure_text.h"
#include "contacts/record_backup.h"
#include "contacts/record_engine.h"
#include "contacts/record_file.h"
#include "exchange/card_text.h"
#include "exchange/commands.h"
#include "exchange/outcome_texts.h"

namespace exchange {

namespace {

// At most nine digits, so the largest number, 999999999, fits the unsigned long of std::stoul even
// where that has 32 bits. Ten digits or more are taken as a file name.
bool isNumber(const std::string& text) {
    return !text.empty() && text.size() < 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string copyLabel(const contacts::BackupCopy& copy) {
    return copy.time + "，" + std::string(contacts::backupCauseText(copy.cause));
}

// Numbers the copies from 1 in the order of listBackups, the same order restoreContacts uses to
// look a number up. The two must stay in step, or a number would restore a different copy.
Outcome listCopies(const std::string& contactFile) {
    const std::vector<contacts::BackupCopy> copies = contacts::listBackups(contactFile);
    if (copies.empty()) {
        return {exitDone, "联系人文件" + inQuotes(contactFile) + "还没有副本。\n"};
    }
    std::string message = "联系人文件" + inQuotes(contactFile) + "的副本，在文件夹" +
                          inQuotes(contacts::directoryOf(copies.front().path) + "/") +
                          "中，最新的在前：\n";
    for (std::size_t k = 0; k < copies.size(); ++k) {
        // A negative count marks a copy that could not be read; it is still listed, so the numbers
        // after it stay right.
        const std::int64_t count = contacts::backupRecordCount(copies[k].path);
        message += "  " + std::to_string(k + 1) + ". " + copyLabel(copies[k]) + "，" +
                   (count < 0 ? std::string("无法读取") : std::to_string(count) + " 位联系人") +
                   "\n";
    }
    message += "要恢复其中一份，请用 lingkabu-contacts restore 编号。\n";
    return {exitDone, message};
}

}  // namespace

Outcome backupContacts(const BackupOptions& options) {
    contacts::RecordEngine engine;
    std::string made;
    // The copy is attempted only once the file is open; either failure leaves its reason in
    // lastError.
    if (!engine.openFile(options.contactFile) || !engine.backupFile(options.cause, made)) {
        return {exitCannotRun, failureMessage(engine.lastError())};
    }
    return {exitDone, "已把联系人文件复制到：\n" + made + "\n"};
}

// Without a copy named it only lists. Otherwise it opens the file, finds the copy, counts what
// would be lost, gets consent and restores, so nothing is replaced before the person has agreed or
// --yes was given.
Outcome restoreContacts(const RestoreOptions& options, const AskToConfirm& ask) {
    if (options.copy.empty()) {
        return listCopies(options.contactFile);
    }
    contacts::RecordEngine engine;
    if (!engine.openFile(options.contactFile)) {
        return {exitCannotRun, failureMessage(engine.lastError())};
    }
    // A number is a place in the list; anything else names a copy's file.
    std::string path = options.copy;
    std::string label = "副本" + inQuotes(path);
    if (isNumber(options.copy)) {
        // The list is read anew, so a number means the place at this moment; a copy made since the
        // person last saw the list shifts the places. The label repeats the copy's time and cause
        // for that reason.
        const std::vector<contacts::BackupCopy> copies = contacts::listBackups(options.contactFile);
        const std::size_t number = std::stoul(options.copy);
        // Places start at 1, so 0 is turned away here, before number - 1 could wrap around.
        if (number < 1 || number > copies.size()) {
            return {exitCannotRun, "没有第 " + options.copy +
                                       " 份副本。不带编号的 lingkabu-contacts restore "
                                       "列出所有的副本。\n"};
        }
        path = copies[number - 1].path;
        label = "第 " + options.copy + " 份副本（" + copyLabel(copies[number - 1]) + "）";
    }
    contacts::RecordEngine::Discarded discarded;
    if (!engine.changesSinceCopy(path, discarded)) {
        return {exitCannotRun, failureMessage(engine.lastError())};
    }
    // With 2 added, 3 changed and 1 removed since the copy, the summary speaks of 6 changes and
    // then explains each kind.
    const std::int64_t total = discarded.added + discarded.changed + discarded.removed;
    const std::string summary =
        total == 0
            ? "联系人文件与" + label + "相同，恢复不会丢弃任何修改。\n"
            : "恢复" + label + "会丢弃此后的 " + std::to_string(total) + " 处修改：此后新增的 " +
                  std::to_string(discarded.added) + " 位联系人将不复存在，修改过的 " +
                  std::to_string(discarded.changed) + " 位恢复原样，删除的 " +
                  std::to_string(discarded.removed) + " 位重新出现。\n";
    if (!options.yes) {
        // An empty ask means there is nobody to answer; the restore is then refused, with the
        // summary, rather than assumed to be wanted.
        if (!ask) {
            return {exitRefused,
                    summary + "没有恢复。要恢复，请在终端上回答询问，或加上 --yes。\n"};
        }
        if (!ask(summary + "要恢复吗？")) {
            return {exitRefused, "没有恢复。\n"};
        }
    }
    // Receives the path of the copy taken of the present file, so the message can say where the
    // replaced state went.
    std::string made;
    if (!engine.restoreFromCopy(path, made)) {
        return {exitCannotRun, failureMessage(engine.lastError()) + "联系人文件没有改变。\n"};
    }
    return {exitDone, "已恢复" + label + "。恢复前的联系人文件已复制到" + inQuotes(made) + "。\n"};
}

}  // namespace exchange
