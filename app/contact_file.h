// The contact file "ming.edb" beside the program: opened once at start, closed at the end.
#pragma once

namespace app {

// MainWindow's created handler: creates the file when it is missing, opens it and shows the
// first record. On failure it shows the engine's text and ends the program.
void openContactFile();

// MainWindow's about-to-be-destroyed handler.
void closeContactFile();

}  // namespace app
