// An import file read a line at a time, its charset settled as far as the file as a whole decides
// it, and its format told from its first line.
#pragma once

#include <string>

namespace exchange {

enum class InputFormat { vcard, csv };

struct InputFile;
InputFile openInputFile(const std::string& path);

// The file's text, line by line. vCard: the bytes as they are (each property may name its own
// charset), or UTF-8 when the file had a UTF-16 byte order mark. CSV: UTF-8. Read from the file
// as it goes, unless the file had to be decoded whole (UTF-16, GB18030).
class InputText {
  public:
    InputText() = default;
    ~InputText();
    InputText(InputText&& other) noexcept;
    InputText& operator=(InputText&& other) noexcept;

    // The next line without its line break (CR LF, LF or CR); false at the end of the text or
    // when reading failed.
    bool nextLine(std::string& line);
    // The number of the line nextLine gave last, from 1.
    std::size_t lineNumber() const { return lineNumber_; }
    // True when reading the file failed on the way; errno then says why.
    bool failed() const { return failed_; }

  private:
    friend InputFile openInputFile(const std::string& path);

    bool refill();
    bool restart(std::size_t offset);
    bool readRest(std::string& bytes);

    int fd_ = -1;         // reading the file as it goes, else the whole text is in buffer_
    std::string buffer_;  // buffer_[position_..] not yet given out
    std::size_t position_ = 0;
    std::size_t lineNumber_ = 0;
    bool failed_ = false;
};

struct InputFile {
    InputFormat format = InputFormat::csv;
    InputText text;
    bool utf16 = false;  // had a UTF-16 byte order mark: a spreadsheet's tab-separated text
    std::string error;   // the file cannot be used at all
};

// Opens the file and settles its format and charset; the text is then read from its start.
InputFile openInputFile(const std::string& path);

}  // namespace exchange
