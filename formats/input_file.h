// An import file read a line at a time, its charset settled as far as the file as a whole decides
// it, and its format told from its first line with text.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "formats/charset_decoder.h"
#include "formats/file_descriptor.h"
#include "formats/file_encoding.h"

namespace exchange {

enum class InputFormat { vcard, csv };

// The longest logical line kept: a vCard photo in base64 fits many times over, yet a file of one
// endless line cannot take the memory. Longer lines are read past, not stored.
constexpr std::size_t defaultLineLimit = std::size_t(16) << 20;
std::size_t lineLimit();
// For tests: the same paths with a few bytes in place of 16 MiB; 0 puts the default back.
void setLineLimitForTesting(std::size_t bytes);
// The limit as the person reads it, e.g. "16 MiB".
std::string lineLimitText();

// The most one card takes with all its lines, in an import, a sync and the door alike: a card
// over it is refused alone, the cards around it kept.
constexpr std::size_t defaultCardLimit = std::size_t(32) << 20;
std::size_t cardLimit();
// For tests, as setLineLimitForTesting.
void setCardLimitForTesting(std::size_t bytes);
std::string cardLimitText();

// The most of standard input a dry run keeps: what it reads is kept in the temporary folder, and
// an endless pipe would fill it. Past it the dry run is refused.
constexpr std::size_t defaultStandardInputLimit = std::size_t(1) << 30;
std::size_t standardInputLimit();
// For tests: a few bytes in place of 1 GiB; 0 puts the default back.
void setStandardInputLimitForTesting(std::size_t bytes);

// The name an input path is shown by: "-" is standard input.
std::string inputName(const std::string& path);

// The file's text, line by line. vCard: the bytes as they are (each property may name its own
// charset), or UTF-8 when the file is UTF-16. CSV: UTF-8, bytes that are not text in the file's
// charset replaced by U+FFFD and their lines told. Read from the file as it goes; a UTF-16,
// GB18030, windows-1252 or Mac Roman file is decoded to UTF-8 as it is read, a piece at a time.
struct InputFile;

class InputText {
  public:
    InputText() = default;
    // A text already in memory (a card a server sent), its bytes as they are: values without a
    // CHARSET of their own are UTF-8.
    explicit InputText(std::string bytes);

    // The next line without its line break (CR LF, LF or CR); false at the end of the text or
    // when reading failed. A line over lineLimit() gives only its first lineLimit() bytes.
    bool nextLine(std::string& line);
    // The same, not copied: line is valid until the next call of nextLine or nextLineView
    // (or, after peekByte, as lastLine() gives it again).
    bool nextLineView(std::string_view& line);
    // The line given last, where it is now.
    std::string_view lastLine() const;
    // The first byte after the line given last, read ahead if need be; -1 at the end.
    int peekByte();
    // The line nextLine gave last was longer than lineLimit() and was cut there.
    bool lineCut() const { return lineCut_; }
    // The line nextLine gave last had bytes that are no text in the file's charset: each is
    // U+FFFD there now.
    bool lineRepaired() const { return lineRepaired_; }
    // A file's values that are no text in their charset are kept with U+FFFD and told; a text in
    // memory (a card a server sent) has them refused.
    bool replacesInvalidBytes() const { return replacing_; }
    // The number of the line nextLine gave last, from 1.
    std::size_t lineNumber() const { return lineNumber_; }
    // 0, or the errno of the call that failed on the way, taken as it failed.
    int error() const { return error_; }
    bool failed() const { return error_ != 0; }
    // What to tell when reading failed: the system's cause, or, for a file decoded as it is
    // read, that it is not text in its charset.
    std::string failureText(const std::string& path) const;
    // For progress: the bytes of the file read so far, and its size (0 when it is not known, as
    // for standard input).
    std::size_t bytesRead() const { return offset_; }
    std::size_t totalBytes() const { return size_; }
    // For a vCard, the charset of values without a CHARSET of their own: the file's, as
    // openInputFile settled it.
    const std::string& undeclaredCharset() const { return undeclaredCharset_; }
    // The text is decoded from another charset as it is read; else it is the file's bytes.
    bool decoded() const { return decoder_.isOpen(); }

