// The account's password in the desktop's keyring (the Secret Service, through QtKeychain),
// never in a file. Synchronous for its caller.
#pragma once

#include <QString>

namespace cardsync {

enum class KeyringStatus {
    ok,
    notFound,     // the keyring answered, and holds no password for the account
    unavailable,  // no keyring answered (no Secret Service on the session bus, or it is locked)
    failed,       // it answered with an error
};

struct KeyringAnswer {
    KeyringStatus status = KeyringStatus::ok;
    QString password;  // read: the password
    QString error;     // for the person, in Chinese, with the keyring's own text after it
};

// The entry's key, under the service "lingkabu": user and the address book's URL, as every file
// with that account shared it before each file had its own entry.
QString keyringKey(const QString& user, const QString& url);
// One contact file's own entry: the same, and the id the file keeps with its account.
QString keyringKey(const QString& user, const QString& url, const QString& fileId);

KeyringAnswer readPassword(const QString& key);
KeyringAnswer writePassword(const QString& key, const QString& password);
// notFound counts as done.
KeyringAnswer deletePassword(const QString& key);

}  // namespace cardsync
