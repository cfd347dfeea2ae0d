/*
 * Fetches an option's value; on failure both k and value stay as they were.
 */
#include "door/option_value.h"

namespace exchange {

bool takeValue(const std::vector<std::string>& arguments, std::size_t& k, std::string& value) {
    if (k + 1 >= arguments.size()) {
        return false;
    }
    value = arguments[++k];
    return true;
}

}  // namespace exchange
