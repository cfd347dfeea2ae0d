// An import file read a line at a time, its charset settled as far as the file as a whole decides
// it, and its format told from its first line.
#pragma once

#include <string>
#include <string_view>

#include "exchange/file_descriptor.h"

namespace exchange {

enum class InputFormat { vcard, csv };

// The file's text, line by line. vCard: the bytes as they are (each property may name its own
// charset), or UTF-8 when the file had a UTF-16 byte order mark. CSV: UTF-8. Read from the file
// as it goes, unless the file had to be decoded whole (UTF-16, GB18030).
class InputText {
  public:
    // The next line without its line break (CR LF, LF or CR); false at the end of the text or
    // when reading failed.
    bool nextLine(std::string& line);
    // The number of the line nextLine gave last, from 1.
    std::size_t lineNumber() const { return lineNumber_; }
    // 0, or the errno of the call that failed on the way, taken as it failed.
    int error() const { return error_; }
    bool failed() const { return error_ != 0; }

  private:
    // The steps of openInputFile, which settle the text before it is handed out.
    friend class InputOpening;

    bool open(const std::string& path);
    bool refill();
    // The first count bytes of the file, or fewer when it is shorter; nothing is given out.
    std::string_view start(std::size_t count);
    void skip(std::size_t count) { position_ += count; }
    // Back to the first line, from this offset in the file.
    bool restart(std::size_t offset);
    // What is left of the file, whole; the file is closed after.
    bool readRest(std::string& bytes);
    // The decoded text in place of the file, from its start.
    void replaceWith(std::string text);
    bool readsAsItGoes() const { return file_.isOpen(); }

    FileDescriptor file_;  // reading the file as it goes, else the whole text is in buffer_
    std::string buffer_;   // buffer_[position_..] not yet given out
    std::size_t position_ = 0;
    std::size_t lineNumber_ = 0;
    int error_ = 0;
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
