// The door of the program that holds the contact file: lingkabu-contacts and a second lingkabu
// hand it their imports and exports through it. Requests, and the program's own work that must
// not start inside another window, wait their turn here, one at a time.
#pragma once

#include <functional>
#include <string>

namespace app {

// Listens at the contact file's door, replacing a socket left by a program that was killed. A
// door that cannot be opened is no failure: the card works on, and commands find the file held.
void openDoor(const std::string& contactFile);
// Stops listening; requests still waiting are dropped.
void closeDoor();
bool doorIsOpen();

// Runs work from the message loop once no modal window or pop-up is open and no request runs,
// after what was queued before it.
void whenFree(std::function<void()> work);

}  // namespace app
