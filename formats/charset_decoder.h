// A charset decoded to UTF-8 piece by piece as a file is read, so that a file in UTF-16 or
// GB18030 takes the memory of one piece, not of the whole file.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>
#include <utility>

namespace exchange {

class CharsetDecoder {
  public:
    CharsetDecoder() = default;
    ~CharsetDecoder();
    CharsetDecoder(const CharsetDecoder&) = delete;
    CharsetDecoder& operator=(const CharsetDecoder&) = delete;
    CharsetDecoder(CharsetDecoder&& other) noexcept
        : handle_(std::exchange(other.handle_, invalid())), pending_(std::move(other.pending_)) {}
    CharsetDecoder& operator=(CharsetDecoder&& other) noexcept;

    // false when the charset is unknown here.
    bool open(const char* charset);
    bool isOpen() const { return handle_ != invalid(); }
    // Decodes bytes, after what the last call left undecoded, onto out. A sequence cut off at the
    // end waits for the next call; false on bytes that are no text in the charset.
    bool decode(std::string_view bytes, std::string& out);
    // At the end of the input: true when no sequence was left cut off.
    bool finished() const { return pending_.empty(); }
    // Back to the start of a text.
    void reset();

  private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    void close();

    iconv_t handle_ = invalid();
    std::string pending_;
};

}  // namespace exchange
