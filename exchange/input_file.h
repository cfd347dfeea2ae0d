// An import file read whole, its charset settled as far as the file as a whole decides it, and
// its format told from its first line.
#pragma once

#include <string>

namespace exchange {

enum class InputFormat { vcard, csv };

struct InputFile {
    InputFormat format = InputFormat::csv;
    // CSV: UTF-8. vCard: the bytes as they are (each property may name its own charset), or
    // UTF-8 when the file had a UTF-16 byte order mark.
    std::string text;
    bool utf16 = false;  // had a UTF-16 byte order mark: a spreadsheet's tab-separated text
    std::string error;   // the file cannot be used at all
};

InputFile readInputFile(const std::string& path);

}  // namespace exchange
