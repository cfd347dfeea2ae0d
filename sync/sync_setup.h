// Setting up the account, shared by `lingkabu-contacts sync --setup` and the setup window: the
// address books a user reaches from an address, and the account kept for one of them.
#pragma once

#include <string>
#include <vector>

#include "contacts/record_engine.h"
#include "contacts/record_sync.h"
#include "sync/carddav_client.h"

namespace cardsync {

struct SetupRequest {
    std::string url;  // where discovery starts, or the address book itself
    std::string user;
    std::string password;
    std::string certificate;  // a pinned SHA-256, hex; or empty
    int everyMinutes = 15;
};

// The address books reachable with these credentials (which this checks), on the url's origin
// alone. A url that is not http:// or https://, or that carries a user or password, is a failure
// of kind insecure with its own text; a redirect or link to another origin, of kind elsewhere.
Failure findAddressBooks(const SetupRequest& request, std::vector<AddressBook>& books);

// The book of that name (its display name, or its last path segment), or, with an empty name, the
// only one; nullptr when there is no such book or several.
const AddressBook* chooseAddressBook(const std::vector<AddressBook>& books,
                                     const std::string& name);

// The account kept in the open file for that book, the password in the keyring. Another book or
// user than the file's account forgets the old account's state and password first. A book on
// another origin than request.url is refused, nothing written.
struct KeptAccount {
    bool ok = false;
    std::string failure;  // the file could not be written (ok false)
    bool passwordInKeyring = false;
    std::string keyringError;  // why the keyring did not take the password
};
KeptAccount keepAccount(contacts::RecordEngine& engine, const SetupRequest& request,
                        const AddressBook& book);

// Forgets the account, its sync state and its password; the records stay. False with why.
bool forgetAccount(contacts::RecordEngine& engine, std::string& failure, std::string& keyringNote);

// The keyring entry of an account: the file's own, or for an account without a keyring id the
// user@url entry such accounts shared (account_password.h reads either).
QString passwordKey(const contacts::SyncAccount& account);
// A new id for a file's own entry.
std::string newKeyringId();

}  // namespace cardsync
