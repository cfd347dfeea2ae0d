// The windows' one way to read a field of the current record.
#pragma once

#include <string_view>

namespace dialogs {

// Field fieldNumber of the current record, read in place (valid until the cursor moves or the
// record changes). A value that is not a text ends the program with run-time error 5.
std::string_view readTextField(int fieldNumber);

}  // namespace dialogs
