#include "sync/account_password.h"

#include <QUuid>

#include "sync/sync_setup.h"

namespace cardsync {

namespace {

QString sharedKey(const contacts::SyncAccount& account) {
    return keyringKey(QString::fromStdString(account.user), QString::fromStdString(account.url));
}

// The id kept in the file before its entry is written: a run ended in between finds the id and
// no entry, and copies again.
bool giveOwnEntry(contacts::RecordEngine& engine, contacts::SyncAccount& account) {
    if (!account.keyringId.empty()) {
        return true;
    }
    contacts::SyncAccount withId = account;
    withId.keyringId = newKeyringId();
    if (!contacts::RecordSync(engine).writeAccount(withId)) {
        return false;
    }
    account.keyringId = withId.keyringId;
    return true;
}

// The file's own entry when it has one there; else the shared one, with shared set. Missing from
// both, the answer is the own entry's.
KeyringAnswer ownOrShared(const contacts::SyncAccount& account, bool& shared) {
    shared = false;
    KeyringAnswer own;
    if (!account.keyringId.empty()) {
        own = readPassword(passwordKey(account));
        if (own.status != KeyringStatus::notFound) {
            return own;
        }
    }
    KeyringAnswer answer = readPassword(sharedKey(account));
    shared = answer.status == KeyringStatus::ok;
    return shared || account.keyringId.empty() ? answer : own;
}

}  // namespace

KeyringAnswer readAccountPassword(const contacts::SyncAccount& account) {
    bool shared = false;
    return ownOrShared(account, shared);
}

KeyringAnswer takeAccountPassword(contacts::RecordEngine& engine, contacts::SyncAccount& account) {
    bool shared = false;
    KeyringAnswer answer = ownOrShared(account, shared);
    if (shared && answer.status == KeyringStatus::ok && giveOwnEntry(engine, account)) {
        writePassword(passwordKey(account), answer.password);
    }
    return answer;
}

}  // namespace cardsync
