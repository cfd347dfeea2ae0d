/*
 * Wraps a body in its length prefix and takes such frames back off a growing receive buffer.
 */
#include "door/frame_coding.h"

namespace exchange::door {

std::uint8_t typeOf(std::string_view body) {
    return body.empty() ? 0 : static_cast<std::uint8_t>(body[0]);
}

std::string frame(std::string_view body) {
    std::string bytes;
    bytes.reserve(4 + body.size());
    const auto size = static_cast<std::uint32_t>(body.size());
    // Lowest byte first: a size of 300 goes out as 44, 1, 0, 0.
    for (int k = 0; k < 4; ++k) {
        bytes.push_back(static_cast<char>((size >> (8 * k)) & 0xFF));
    }
    bytes.append(body);
    return bytes;
}

FrameState takeFrame(std::string& received, std::string& body, std::uint32_t maxBytes) {
    if (received.size() < 4) {
        return FrameState::incomplete;
    }
    std::uint32_t size = 0;
    for (int k = 0; k < 4; ++k) {
        size |= std::uint32_t(static_cast<std::uint8_t>(received[k])) << (8 * k);
    }
    // Judged from the prefix alone, before any waiting for a body that size.
    if (size > maxBytes) {
        return FrameState::oversized;
    }
    // Subtracting cannot underflow after the first check, whereas 4 + size could wrap in 32 bits.
    if (received.size() - 4 < size) {
        return FrameState::incomplete;
    }
    body.assign(received, 4, size);
    received.erase(0, 4 + std::size_t(size));
    return FrameState::complete;
}

}  // namespace exchange::door
