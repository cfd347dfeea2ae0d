// One request that came through the door, served while the card waits under it.
#pragma once

class QLocalSocket;
class QWidget;

namespace app {

// Follows the request on the connection to its end, on the held engine: its progress window and
// boxes over the card, the card redrawn after an import.
void serveRequest(QLocalSocket& connection);

// The card's root widget, for windows that stand over it; nullptr once it is gone.
QWidget* cardWidget();

// After an import: the card drawn with the new count, on the record number it was on (the first
// record when the file was empty).
void redrawCard();

}  // namespace app
