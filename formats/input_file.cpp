#include "formats/input_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>
#include <utility>

#include "contacts/failure_text.h"
#include "formats/card_text.h"

namespace exchange {

namespace {

constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";
constexpr std::size_t chunk = 1 << 16;

std::size_t limitForTesting = 0;
std::size_t cardLimitForTesting = 0;
std::size_t standardInputLimitForTesting = 0;

// "16 MiB", "1 GiB", else in bytes.
std::string sizeText(std::size_t bytes) {
    if (bytes % (std::size_t(1) << 30) == 0) {
        return std::to_string(bytes >> 30) + " GiB";
    }
    return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                  : std::to_string(bytes) + " 字节";
}

std::string cannotRead(const std::string& path, int cause) {
    return contacts::systemFailureText("无法读取文件" + inQuotes(inputName(path)) + "。", cause);
}

// The first CR or LF from `from` on, or npos: memchr, as a file of one endless line is all search.
std::size_t lineBreakIn(const std::string& text, std::size_t from) {
    if (from >= text.size()) {
        return std::string::npos;
    }
    const char* begin = text.data() + from;
    std::size_t length = text.size() - from;
    const void* lf = std::memchr(begin, '\n', length);
    if (lf != nullptr) {
        length = static_cast<std::size_t>(static_cast<const char*>(lf) - begin);
    }
    const void* cr = std::memchr(begin, '\r', length);
    const void* found = cr != nullptr ? cr : lf;
    return found == nullptr
               ? std::string::npos
               : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

// What a path that is no regular file is, for the refusal; empty for a regular file.
std::string kindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return {};
    }
    if (S_ISDIR(mode)) {
        return "文件夹";
    }
    if (S_ISFIFO(mode)) {
        return "命名管道（FIFO）";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "设备";
    }
    if (S_ISSOCK(mode)) {
        return "套接字";
    }
    return "特殊文件";
}

}  // namespace

std::size_t lineLimit() {
    return limitForTesting != 0 ? limitForTesting : defaultLineLimit;
}

void setLineLimitForTesting(std::size_t bytes) {
    limitForTesting = bytes;
}

std::string lineLimitText() {
    return sizeText(lineLimit());
}

std::size_t cardLimit() {
    return cardLimitForTesting != 0 ? cardLimitForTesting : defaultCardLimit;
}

void setCardLimitForTesting(std::size_t bytes) {
    cardLimitForTesting = bytes;
}

std::string cardLimitText() {
    return sizeText(cardLimit());
}

std::size_t standardInputLimit() {
    return standardInputLimitForTesting != 0 ? standardInputLimitForTesting
                                             : defaultStandardInputLimit;
}

void setStandardInputLimitForTesting(std::size_t bytes) {
    standardInputLimitForTesting = bytes;
}

std::string inputName(const std::string& path) {
    return path == "-" ? "标准输入" : path;
}

InputText::InputText(std::string bytes)
    : offset_(bytes.size()), size_(bytes.size()), buffer_(std::move(bytes)) {}

bool InputText::open(const std::string& path, std::string& kind) {
    // stat first: opening a FIFO with no writer, or some devices, would wait or act.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        error_ = errno;
        return false;
    }
    kind = kindOf(status.st_mode);
    if (!kind.empty()) {
        return false;
    }
    // Without waiting even if the path became a FIFO since, and checked again once open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    file_.reset(fd);
    if (::fstat(fd, &status) != 0) {
        error_ = errno;
        return false;
    }
    kind = kindOf(status.st_mode);
    size_ = static_cast<std::size_t>(status.st_size);
    return kind.empty();
}

bool InputText::openStandardInput() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "lingkabu-input.XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    ::unlink(pattern.c_str());
    file_.reset(fd);
    source_ = STDIN_FILENO;
    return true;
}

