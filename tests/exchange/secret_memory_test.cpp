// The password's hold on the process and the wiping of its buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "door/secret_memory.h"

namespace {

using exchange::processDumpable;
using exchange::SecretHold;

TEST(SecretMemoryTest, TheProcessIsNotDumpableWhileAnyHoldLives) {
    ASSERT_TRUE(processDumpable());
    {
        std::optional<SecretHold> first(std::in_place);
        EXPECT_FALSE(processDumpable());
        {
            const SecretHold second;
            first.reset();
            EXPECT_FALSE(processDumpable()) << "the second still holds";
        }
    }
    EXPECT_TRUE(processDumpable());
}

// Short texts live inside the string, long ones on the heap; a character taken off the end is
// wiped too.
TEST(SecretMemoryTest, AWipedStringLeavesNoByteOfTheSecret) {
    for (const std::string& text : {std::string("pw"), std::string(300, 'k')}) {
        std::string secret = text + "\r";
        secret.pop_back();
        const char* buffer = secret.data();
        const std::size_t capacity = secret.capacity();
        exchange::wipeSecret(secret);
        EXPECT_TRUE(secret.empty());
        ASSERT_EQ(secret.data(), buffer) << "wiped in place";
        EXPECT_TRUE(std::all_of(buffer, buffer + capacity, [](char c) { return c == 0; }));
    }
}

}  // namespace
