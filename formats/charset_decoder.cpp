#include "formats/charset_decoder.h"

#include <cerrno>

namespace exchange {

CharsetDecoder::~CharsetDecoder() {
    close();
}

CharsetDecoder& CharsetDecoder::operator=(CharsetDecoder&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, invalid());
        pending_ = std::move(other.pending_);
    }
    return *this;
}

void CharsetDecoder::close() {
    if (isOpen()) {
        iconv_close(handle_);
        handle_ = invalid();
    }
}

bool CharsetDecoder::open(const char* charset) {
    close();
    handle_ = iconv_open("UTF-8", charset);
    pending_.clear();
    return isOpen();
}

bool CharsetDecoder::decode(std::string_view bytes, std::string& out) {
    pending_.append(bytes);
    char* in = pending_.data();
    std::size_t inLeft = pending_.size();
    char piece[1 << 14];
    while (inLeft > 0) {
        char* to = piece;
        std::size_t toLeft = sizeof piece;
        const std::size_t rc = iconv(handle_, &in, &inLeft, &to, &toLeft);
        out.append(piece, static_cast<std::size_t>(to - piece));
        if (rc != static_cast<std::size_t>(-1)) {
            continue;
        }
        if (errno == EINVAL) {
            break;  // cut off at the end: the rest comes with the next piece
        }
        if (errno != E2BIG) {
            return false;
        }
    }
    pending_.erase(0, pending_.size() - inLeft);
    return true;
}

void CharsetDecoder::reset() {
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    pending_.clear();
}

}  // namespace exchange
