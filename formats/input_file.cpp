#include "formats/input_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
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
    buffer_.erase(0, position_);
    position_ = 0;
    if (decoder_.isOpen()) {
        std::string raw(chunk, '\0');
        const ssize_t n = readMore(raw.data(), chunk);
        if (n < 0) {
            error_ = errno;
        } else if (n == 0 && !decoder_.finished()) {
            error_ = EILSEQ;  // the text ends inside a character
        } else if (n > 0 && !decoder_.decode({raw.data(), static_cast<std::size_t>(n)}, buffer_)) {
            error_ = EILSEQ;
        }
        return n > 0 && !failed();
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

std::string_view InputText::start(std::size_t count) {
    while (buffer_.size() < count && refill()) {
    }
    return std::string_view(buffer_).substr(0, count);
}

bool InputText::restart(std::size_t offset) {
    lineNumber_ = 0;
    buffer_.clear();
    position_ = 0;
    offset_ = offset;
    if (decoder_.isOpen()) {
        decoder_.reset();
    }
    return true;
}

bool InputText::decodeAsItGoes(const char* charset, std::string notTextInIt) {
    notTextInCharset_ = std::move(notTextInIt);
    return decoder_.open(charset);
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
// made of them.
void InputText::dropGivenOut() {
    if (position_ < chunk) {
        return;
    }
    buffer_.erase(0, position_);
    position_ = 0;
    if (buffer_.capacity() > 4 * chunk) {
        buffer_.shrink_to_fit();
    }
}

bool InputText::nextLine(std::string& line) {
    const std::size_t limit = lineLimit();
    bool cut = false;          // the line is over the limit: its first bytes are in line
    std::size_t searched = 0;  // how much past position_ holds no line break
    for (;;) {
        const std::size_t end = lineBreakIn(buffer_, position_ + searched);
        if (end == std::string::npos) {
            const std::size_t held = buffer_.size() - position_;
            if (!cut && held > limit) {
                line.assign(buffer_, position_, limit);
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
                line.clear();
                return false;
            }
            if (!cut) {
                line.assign(buffer_, position_);
            }
            position_ = buffer_.size();
            ++lineNumber_;
            lineCut_ = cut;
            dropGivenOut();
            return true;
        }
        const std::size_t length = end - position_;
        if (!cut && length > limit) {
            line.assign(buffer_, position_, limit);
            cut = true;
        } else if (!cut) {
            line.assign(buffer_, position_, length);
        }
        if (buffer_[end] == '\r' && end + 1 == buffer_.size()) {
            position_ = end;  // to see whether an LF follows, keeping only the CR
            refill();
        } else {
            position_ = end;
        }
        position_ += buffer_.compare(position_, 2, "\r\n") == 0 ? 2 : 1;
        ++lineNumber_;
        lineCut_ = cut;
        dropGivenOut();
        return true;
    }
}

namespace {

// Whether text holds a character of three or four bytes in UTF-8 (U+0800 and up: every Han
// character), which GBK text rarely forms by chance.
bool hasLongUtf8Sequence(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xF0) >= 0xE0; });
}

}  // namespace

// openInputFile's steps, each false with input.error set when the file cannot be used.
class InputOpening {
  public:
    // The byte order mark: skipped, or a UTF-16 file decoded as it is read. textStart is where the
    // text starts in the file.
    static bool settleEncoding(InputFile& input, const std::string& path, std::size_t& textStart);
    // The format by the first line with text; a file of nothing but blanks holds no contacts.
    static bool settleFormat(InputFile& input, const std::string& path, std::size_t textStart);
    // Without a byte order mark: UTF-8 when most lines beyond ASCII are (a line break never
    // falls inside a UTF-8 character; a line that is not is refused with its card); else GB18030
    // when the bytes read as Chinese, else windows-1252. A CSV is then decoded as it is read; a
    // vCard's values are, where no CHARSET of their own names another.
    static bool settleCharset(InputFile& input, const std::string& path, std::size_t textStart);
};

