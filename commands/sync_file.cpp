/*
 * Opens the contact file in this process and runs one sync command on it. openSyncFile fills the
 * caller's engine and target or explains the failure, and syncCommand goes on only when it
 * succeeds.
 */
#include "commands/sync_file.h"

namespace cardsync {

using exchange::exitCannotRun;
using exchange::Outcome;

bool openSyncFile(contacts::RecordEngine& engine, exchange::ImportTarget& target,
                  const SyncCommandLine& line, Outcome& failure) {
    std::string why;
    const bool makes = line.action == SyncCommandLine::Action::setup ||
                       line.action == SyncCommandLine::Action::window;
    // make runs only after open has succeeded; why comes from whichever of the two failed.
    if (!target.open(engine, line.contactFile, false, why) ||
        (makes && !target.make(engine, why))) {
        failure = {exitCannotRun, why, target.fileHeld()};
        return false;
    }
    // A missing file gets past open and is caught here when the action does not make one.
    if (!engine.isOpen()) {
        failure = {exitCannotRun,
                   "联系人文件“" + line.contactFile + "”还不存在，也就没有设置同步。\n"};
        return false;
    }
    return true;
}

Outcome syncCommand(const SyncCommandLine& line, const std::string& typedPassword) {
    if (!line.error.empty()) {
        return {exitCannotRun, line.error + "\n"};
    }
    contacts::RecordEngine engine;
    exchange::ImportTarget target;
    Outcome failure;
    if (!openSyncFile(engine, target, line, failure)) {
        return failure;
    }
    Outcome outcome = syncCommandOn(engine, line, typedPassword);
    outcome.message = target.repaired() + outcome.message;
    return outcome;
}

}  // namespace cardsync
