// The door's frames and the fields of a body, whatever message it carries: a frame is a 4-byte
// little-endian length, then the body; a body is its type's byte, then its fields, each integer
// little-endian and each text its 4-byte length then its bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace exchange::door {

// A longer frame is refused and its connection dropped: a batch ends past batchBytes, so a frame
// holds at most that and one card within the one-card bound (32 MiB).
inline constexpr std::uint32_t maxFrameBytes = 64u << 20;
// What the command takes from the program that holds the file: a record as the file holds it,
// which an import from before the one-card bound may have made larger (SQLite keeps no value
// over 1,000,000,000 bytes).
inline constexpr std::uint32_t maxHolderFrameBytes = 1u << 30;

// The frame of a body: its length, then the body.
std::string frame(std::string_view body);

enum class FrameState { incomplete, complete, oversized };
// Takes the first frame off the front of the bytes received so far, into body.
FrameState takeFrame(std::string& received, std::string& body,
                     std::uint32_t maxBytes = maxFrameBytes);

// The body's type; 0 for an empty body.
std::uint8_t typeOf(std::string_view body);

// Writes a body field by field.
class BodyWriter {
  public:
    explicit BodyWriter(std::uint8_t type) { bytes_.push_back(static_cast<char>(type)); }

    void u8(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
    void flag(bool value) { u8(value ? 1 : 0); }
    void u32(std::uint32_t value) {
        for (int k = 0; k < 4; ++k) {
            bytes_.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
        }
    }
    void u64(std::uint64_t value) {
        for (int k = 0; k < 8; ++k) {
            bytes_.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
        }
    }
    void i64(std::int64_t value) { u64(static_cast<std::uint64_t>(value)); }
    void real(double value) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        u64(bits);
    }
    void text(std::string_view value) {
        u32(static_cast<std::uint32_t>(value.size()));
        bytes_.append(value);
    }
    std::string take() { return std::move(bytes_); }

  private:
    std::string bytes_;
};

// Reads a body field by field; once anything is out of place it stays failed.
class BodyReader {
  public:
    BodyReader(std::string_view body, std::uint8_t type) : body_(body) {
        ok_ = !body.empty() && static_cast<std::uint8_t>(body[0]) == type;
        at_ = 1;
    }

    std::uint8_t u8() {
        if (!need(1)) {
            return 0;
        }
        return static_cast<std::uint8_t>(body_[at_++]);
    }
    bool flag() {
        const std::uint8_t value = u8();
        ok_ = ok_ && value <= 1;
        return value == 1;
    }
    std::uint32_t u32() {
        if (!need(4)) {
            return 0;
        }
        std::uint32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            value |= std::uint32_t(static_cast<std::uint8_t>(body_[at_++])) << (8 * k);
        }
        return value;
    }
    std::uint64_t u64() {
        if (!need(8)) {
            return 0;
        }
        std::uint64_t value = 0;
        for (int k = 0; k < 8; ++k) {
            value |= std::uint64_t(static_cast<std::uint8_t>(body_[at_++])) << (8 * k);
        }
        return value;
    }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    double real() {
        const std::uint64_t bits = u64();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    std::string text() {
        const std::uint32_t size = u32();
        if (!need(size)) {
            return {};
        }
        std::string value(body_.substr(at_, size));
        at_ += size;
        return value;
    }
    // A count of items that each take at least minimumBytes: never more than the body can hold,
    // so that a forged count cannot make a reader reserve beyond the frame.
    std::uint32_t count(std::size_t minimumBytes) {
        const std::uint32_t value = u32();
        if (ok_ && value > (body_.size() - at_) / std::max<std::size_t>(minimumBytes, 1)) {
            ok_ = false;
        }
        return ok_ ? value : 0;
    }
    void check(bool condition) { ok_ = ok_ && condition; }
    // Every byte read, and nothing out of place.
    bool done() const { return ok_ && at_ == body_.size(); }
    bool ok() const { return ok_; }

  private:
    bool need(std::size_t size) {
        ok_ = ok_ && body_.size() - at_ >= size;
        return ok_;
    }

    std::string_view body_;
    std::size_t at_ = 0;
    bool ok_ = false;
};

}  // namespace exchange::door
