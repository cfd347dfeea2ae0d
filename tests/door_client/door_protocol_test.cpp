// The door's messages: each survives its round trip whole, and a body that is not exactly one
// message (cut short, bytes left over, a flag or kind out of range, a forged count) is refused,
// as is a frame longer than the limit.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "door/door_protocol.h"

namespace {

using namespace exchange;
using door::Type;

// A message in its encoded form with its round trip hidden behind one function signature, so that
// a single loop can hold messages of different C++ types.
struct Sample {
    const char* name;
    std::string body;
    Type type;
    // Decoded and encoded again; empty when the body did not decode.
    std::function<std::string(std::string_view)> again;
};

// The lambda captures nothing: the message's type is fixed by the template, so decoding goes to
// the right overload later. An empty string can stand for a failed decode because an encoded
// message has at least its type byte.
template <typename Message>
Sample sample(const char* name, const Message& message, Type type) {
    return {name, door::encode(message), type, [](std::string_view body) {
                Message decoded;
                return door::decode(body, decoded) ? door::encode(decoded) : std::string();
            }};
}

// Two samples, "verdicts" and "cancelled", share a type, so the test below tells messages apart by
// type and not by name.
std::vector<Sample> samples() {
    door::Hello hello;
    hello.request = door::Request::exportCards;
    hello.rules = {true, false, true};
    hello.boxes = true;
    hello.startupId = "lingkabu-1234_TIME5678";
    // The length is given because the text holds a zero byte: 5 + 1 + 9 = 15. Built from the
    // pointer alone it would end after "token".
    hello.activationToken = std::string("token\0with zero", 15);

    door::Cards cards;
    cards.progress = {12, 3456, 78901, 1.25, true};
    CardToStore first;
    first.fields = {"张三", "经理", "", "北京", "10001", "139", "a@b.cn"};
    first.card = {"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:张三\r\nEND:VCARD\r\n", "lingkabu-derived 1\n"};
    CardToStore refused;
    // Seven empty texts are not the same as no texts: the count has to survive although there is
    // nothing in them.
    refused.fields = std::vector<std::string>(7);
    refused.problem = "没有姓名";
    cards.cards = {first, refused};

    door::Verdicts verdicts;
    verdicts.verdicts = {{CardVerdict::Kind::stored, ""},
                         {CardVerdict::Kind::checked, ""},
                         {CardVerdict::Kind::duplicate, ""},
                         {CardVerdict::Kind::refused, "太长"},
                         {CardVerdict::Kind::failed, "磁盘已满。\n"}};

    door::Records records;
    records.records = {{{"李四", "", "", "", "", "", ""}, "BEGIN:VCARD\r\n", "derived"},
                       {std::vector<std::string>(7), "", ""}};
    records.end = true;
    records.fieldCount = 7;
    records.failure = "无法读出联系人文件。\n";

    return {
        sample("hello", hello, Type::hello),
        sample("ready", door::Ready{}, Type::ready),
        sample("refused", door::Refused{"翎卡簿正在关闭。\n"}, Type::refused),
        sample("cards", cards, Type::cards),
        sample("verdicts", verdicts, Type::verdicts),
        sample("cancelled", door::Verdicts{true, {}}, Type::verdicts),
        sample("ask", door::Ask{"要导入其余的联系人吗？"}, Type::ask),
        sample("answer", door::Answer{true}, Type::answer),
        sample("finish", door::Finish{true}, Type::finish),
        sample("finished", door::Finished{{false, 3, "无法导入。\n", "磁盘报告了错误"}},
               Type::finished),
        sample("show", door::Show{"已导入 3 位联系人。\n"}, Type::show),
        sample("shown", door::Shown{}, Type::shown),
        sample("next records", door::NextRecords{}, Type::nextRecords),
        sample("records", records, Type::records),
        sample("sync run", door::SyncRun{{"--prefer", "local", ""}, "密码 pw"}, Type::syncRun),
        sample("sync done", door::SyncDone{{1, "上传 1，下载 0，删除 0，冲突 1\n"}},
               Type::syncDone),
        sample("find run", door::FindRun{"张 w", 20}, Type::findRun),
        sample("find done", door::FindDone{{0, "1\t张伟\t138\tzw@example.com\n"}}, Type::findDone),
    };
}

TEST(DoorProtocol, EveryMessageComesBackWholeAndNothingElseDecodesAsIt) {
    const std::vector<Sample> all = samples();
    for (const Sample& message : all) {
        SCOPED_TRACE(message.name);
        EXPECT_EQ(door::typeOf(message.body), static_cast<std::uint8_t>(message.type));
        // Compared as encoded bytes, so the message types need no equality of their own.
        EXPECT_EQ(message.again(message.body), message.body);
        // Every shorter body is cut short, and a byte more is left over.
        for (std::size_t size = 0; size < message.body.size(); ++size) {
            EXPECT_EQ(message.again(message.body.substr(0, size)), "") << size << " bytes";
        }
        EXPECT_EQ(message.again(message.body + '\0'), "");
        // Another message's body is never taken for this one.
        for (const Sample& other : all) {
            // A body of the same type may rightly decode, as "cancelled" does for "verdicts", so
            // those pairs are left out.
            if (other.type != message.type) {
                EXPECT_EQ(message.again(other.body), "") << other.name;
            }
        }
    }
}

// Takes its own copy, so the caller's body stays whole. The position must lie inside the body,
// since operator[] checks nothing.
std::string withByte(std::string body, std::size_t at, char value) {
    body[at] = value;
    return body;
}

// Four bytes, lowest first, as the counts and lengths are written: 0x40000000 becomes 00 00 00 40.
std::string u32(std::uint32_t value) {
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

TEST(DoorProtocol, ValuesOutOfRangeAndForgedCountsAreRefused) {
    door::Hello hello;
    door::Finish finish;
    door::Verdicts verdicts;
    door::Cards cards;
    door::Records records;
    const std::string helloBody = door::encode(door::Hello{});
    // The request's byte follows the type and the version.
    EXPECT_FALSE(door::decode(withByte(helloBody, 5, 6), hello));
    // Zero is no request either, so the byte at 5 (one for the type, four for the version) is
    // tried from below its range as well as from above.
    EXPECT_FALSE(door::decode(withByte(helloBody, 5, 0), hello));
    // The flag comes straight after the type byte. It may be 0 or 1, and 2 is not read as true.
    EXPECT_FALSE(door::decode(withByte(door::encode(door::Finish{true}), 1, 2), finish));
    // The first verdict's kind is at 6: one byte of type, one of the cancelled flag and four of
    // the count come before it.
    EXPECT_FALSE(door::decode(
        withByte(door::encode(door::Verdicts{false, {{CardVerdict::Kind::stored, ""}}}), 6, 9),
        verdicts));
    // Counts that the body cannot hold: no reader reserves for them.
    const std::string progress(8 * 4 + 1, '\0');
    // The 33 zero bytes fill the place of the progress, so the forged count is what the decoder
    // reads next.
    EXPECT_FALSE(
        door::decode(std::string(1, char(Type::cards)) + progress + u32(0xFFFFFFFF), cards));
    // The zero byte is the cancelled flag; the count behind it claims 1,073,741,824 verdicts with
    // no byte left for one.
    EXPECT_FALSE(
        door::decode(std::string(1, char(Type::verdicts)) + '\0' + u32(0x40000000), verdicts));
    EXPECT_FALSE(door::decode(std::string(1, char(Type::records)) + u32(0xFFFFFFF0), records));
    // A card whose field count is forged inside an honest batch.
    EXPECT_FALSE(door::decode(std::string(1, char(Type::cards)) + progress + u32(1) +
                                  u32(0x10000000) + std::string(12, '\0'),
                              cards));
    // A text longer than what is left.
    door::Show show;
    // The length claims 100 bytes and 5 follow.
    EXPECT_FALSE(door::decode(std::string(1, char(Type::show)) + u32(100) + "short", show));

    // A caller of another version is read no further than its version, to be told so.
    const std::string later = std::string(1, char(Type::hello)) + u32(door::protocolVersion + 1) +
                              "anything that version sends";
    // This has to succeed although the bytes after the version are no Hello: the receiver needs
    // the version in order to name it in its refusal, and a plain failure would look like garbage.
    ASSERT_TRUE(door::decode(later, hello));
    EXPECT_EQ(hello.version, door::protocolVersion + 1);
}

TEST(DoorProtocol, FramesAreTakenOneByOneAndAnOversizedOneIsRefused) {
    // The third frame is 4 length bytes and 5 of text. Its first 6 bytes are the length and "th",
    // so "ree" is still to come.
    std::string received = door::frame("one") + door::frame("") + door::frame("three").substr(0, 6);
    std::string body;
    ASSERT_EQ(door::takeFrame(received, body), door::FrameState::complete);
    EXPECT_EQ(body, "one");
    // An empty frame is complete too. The state tells it from a frame still on its way, not the
    // empty body.
    ASSERT_EQ(door::takeFrame(received, body), door::FrameState::complete);
    EXPECT_EQ(body, "");
    // The bytes of an unfinished frame must stay in the buffer, or the three appended next would
    // be read as the start of a new length.
    EXPECT_EQ(door::takeFrame(received, body), door::FrameState::incomplete);
    received += "ree";
    ASSERT_EQ(door::takeFrame(received, body), door::FrameState::complete);
    EXPECT_EQ(body, "three");
    EXPECT_TRUE(received.empty());

    // The length alone decides: no body has to arrive, or be stored, before the frame is refused.
    std::string huge = u32(door::maxFrameBytes + 1);
    EXPECT_EQ(door::takeFrame(huge, body), door::FrameState::oversized);
    // The limit itself is allowed, so this frame merely waits for its body.
    std::string largest = u32(door::maxFrameBytes);
    EXPECT_EQ(door::takeFrame(largest, body), door::FrameState::incomplete);
}

}  // namespace
