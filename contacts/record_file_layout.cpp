#include "contacts/record_file.h"

namespace contacts {

std::string recordColumnList(int fieldCount) {
    std::string list;
    for (int number = 1; number <= fieldCount; ++number) {
        if (number > 1) {
            list += ", ";
        }
        list += "f" + std::to_string(number);
    }
    return list;
}

}  // namespace contacts