ssize_t InputText::readMore(char* to, std::size_t count) {
    ssize_t n;
    if (source_ < 0 || offset_ < spooled_) {
        const std::size_t wanted = source_ < 0 ? count : std::min(count, spooled_ - offset_);
        do {
            n = ::pread(file_.get(), to, wanted, static_cast<off_t>(offset_));
        } while (n < 0 && errno == EINTR);
    } else {
        do {
            n = ::read(source_, to, count);
        } while (n < 0 && errno == EINTR);
        if (n > 0 && spoolLimit_ != 0 && spooled_ + static_cast<std::size_t>(n) > spoolLimit_) {
            errno = EFBIG;
            return -1;
        }
        for (ssize_t written = 0; n > 0 && written < n;) {
            const ssize_t w =
                ::pwrite(file_.get(), to + written, static_cast<std::size_t>(n - written),
                         static_cast<off_t>(spooled_ + written));
            if (w < 0 && errno != EINTR) {
                return -1;
            }
            written += w > 0 ? w : 0;
        }
        spooled_ += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    offset_ += n > 0 ? static_cast<std::size_t>(n) : 0;
    return n;
}

// More of the text after what is left in the buffer; false at its end or on a failed read.
bool InputText::refill() {
    if (!file_.isOpen() || failed()) {
        return false;
    }
    // The last line given stays, for lastLine().
    eraseGivenOut(given_ == std::string::npos ? position_ : std::min(position_, given_));
    if (decoder_.isOpen()) {
        std::string raw(chunk, '\0');
        const ssize_t n = readMore(raw.data(), chunk);
        std::vector<std::size_t> replaced;
        const std::size_t before = buffer_.size();
        if (n < 0) {
            error_ = errno;
        } else if (n == 0 && !decoder_.finish(buffer_, &replaced)) {
            error_ = EILSEQ;  // the text ends inside a character
        } else if (n > 0 && !decoder_.decode({raw.data(), static_cast<std::size_t>(n)}, buffer_,
                                             &replaced)) {
            error_ = EILSEQ;
        }
        for (const std::size_t at : replaced) {
            replacedAt_.push_back(bufferStart_ + at);
        }
        return (n > 0 || buffer_.size() > before) && !failed();
    }
    const std::size_t kept = buffer_.size();
    buffer_.resize(kept + chunk);
    const ssize_t n = readMore(buffer_.data() + kept, chunk);
    if (n < 0) {
        error_ = errno;
    }
    buffer_.resize(kept + static_cast<std::size_t>(n > 0 ? n : 0));
    return n > 0;
}

void InputText::eraseGivenOut(std::size_t count) {
    buffer_.erase(0, count);
    bufferStart_ += count;
    position_ -= count;
    if (given_ != std::string::npos) {
        given_ -= count;
    }
}

void InputText::checkLine(std::size_t lineStart) {
    lineRepaired_ = false;
    const std::size_t lineEnd = bufferStart_ + position_;
    while (!replacedAt_.empty() && replacedAt_.front() < lineEnd) {
        lineRepaired_ = lineRepaired_ || replacedAt_.front() >= lineStart;
        replacedAt_.pop_front();
    }
    if (repairLines_ && !isUtf8(lastLine())) {
        std::string repaired;
        appendUtf8Replacing(lastLine(), repaired);
        aside_ = std::move(repaired);
        given_ = std::string::npos;
        lineRepaired_ = true;
    }
}

std::string_view InputText::start(std::size_t count) {
    while (buffer_.size() < count && refill()) {
    }
    return std::string_view(buffer_).substr(0, count);
}

bool InputText::restart(std::size_t offset) {
    lineNumber_ = 0;
    buffer_.clear();
    given_ = std::string::npos;
    bufferStart_ = 0;
    replacedAt_.clear();
    position_ = 0;
    offset_ = offset;
    if (decoder_.isOpen()) {
        decoder_.reset();
    }
    return true;
}

bool InputText::decodeAsItGoes(const char* charset, std::string notTextInIt) {
    notTextInCharset_ = std::move(notTextInIt);
    if (!decoder_.open(charset)) {
        return false;
    }
    decoder_.replaceInvalid(replacing_);
    return true;
}

std::string InputText::failureText(const std::string& path) const {
    if (error_ == EILSEQ && decoder_.isOpen()) {
        return notTextInCharset_;
    }
    if (error_ == EFBIG && spoolLimit_ != 0) {
        return "标准输入超过 " + sizeText(spoolLimit_) +
               "，试运行不再读下去。请先把它存成文件，再对文件试运行。";
    }
    return cannotRead(path, error_);
}

// What was given out goes once it is large: a long line's bytes are not kept beside the card
// made of them. Only between lines, so that the last line given stays where it is.
void InputText::dropGivenOut() {
    given_ = std::string::npos;
    if (position_ < chunk) {
        return;
    }
    eraseGivenOut(position_);
    if (buffer_.capacity() > 4 * chunk) {
        buffer_.shrink_to_fit();
    }
}

std::string_view InputText::lastLine() const {
    if (given_ == std::string::npos) {
        return aside_;
    }
    return std::string_view(buffer_).substr(given_, givenLength_);
}

int InputText::peekByte() {
    while (position_ >= buffer_.size()) {
        if (!refill()) {
            return -1;
        }
    }
    return static_cast<unsigned char>(buffer_[position_]);
}

bool InputText::nextLine(std::string& line) {
    std::string_view view;
    const bool more = nextLineView(view);
    line.assign(view);
    return more;
}

bool InputText::nextLineView(std::string_view& line) {
    dropGivenOut();
    const std::size_t limit = lineLimit();
    const std::size_t lineStart = bufferStart_ + position_;
    bool cut = false;          // the line is over the limit: its first bytes are in aside_
    std::size_t searched = 0;  // how much past position_ holds no line break
    std::size_t length = 0;    // of the line in the buffer, from position_
    std::size_t breakLength = 0;
    for (;;) {
        const std::size_t end = lineBreakIn(buffer_, position_ + searched);
        if (end == std::string::npos) {
            const std::size_t held = buffer_.size() - position_;
            if (!cut && held > limit) {
                aside_.assign(buffer_, position_, limit);
                cut = true;
            }
            if (cut) {
                position_ = buffer_.size();  // read past, never stored
                searched = 0;
            } else {
                searched = held;
            }
            if (refill()) {
                continue;
            }
            if (searched == 0 && !cut) {
                line = {};
                return false;
            }
            length = buffer_.size() - position_;
            break;
        }
        if (buffer_[end] == '\r' && end + 1 == buffer_.size()) {
            // Whether an LF follows: read on, the line still held from position_.
            searched = end - position_;
            if (refill()) {
                continue;
            }
        }
        length = end - position_;
        breakLength =
            buffer_[end] == '\r' && end + 1 < buffer_.size() && buffer_[end + 1] == '\n' ? 2 : 1;
        if (!cut && length > limit) {
            aside_.assign(buffer_, position_, limit);
            cut = true;
        }
        break;
    }
    given_ = cut ? std::string::npos : position_;
    givenLength_ = length;
    position_ += length + breakLength;
    ++lineNumber_;
    lineCut_ = cut;
    checkLine(lineStart);
    line = lastLine();
    return true;
}

// The first megabyte, to settle the charset by, in pages of its own: a buffer of the heap that
// large, once freed, would raise the allocator's threshold for pages of their own and keep the
// import's memory a megabyte higher to its end.
class SampleBuffer {
  public:
    SampleBuffer() {
        void* pages = ::mmap(nullptr, encodingSampleBytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        data_ = pages == MAP_FAILED ? nullptr : static_cast<char*>(pages);
    }
    ~SampleBuffer() {
        if (data_ != nullptr) {
            ::munmap(data_, encodingSampleBytes);
        }
    }
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    // The text's first bytes, from where it stands; empty with the text's error set on failure.
    std::span<char> read(InputText& text) {
        if (data_ == nullptr) {
            text.error_ = ENOMEM;
            return {};
        }
        std::size_t held = 0;
        while (held < encodingSampleBytes) {
            const ssize_t n = text.readMore(data_ + held, encodingSampleBytes - held);
            if (n < 0) {
                text.error_ = errno;
                return {};
            }
            if (n == 0) {
                break;
            }
            held += static_cast<std::size_t>(n);
        }
        return {data_, held};
    }

  private:
    char* data_ = nullptr;
};

// openInputFile's steps, each false with input.error set when the file cannot be used.
class InputOpening {
  public:
    // The byte order mark, or UTF-16 told by its NUL bytes (or asked for): skipped, or a UTF-16
    // file decoded as it is read. textStart is where the text starts in the file.
    static bool settleEncoding(InputFile& input, const std::string& path, const std::string& asked,
                               std::size_t& textStart);
    // The format by the first line with text; a file of nothing but blanks holds no contacts.
    static bool settleFormat(InputFile& input, const std::string& path, std::size_t textStart);
    // The one charset of a file that is not UTF-16, from its first megabyte, unless asked: a CSV
    // is then decoded as it is read; a vCard's values are, where no CHARSET of their own names
    // another.
    static bool settleCharset(InputFile& input, const std::string& path, const std::string& asked,
                              std::size_t textStart);
};

bool InputOpening::settleEncoding(InputFile& input, const std::string& path,
                                  const std::string& asked, std::size_t& textStart) {
    InputText& text = input.text;
    std::string kind;
    if (path == "-" ? !text.openStandardInput() : !text.open(path, kind)) {
        input.error = !kind.empty()
                          ? inQuotes(path) + "是" + kind +
                                "，不是普通文件，无法导入。要从管道导入，请用 - 读取标准输入。"
                          : cannotRead(path, text.error());
        return false;
    }
    // The first read decides: NUL bytes outside UTF-16 are no text in any charset read here.
    const std::string_view first = text.start(chunk);
    if (text.failed()) {
        input.error = text.failureText(path);
        return false;
    }
    const std::string_view start = first.substr(0, 3);
    const bool utf8Marked = start == utf8Mark;
    const bool utf16Marked = start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF");
    std::string utf16 = asked.starts_with("UTF-16") ? asked
                        : !asked.empty()            ? std::string()
                        : utf16Marked ? std::string(start[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE")
                                      : utf16ByNulBytes(first);
    if (utf16.empty()) {
        if (isWorkbook(first)) {
            input.error = "文件" + inQuotes(inputName(path)) +
                          "是电子表格的工作簿（.xlsx、.xls 或 .ods），不是 CSV 文本，无法导入。"
                          "请在电子表格程序里打开它，用“另存为”存成“CSV UTF-8（逗号分隔）”"
                          "格式，再导入存好的 .csv 文件。";
            return false;
        }
        if (first.find('\0') != std::string_view::npos) {
            input.error = "文件" + inQuotes(inputName(path)) +
                          "里有 NUL 字节，不是 vCard 或 CSV 文本，无法导入。";
            return false;
        }
        textStart = utf8Marked && (asked.empty() || asked == "UTF-8") ? utf8Mark.size() : 0;
        if (utf8Marked) {
            input.encoding = {"UTF-8", EncodingBasis::declared};
        }
        text.skip(textStart);
        return true;
    }
    // A spreadsheet's "Unicode text": decoded after its byte order mark as it is read.
    const bool marked = utf16Marked && (start[0] == '\xFF') == (utf16 == "UTF-16LE");
    textStart = marked ? 2 : 0;
    if (!text.decodeAsItGoes(utf16.c_str(),
                             "文件" + inQuotes(inputName(path)) + "不是有效的 UTF-16 文本。")) {
        input.error = cannotRead(path, errno);
        return false;
    }
    input.utf16 = true;
    input.encoding = {utf16, !asked.empty() ? EncodingBasis::asked
                             : marked       ? EncodingBasis::declared
                                            : EncodingBasis::bytes};
    return text.restart(textStart);
}

bool InputOpening::settleFormat(InputFile& input, const std::string& path, std::size_t textStart) {
    InputText& text = input.text;
    std::string first;
    const bool hasFirst = text.nextLine(first);
    std::string line = first;
    bool blank = trimmed(line).empty();
    while (blank && text.nextLine(line)) {
        blank = trimmed(line).empty();
    }
    if (text.failed() || !text.restart(textStart)) {
        input.error = text.failureText(path);
        return false;
    }
    if (!hasFirst || blank) {
        input.error = "文件" + inQuotes(inputName(path)) + "是空的，没有联系人。";
        return false;
    }
    // The first line with text: a vCard may start after blank lines.
    input.format =
        lowerAscii(trimmedSpace(line)) == "begin:vcard" ? InputFormat::vcard : InputFormat::csv;
    return true;
}

bool InputOpening::settleCharset(InputFile& input, const std::string& path,
                                 const std::string& asked, std::size_t textStart) {
    InputText& text = input.text;
    if (input.utf16) {
        return true;  // decoded from UTF-16 already
    }
    const bool vcard = input.format == InputFormat::vcard;
    if (!asked.empty()) {
        input.encoding = {asked, EncodingBasis::asked};
    } else if (input.encoding.basis != EncodingBasis::declared) {
        SampleBuffer sample;
        const std::span<char> bytes = sample.read(text);
        if (text.failed()) {
            input.error = text.failureText(path);
            return false;
        }
        const bool complete = bytes.size() < encodingSampleBytes;
        input.encoding = vcard ? encodingOfVCard(bytes, complete)
                               : encodingOfBytes({bytes.data(), bytes.size()}, complete);
    }
    if (!text.restart(textStart)) {
        input.error = text.failureText(path);
        return false;
    }
    const std::string& charset = input.encoding.charset;
    if (vcard) {
        text.undeclaredCharset_ = charset;
        return true;
    }
    if (charset == "UTF-8") {
        text.repairLines_ = true;
        return true;
    }
    if (!text.decodeAsItGoes(charset.c_str(), "文件" + inQuotes(inputName(path)) + "不是有效的 " +
                                                  shownCharsetName(charset) + " 文本。")) {
        input.error = cannotRead(path, errno);
        return false;
    }
    return text.restart(textStart);
}

std::string InputFile::encodingNote(const std::string& path) const {
    if (encoding.basis != EncodingBasis::guessed) {
        return {};
    }
    return "文件" + inQuotes(inputName(path)) + "没有注明文字编码，看来是 " +
           shownCharsetName(encoding.charset) +
           "，已按它读取。如果文字不对，请用 --encoding 指定文件的编码（如 utf-8、gb18030、"
           "windows-1252、mac-roman）。";
}

InputFile openInputFile(const std::string& path, std::size_t standardInputLimit,
                        const std::string& encoding) {
    InputFile input;
    const std::string asked = encoding.empty() ? std::string() : charsetOfLabel(encoding);
    if (!encoding.empty() && asked.empty()) {
        input.error = "不认识文字编码" + inShortQuotes(encoding) +
                      "。可以用 utf-8、utf-16le、utf-16be、gb18030、windows-1252、mac-roman、"
                      "big5 或 shift_jis。";
        return input;
    }
    input.text.spoolLimit_ = path == "-" ? standardInputLimit : 0;
    input.text.replacing_ = true;
    std::size_t textStart = 0;
    if (InputOpening::settleEncoding(input, path, asked, textStart) &&
        InputOpening::settleFormat(input, path, textStart)) {
        InputOpening::settleCharset(input, path, asked, textStart);
    }
    return input;
}

}  // namespace exchange
