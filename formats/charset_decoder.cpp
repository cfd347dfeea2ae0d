/*
 * Wraps an iconv handle that converts bytes of one charset to UTF-8, piece by piece. A call to
 * open picks the charset, each decode converts what it can and keeps a sequence cut off at the end
 * in pending_, and finish settles what is still there after the last piece. Bad input either stops
 * the conversion or, with replacing_ set, becomes a replacement character. UTF-8 input can go
 * through appendUtf8Replacing instead, which needs no handle.
 */
#include "formats/charset_decoder.h"

#include <algorithm>
#include <cerrno>

#include "formats/card_text.h"

namespace exchange {

CharsetDecoder::~CharsetDecoder() {
    close();
}

CharsetDecoder& CharsetDecoder::operator=(CharsetDecoder&& other) noexcept {
    if (this != &other) {
        close();
        // The other object gives up its handle, so only one of the two closes it.
        handle_ = std::exchange(other.handle_, invalid());
        pending_ = std::move(other.pending_);
        replacing_ = other.replacing_;
        unit_ = other.unit_;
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
    // Bytes left over from an earlier charset must not be read as the start of the new text.
    pending_.clear();
    // The step for skipping bad input: two bytes in UTF-16, so that the following code units stay
    // aligned.
    unit_ = std::string_view(charset).starts_with("UTF-16") ? 2 : 1;
    return isOpen();
}

bool CharsetDecoder::decode(std::string_view bytes, std::string& out,
                            std::vector<std::size_t>* replacedAt) {
    pending_.append(bytes);
    char* in = pending_.data();
    std::size_t inLeft = pending_.size();
    char piece[1 << 14];
    while (inLeft > 0) {
        char* to = piece;
        std::size_t toLeft = sizeof piece;
        const std::size_t rc = iconv(handle_, &in, &inLeft, &to, &toLeft);
        // Appended before the result is looked at, because iconv may have converted part of the
        // input before it stopped.
        out.append(piece, static_cast<std::size_t>(to - piece));
        if (rc != static_cast<std::size_t>(-1)) {
            continue;
        }
        if (errno == EINVAL) {
            break;  // cut off at the end: the rest comes with the next piece
        }
        if (errno == EILSEQ && replacing_) {
            if (replacedAt != nullptr) {
                // The offset is taken before the append, so it points at the replacement character
                // in out.
                replacedAt->push_back(out.size());
            }
            out.append(replacementCharacter);
            const std::size_t skipped = std::min(unit_, inLeft);
            in += skipped;
            inLeft -= skipped;
            iconv(handle_, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        // A full buffer is no failure: its content is already in out, and the next round goes on
        // from where in stands.
        if (errno != E2BIG) {
            return false;
        }
    }
    // Only unconverted bytes stay. For GB18030, "\xC4" alone is kept, and a following "\xE3"
    // completes it to 你.
    pending_.erase(0, pending_.size() - inLeft);
    return true;
}

bool CharsetDecoder::finish(std::string& out, std::vector<std::size_t>* replacedAt) {
    if (pending_.empty()) {
        return true;
    }
    // Cleared in either mode, so the cut-off bytes cannot leak into a later text; when replacing,
    // they get one replacement character together.
    pending_.clear();
    if (!replacing_) {
        return false;
    }
    if (replacedAt != nullptr) {
        replacedAt->push_back(out.size());
    }
    out.append(replacementCharacter);
    return true;
}

std::size_t appendUtf8Replacing(std::string_view bytes, std::string& out) {
    std::size_t replaced = 0;
    for (std::size_t k = 0; k < bytes.size();) {
        const Utf8Step step = utf8StepAt(bytes, k);
        if (step.valid) {
            out.append(bytes.substr(k, step.bytes));
        } else {
            out.append(replacementCharacter);
            ++replaced;
        }
        // An invalid step still covers at least one byte, so the loop moves on: "a\xE4\xBD"
        // followed by "b" gives a, one replacement character and b.
        k += step.bytes;
    }
    return replaced;
}

void CharsetDecoder::reset() {
    // Null arguments return iconv to its initial shift state, so the same handle can start on a
    // new text.
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    pending_.clear();
}

}  // namespace exchange
