// A charset decoded to UTF-8 piece by piece as a file is read, so that a file in UTF-16 or
// GB18030 takes the memory of one piece, not of the whole file.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace exchange {

class CharsetDecoder {
  public:
    CharsetDecoder() = default;
    ~CharsetDecoder();
    CharsetDecoder(const CharsetDecoder&) = delete;
    CharsetDecoder& operator=(const CharsetDecoder&) = delete;
    CharsetDecoder(CharsetDecoder&& other) noexcept
        : handle_(std::exchange(other.handle_, invalid())),
          pending_(std::move(other.pending_)),
          replacing_(other.replacing_),
          unit_(other.unit_) {}
    CharsetDecoder& operator=(CharsetDecoder&& other) noexcept;

    // false when the charset is unknown here.
    bool open(const char* charset);
    bool isOpen() const { return handle_ != invalid(); }
    // Bytes that are no text in the charset become U+FFFD in place of a failure.
    void replaceInvalid(bool replacing) { replacing_ = replacing; }
    // Decodes bytes, after what the last call left undecoded, onto out. A sequence cut off at the
    // end waits for the next call; false on bytes that are no text in the charset, unless they
    // are replaced: then replacedAt, when given, gets the offset in out of each U+FFFD put there.
    bool decode(std::string_view bytes, std::string& out,
                std::vector<std::size_t>* replacedAt = nullptr);
    // At the end of the input: true when no sequence was left cut off.
    bool finished() const { return pending_.empty(); }
    // At the end of the input, replacing: a sequence left cut off becomes U+FFFD on out.
    bool finish(std::string& out, std::vector<std::size_t>* replacedAt = nullptr);
    // Back to the start of a text.
    void reset();

  private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    void close();

    iconv_t handle_ = invalid();
    std::string pending_;
    bool replacing_ = false;
    std::size_t unit_ = 1;  // the bytes skipped past one that is no text: 2 in UTF-16
};

// The replacement character, in UTF-8.
constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// UTF-8 with every byte sequence that is not (each maximal invalid part) as one U+FFFD, appended
// to out; answers how many were replaced.
std::size_t appendUtf8Replacing(std::string_view bytes, std::string& out);

}  // namespace exchange