  private:
    // The steps of openInputFile, which settle the text before it is handed out.
    friend class InputOpening;
    friend class SampleBuffer;
    friend InputFile openInputFile(const std::string& path, std::size_t standardInputLimit,
                                   const std::string& encoding);

    // false with error() set, or with kind set when the path is no regular file.
    bool open(const std::string& path, std::string& kind);
    // Standard input, whatever it is, copied to an unnamed file as it is read so that the text
    // can be read again from its start.
    bool openStandardInput();
    // Up to count more bytes at offset_ into to; 0 at the end, -1 on a failed read.
    ssize_t readMore(char* to, std::size_t count);
    bool refill();
    void dropGivenOut();
    // The first count bytes of the file, or fewer when it is shorter; nothing is given out.
    std::string_view start(std::size_t count);
    void skip(std::size_t count) { position_ += count; }
    // Back to the first line, from this offset in the file.
    bool restart(std::size_t offset);
    // From the next restart on, the bytes are decoded from charset as they are read;
    // notTextInIt is what failureText says of bytes that are not.
    bool decodeAsItGoes(const char* charset, std::string notTextInIt);
    // The buffer's first count bytes are done with.
    void eraseGivenOut(std::size_t count);
    // Sets lineRepaired_ for the line that ended at position_ and began at lineStart (offsets
    // from the start of the text), an undecoded UTF-8 line repaired into aside_.
    void checkLine(std::size_t lineStart);

    FileDescriptor file_;         // reading the file as it goes, else the whole text is in buffer_
    int source_ = -1;             // standard input, copied to file_ as it is read
    std::size_t offset_ = 0;      // in file_, of the next byte read
    std::size_t spooled_ = 0;     // bytes of standard input copied to file_
    std::size_t spoolLimit_ = 0;  // the most of it kept; 0: no limit
    std::size_t size_ = 0;        // of a regular file, as it was opened
    bool lineCut_ = false;
    bool lineRepaired_ = false;
    bool replacing_ = false;              // invalid bytes become U+FFFD
    bool repairLines_ = false;            // an undecoded UTF-8 text whose lines are made valid here
    std::deque<std::size_t> replacedAt_;  // offsets in the decoded text of U+FFFD put there
    std::string buffer_;                  // buffer_[position_..] not yet given out
    // The line given last: buffer_[given_..given_ + givenLength_), or, when given_ is npos, aside_
    // (a line cut at the limit, or repaired).
    std::size_t given_ = std::string::npos;
    std::size_t givenLength_ = 0;
    std::string aside_;
    std::size_t bufferStart_ = 0;  // the offset of buffer_[0] in the text
    std::size_t position_ = 0;
    std::size_t lineNumber_ = 0;
    int error_ = 0;
    CharsetDecoder decoder_;
    std::string notTextInCharset_;
    std::string undeclaredCharset_ = "UTF-8";
};

struct InputFile {
    InputFormat format = InputFormat::csv;
    InputText text;
    bool utf16 = false;  // UTF-16: a spreadsheet's tab-separated text
    FileEncoding encoding;
    std::string error;  // the file cannot be used at all
    // For the summary, when the charset was a guess: which one, and how to choose another;
    // empty when it was no guess.
    std::string encodingNote(const std::string& path) const;
};

// Opens the file and settles its format and its one charset from its first megabyte (see
// encodingOfBytes), or the one asked for (a label charsetOfLabel knows; empty: settled here);
// the text is then read from its start. "-" is standard input; any other path must be a regular
// file. A file with NUL bytes near its start that is not UTF-16 is no text and is refused, a
// spreadsheet workbook told as such. With standardInputLimit, standard input that goes on past
// it fails to read (its failureText says so).
InputFile openInputFile(const std::string& path, std::size_t standardInputLimit = 0,
                        const std::string& encoding = {});

}  // namespace exchange