bool InputOpening::settleEncoding(InputFile& input, const std::string& path,
                                  std::size_t& textStart) {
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
    textStart = start == utf8Mark ? utf8Mark.size() : 0;
    if (!start.starts_with("\xFF\xFE") && !start.starts_with("\xFE\xFF")) {
        if (first.find('\0') != std::string_view::npos) {
            input.error = "文件" + inQuotes(inputName(path)) +
                          "里有 NUL 字节，不是 vCard 或 CSV 文本，无法导入。";
            return false;
        }
        text.skip(textStart);
        return true;
    }
    // A spreadsheet's "Unicode text": decoded after its byte order mark as it is read.
    const bool little = start[0] == '\xFF';
    textStart = 2;
    if (!text.decodeAsItGoes(little ? "UTF-16LE" : "UTF-16BE",
                             "文件" + inQuotes(inputName(path)) + "不是有效的 UTF-16 文本。")) {
        input.error = cannotRead(path, errno);
        return false;
    }
    input.utf16 = true;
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

bool InputOpening::settleCharset(InputFile& input, const std::string& path, std::size_t textStart) {
    InputText& text = input.text;
    if (input.utf16) {
        return true;  // decoded from UTF-16 already
    }
    const bool vcard = input.format == InputFormat::vcard;
    // Lines beyond ASCII that are UTF-8, and that are not. A line whose characters beyond ASCII
    // are all of two bytes is weak evidence: GBK text is often UTF-8 in form that way (钱一 reads
    // as "ǮһE"), so it counts only when the other lines do not read as Chinese.
    std::size_t utf8 = 0, weakUtf8 = 0, other = 0;
    ChineseEvidence evidence;
    bool western = true;
    bool labelled = false;  // a vCard line naming its own charset, and its folded lines
    std::string line;
    // Enough UTF-8 and next to nothing else settles it; else every line is counted.
    while (!(utf8 + weakUtf8 >= 100 && utf8 + weakUtf8 > 10 * other) && text.nextLine(line)) {
        if (vcard) {
            const bool folded = !line.empty() && (line[0] == ' ' || line[0] == '\t');
            if (!folded) {
                const std::string head = upperAscii(line.substr(0, line.find(':')));
                labelled = head.find("CHARSET=") != std::string::npos;
            }
            if (labelled) {
                continue;
            }
        }
        const bool ascii = std::all_of(line.begin(), line.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) {
            continue;
        }
        if (isUtf8(line)) {
            ++(hasLongUtf8Sequence(line) ? utf8 : weakUtf8);
        } else {
            ++other;
            evidence.add(line);
            western = western && isWindows1252(line);
        }
    }
    if (text.failed() || !text.restart(textStart)) {
        input.error = text.failureText(path);
        return false;
    }
    // Mostly UTF-8: the other lines are refused with their cards. A few lines of another
    // charset that happen to be UTF-8 in form do not make it so.
    if (!evidence.chinese()) {
        utf8 += weakUtf8;
    }
    if (other == 0 || (utf8 > 0 && utf8 >= other)) {
        return true;
    }
    const char* charset = evidence.chinese() || !western ? "GB18030" : "CP1252";
    if (vcard) {
        text.undeclaredCharset_ = charset;
        return true;
    }
    if (!text.decodeAsItGoes(charset, "无法识别文件" + inQuotes(inputName(path)) +
                                          "的文字编码（不是 UTF-8、GB18030 或 windows-1252）。")) {
        input.error = cannotRead(path, errno);
        return false;
    }
    return text.restart(textStart);
}

InputFile openInputFile(const std::string& path, std::size_t standardInputLimit) {
    InputFile input;
    input.text.spoolLimit_ = path == "-" ? standardInputLimit : 0;
    std::size_t textStart = 0;
    if (InputOpening::settleEncoding(input, path, textStart) &&
        InputOpening::settleFormat(input, path, textStart)) {
        InputOpening::settleCharset(input, path, textStart);
    }
    return input;
}

}  // namespace exchange
