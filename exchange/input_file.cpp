#include "exchange/input_file.h"
#include "contacts/failure_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "exchange/card_text.h"

namespace exchange {

namespace {

constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";
constexpr std::size_t chunk = 1 << 16;

std::string trimmed(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t");
    const std::size_t last = line.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

std::string cannotRead(const std::string& path) {
    return contacts::systemFailureText("无法读取文件" + inQuotes(path) + "。", errno);
}

}  // namespace

InputText::~InputText() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

InputText::InputText(InputText&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      position_(other.position_),
      lineNumber_(other.lineNumber_),
      failed_(other.failed_) {}

InputText& InputText::operator=(InputText&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        position_ = other.position_;
        lineNumber_ = other.lineNumber_;
        failed_ = other.failed_;
    }
    return *this;
}

// More of the file after what is left in the buffer; false at its end or on a failed read.
bool InputText::refill() {
    if (fd_ < 0 || failed_) {
        return false;
    }
    buffer_.erase(0, position_);
    position_ = 0;
    const std::size_t kept = buffer_.size();
    buffer_.resize(kept + chunk);
    ssize_t n;
    do {
        n = ::read(fd_, buffer_.data() + kept, chunk);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(kept + static_cast<std::size_t>(n > 0 ? n : 0));
    failed_ = n < 0;
    return n > 0;
}

bool InputText::restart(std::size_t offset) {
    lineNumber_ = 0;
    if (fd_ < 0) {
        position_ = 0;
        return true;
    }
    buffer_.clear();
    position_ = 0;
    failed_ = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0;
    return !failed_;
}

// What is left of the file, whole; the file is closed after.
bool InputText::readRest(std::string& bytes) {
    while (refill()) {
    }
    bytes = buffer_.substr(position_);
    buffer_.clear();
    position_ = 0;
    ::close(fd_);
    fd_ = -1;
    return !failed_;
}

bool InputText::nextLine(std::string& line) {
    std::size_t searched = 0;  // how much past position_ holds no line break
    for (;;) {
        const std::size_t end = buffer_.find_first_of("\r\n", position_ + searched);
        if (end == std::string::npos) {
            searched = buffer_.size() - position_;
            if (refill()) {
                continue;
            }
            if (searched == 0) {
                line.clear();
                return false;
            }
            line.assign(buffer_, position_);
            position_ = buffer_.size();
            ++lineNumber_;
            return true;
        }
        const std::size_t length = end - position_;
        if (buffer_[end] == '\r' && end + 1 == buffer_.size()) {
            refill();  // to see whether an LF follows
        }
        const std::size_t at = position_ + length;
        line.assign(buffer_, position_, length);
        position_ = at + (buffer_.compare(at, 2, "\r\n") == 0 ? 2 : 1);
        ++lineNumber_;
        return true;
    }
}

InputFile openInputFile(const std::string& path) {
    InputFile input;
    InputText& text = input.text;
    text.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (text.fd_ < 0) {
        input.error = cannotRead(path);
        return input;
    }
    while (text.buffer_.size() < 3 && text.refill()) {
    }
    if (text.failed()) {
        input.error = cannotRead(path);
        return input;
    }
    const std::string_view start = std::string_view(text.buffer_).substr(0, 3);
    std::size_t textStart = start == utf8Mark ? utf8Mark.size() : 0;
    if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF")) {
        // A spreadsheet's "Unicode text": decoded whole.
        const bool little = start[0] == '\xFF';
        text.position_ = 2;
        std::string bytes;
        if (!text.readRest(bytes)) {
            input.error = cannotRead(path);
            return input;
        }
        const auto decoded = decodeCharset(bytes, little ? "UTF-16LE" : "UTF-16BE");
        if (!decoded) {
            input.error = "文件" + inQuotes(path) + "不是有效的 UTF-16 文本。";
            return input;
        }
        text.buffer_ = *decoded;
        input.utf16 = true;
        textStart = 0;
    }
    text.position_ = textStart;

    // The format by the first line; a file of nothing but blanks holds no contacts.
    std::string first;
    const bool hasFirst = text.nextLine(first);
    std::string line = first;
    bool blank = trimmed(line).empty();
    while (blank && text.nextLine(line)) {
        blank = trimmed(line).empty();
    }
    if (text.failed() || !text.restart(textStart)) {
        input.error = cannotRead(path);
        return input;
    }
    if (!hasFirst || blank) {
        input.error = "文件" + inQuotes(path) + "是空的，没有联系人。";
        return input;
    }
    input.format =
        lowerAscii(trimmed(first)) == "begin:vcard" ? InputFormat::vcard : InputFormat::csv;
    if (input.format == InputFormat::vcard || text.fd_ < 0) {
        return input;
    }

    // CSV without a byte order mark: UTF-8 when every line is (a line break never falls inside
    // a UTF-8 character), else what a spreadsheet writes on a Chinese system.
    bool utf8 = true;
    while (utf8 && text.nextLine(line)) {
        utf8 = isUtf8(line);
    }
    if (text.failed() || !text.restart(textStart)) {
        input.error = cannotRead(path);
        return input;
    }
    if (utf8) {
        return input;
    }
    std::string bytes;
    if (!text.readRest(bytes)) {
        input.error = cannotRead(path);
        return input;
    }
    const auto decoded = decodeCharset(bytes, "GB18030");
    if (!decoded) {
        input.error =
            "无法识别文件" + inQuotes(path) + "的文字编码（既不是 UTF-8，也不是 GB18030）。";
        return input;
    }
    text.buffer_ = *decoded;
    return input;
}

}  // namespace exchange
