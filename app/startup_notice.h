// The desktop's busy cursor for a start that handed its work to this program: ended here, since
// the process that was started shows no window.
#pragma once

#include <string>

class QWidget;

namespace app {

// The start's own startup id and activation token, kept before the application object takes
// them out of the environment (Qt's X11 platform does), so that a start that hands its files
// over can pass them on.
void keepStartupIds();
// Puts them back where the door's client reads them.
void giveBackStartupIds();

// Ends the startup notification of that id (X11), from the window; on Wayland the activation
// token is not used (Qt gives no way to hand it on), and the compositor times the cursor out.
void endStartupNotice(const std::string& startupId, const std::string& activationToken,
                      QWidget* window);

}  // namespace app
