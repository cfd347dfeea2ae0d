// The card's commands that move the cursor, delete, and end the program.
#pragma once

namespace app {

void goFirstRecord();
void goPreviousRecord();
void goNextRecord();
void goLastRecord();
void deleteCurrentRecord();
void exitProgram();

}  // namespace app
