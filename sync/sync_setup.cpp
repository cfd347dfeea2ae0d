/*
 * Finds the address books an address leads to, picks one by name and writes it into the open file
 * as the account to sync. The setup runs in that order: the books come back from discovery
 * carrying the authentication scheme met there, the choice points into that same list, and keeping
 * the account copies what it needs from the chosen book. The account is split between two stores,
 * the file for its settings and the keyring for the password, joined by a key made from user, url
 * and keyring id. A file that cannot be read or written fails the setup, while a keyring that
 * refuses is only reported.
 */
#include "sync/sync_setup.h"

#include <QUuid>

#include "sync/http_failure_texts.h"
#include "sync/password_store.h"
#include "sync/secret_text.h"
#include "sync/url_origin.h"

namespace cardsync {

namespace {

const char* const credentialsInAddressText =
    "地址里不能写用户名或密码：请从地址里去掉“用户名:密码@”这一段，另外给出用户名和密码。";

}  // namespace

// The key follows the fields as they stand, so user, url and keyring id must be final before this
// is called: a password written under one url is not found again under another.
QString passwordKey(const contacts::SyncAccount& account) {
    const QString user = QString::fromStdString(account.user);
    const QString url = QString::fromStdString(account.url);
    return account.keyringId.empty()
               ? keyringKey(user, url)
               : keyringKey(user, url, QString::fromStdString(account.keyringId));
}

std::string newKeyringId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

Failure findAddressBooks(const SetupRequest& request, std::vector<AddressBook>& books) {
    // Neither sent, kept, shown nor made a keyring key: the address is not read further.
    if (holdsCredentials(QString::fromStdString(request.url))) {
        return Failure{FailureKind::insecure, 0, QString::fromUtf8(credentialsInAddressText)};
    }
    ServerSettings settings;
    settings.url = QUrl(QString::fromStdString(request.url));
    settings.user = QString::fromStdString(request.user);
    settings.password = QString::fromStdString(request.password);
    settings.pinnedCertificate = QString::fromStdString(request.certificate);
    // Someone waits on the answer: a server that does not answer is told soon.
    settings.timeoutMs = 30000;
    settings.maxAttempts = 2;
    // An address typed without a scheme, such as "host/dav", has an empty one and stops here,
    // before a client exists.
    if (!settings.url.isValid() ||
        (settings.url.scheme() != "https" && settings.url.scheme() != "http")) {
        Failure failure;
        failure.kind = FailureKind::insecure;
        failure.text = QStringLiteral("“%1”不是一个 http:// 或 https:// 地址。")
                           .arg(QString::fromStdString(request.url));
        return failure;
    }
    Failure failure;
    {
        CardDavClient client(settings);
        failure = client.discover(books);
        // The scheme travels with each book because the client that met it ends here; keepAccount
        // stores it with the account.
        for (AddressBook& book : books) {
            book.authScheme = client.authScheme();
        }
    }
    wipeSecret(settings.password);
    return failure;
}

// The result points into books, so it is valid only as long as that vector is neither changed nor
// destroyed.
const AddressBook* chooseAddressBook(const std::vector<AddressBook>& books,
                                     const std::string& name) {
    const AddressBook* chosen = nullptr;
    for (const AddressBook& book : books) {
        // Counted from the end, a path with a closing slash has an empty last section:
        // "/dav/alice/contacts/" gives "contacts" at -2.
        const std::string last = book.url.path().section('/', -2, -2).toStdString();
        if (name.empty() || book.displayName.toStdString() == name || last == name) {
            // A second match makes the name ambiguous, even when one book matched by display name
            // and the other by path; no book is preferred by its place in the list.
            if (chosen != nullptr) {
                return nullptr;
            }
            chosen = &book;
        }
    }
    return chosen;
}

KeptAccount keepAccount(contacts::RecordEngine& engine, const SetupRequest& request,
                        const AddressBook& book) {
    KeptAccount kept;
    const QUrl given(QString::fromStdString(request.url));
    // Checked before the file or the keyring is touched, so a refused book leaves the old account
    // as it was.
    if (!sameOrigin(book.url, given) || !book.url.userInfo().isEmpty()) {
        kept.failure = elsewhereFailure(book.url).text.toStdString();
        return kept;
    }
    contacts::RecordSync state(engine);
    contacts::SyncAccount account;
    if (!state.readAccount(account)) {
        kept.failure = engine.lastErrorText();
        return kept;
    }
    const std::string url = book.url.toString(QUrl::FullyEncoded).toStdString();
    // Another address book: what was linked to the old one means nothing there.
    if (!account.url.empty() && (account.url != url || account.user != request.user)) {
        std::string keyringNote;
        if (!forgetAccount(engine, kept.failure, keyringNote)) {
            return kept;
        }
        // Starting from an empty account also drops the old keyring id, so the new account gets
        // one of its own below. The same book and user skip this and keep their id and the fields
        // not set here.
        account = {};
    }
    account.url = url;
    account.user = request.user;
    account.displayName = book.displayName.toStdString();
    account.everyMinutes = request.everyMinutes;
    account.certificate = request.certificate;
    // A new setup may be a new server behind the same address: its scheme is the one its
    // discovery met, and whether it has the report is found out again.
    account.authScheme = book.authScheme.toStdString();
    account.noSyncCollection = false;
    // An account from before ids gets one here too; its password is then written under the new
    // key.
    if (account.keyringId.empty()) {
        account.keyringId = newKeyringId();
    }
    QString password = QString::fromStdString(request.password);
    // Written before the account, since the account records whether the keyring took the password.
    // A refusal does not stop the setup: ok still becomes true, with passwordInKeyring false and
    // the keyring's reason beside it.
    const KeyringAnswer stored = writePassword(passwordKey(account), password);
    wipeSecret(password);
    account.passwordInKeyring = stored.status == KeyringStatus::ok;
    kept.passwordInKeyring = account.passwordInKeyring;
    kept.keyringError = stored.error.toStdString();
    if (!state.writeAccount(account)) {
        kept.failure = engine.lastErrorText();
        return kept;
    }
    kept.ok = true;
    return kept;
}

// True means the file has forgotten the account, even if the keyring kept the password;
// keyringNote then says why and is otherwise left untouched.
bool forgetAccount(contacts::RecordEngine& engine, std::string& failure, std::string& keyringNote) {
    contacts::RecordSync state(engine);
    contacts::SyncAccount account;
    if (!state.readAccount(account)) {
        failure = engine.lastErrorText();
        return false;
    }
    // The shared entry of an account without an id of its own may be another file's too: only
    // the file's own entry goes.
    if (!account.url.empty() && !account.keyringId.empty()) {
        const KeyringAnswer removed = deletePassword(passwordKey(account));
        // An entry that is already gone is as good as one removed, so notFound leaves no note.
        if (removed.status != KeyringStatus::ok && removed.status != KeyringStatus::notFound) {
            keyringNote = removed.error.toStdString();
        }
    }
    if (!state.forgetAccount()) {
        failure = engine.lastErrorText();
        return false;
    }
    return true;
}

}  // namespace cardsync
