// The card's own sync with the account's address book, while the card is open: after the first
// card, a few seconds after each change, every so many minutes, and when the network comes back.
// Its requests run on a thread of their own; every read and change of the file is done on the
// card's thread between its handlers, and waits while a window stands over the card.
#pragma once

#include <string>
#include <vector>

namespace app {

// Once the first card is drawn and the door is open; nothing happens without an account.
void startCardSync();
// A change on the card: a sync a few seconds later (or after the one running).
void syncSoon();
// The account was set up, changed or forgotten, or the setup window was opened: the sync starts
// over with it, and a failure that waited for the person (a refused password, a changed
// certificate) is forgotten.
void accountChanged();
// Before the file closes: the running sync is stopped where it is (what it committed stays) and
// waited for.
void stopCardSync();
// The notes of a sync run for a command at the door, which its own output tells: the card's
// syncs do not tell them again.
void syncNotesTold(const std::vector<std::string>& notes);
// For the tests: a sync is under way.
bool cardSyncRunning();

}  // namespace app
