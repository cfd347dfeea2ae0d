/*
 * Turns each message between the command and the program into a body of bytes and back, and works
 * out the socket path that belongs to a contact file. An encode writes its fields in a fixed order
 * behind the message type, and the matching decode reads them in that same order, since nothing in
 * a body names a field. The decoders mostly read straight through and let the reader's closing
 * check give the result, so a message may be half filled when decode returns false and must not be
 * used then. A layout change therefore touches both functions of a pair, and protocolVersion too.
 */
#include "door/door_protocol.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "door/door_folder.h"
#include "door/frame_coding.h"

namespace exchange::door {

namespace {

// A body of the message type given.
BodyWriter writerOf(Type type) {
    return BodyWriter(static_cast<std::uint8_t>(type));
}

// The counterpart of writerOf: the expected type goes to the reader, so that a body of another
// type fails in the decoder's final check instead of being read as this one.
BodyReader readerOf(std::string_view body, Type type) {
    return BodyReader(body, static_cast<std::uint8_t>(type));
}

// Part of Hello, between the request and the boxes flag. The four flags carry no names, so
// swapping two here without doing so in readRules would still decode, with the rules exchanged.
void writeRules(BodyWriter& out, const StoreRules& rules) {
    out.flag(rules.dryRun);
    out.flag(rules.refusalsEndIt);
    out.flag(rules.keepDuplicateNames);
    out.flag(rules.skipSameNames);
    out.text(rules.region);
}

void readRules(BodyReader& in, StoreRules& rules) {
    rules.dryRun = in.flag();
    rules.refusalsEndIt = in.flag();
    rules.keepDuplicateNames = in.flag();
    rules.skipSameNames = in.flag();
    rules.region = in.text();
}

void writeProgress(BodyWriter& out, const ImportProgress& progress) {
    out.i64(progress.cards);
    out.u64(progress.bytesRead);
    out.u64(progress.totalBytes);
    out.real(progress.seconds);
    out.flag(progress.done);
}

// Must follow writeProgress field by field; it reports nothing itself, as a failed read shows up
// in the caller's done().
void readProgress(BodyReader& in, ImportProgress& progress) {
    progress.cards = in.i64();
    progress.bytesRead = in.u64();
    progress.totalBytes = in.u64();
    progress.seconds = in.real();
    progress.done = in.flag();
}

// A count, then the texts, so the reader knows where the list ends and the next field begins. An
// empty list is just a count of zero.
void writeTexts(BodyWriter& out, const std::vector<std::string>& texts) {
    out.u32(static_cast<std::uint32_t>(texts.size()));
    for (const std::string& text : texts) {
        out.text(text);
    }
}

void readTexts(BodyReader& in, std::vector<std::string>& texts) {
    // Four is the least one text takes, an empty one being only its length. The larger figures
    // given to count() further down are sums of such minimums.
    const std::uint32_t count = in.count(4);
    texts.clear();
    texts.reserve(count);
    // Stops at the first failed read, so a body cut short does not go on adding entries up to the
    // announced count.
    for (std::uint32_t k = 0; k < count && in.ok(); ++k) {
        texts.push_back(in.text());
    }
}

// Messages with one text, or none.
std::string encodeText(Type type, std::string_view text) {
    BodyWriter out = writerOf(type);
    out.text(text);
    return out.take();
}

bool decodeText(std::string_view body, Type type, std::string& text) {
    BodyReader in = readerOf(body, type);
    text = in.text();
    return in.done();
}

std::string encodeEmpty(Type type) {
    return writerOf(type).take();
}

// Such a message has nothing but its type, so any byte after it makes this false.
bool decodeEmpty(std::string_view body, Type type) {
    return readerOf(body, type).done();
}

}  // namespace

std::string encode(const Hello& message) {
    BodyWriter out = writerOf(Type::hello);
    out.u32(message.version);
    out.u8(static_cast<std::uint8_t>(message.request));
    writeRules(out, message.rules);
    out.flag(message.boxes);
    out.text(message.startupId);
    out.text(message.activationToken);
    return out.take();
}

// The version comes first and has to stay first in every future layout, because it is what tells
// the reader whether the rest can be understood.
bool decode(std::string_view body, Hello& message) {
    BodyReader in = readerOf(body, Type::hello);
    message.version = in.u32();
    // A caller of another version may lay out the rest otherwise: only the version is read.
    if (in.ok() && message.version != protocolVersion) {
        // True here means only that the version was read: the request, rules and texts keep what
        // the caller had in them, and the bytes left over are not checked. The caller has to
        // compare the version before using anything else.
        return true;
    }
    const std::uint8_t request = in.u8();
    // Relies on import and find being the lowest and highest requests with no gaps between: 1 to 5
    // pass, 0 and 6 fail. A request added after find needs this bound moved.
    in.check(request >= static_cast<std::uint8_t>(Request::import) &&
             request <= static_cast<std::uint8_t>(Request::find));
    message.request = static_cast<Request>(request);
    readRules(in, message.rules);
    message.boxes = in.flag();
    message.startupId = in.text();
    message.activationToken = in.text();
    return in.done();
}

std::string encode(const Ready&) {
    return encodeEmpty(Type::ready);
}
bool decode(std::string_view body, Ready&) {
    return decodeEmpty(body, Type::ready);
}

std::string encode(const Refused& message) {
    return encodeText(Type::refused, message.reason);
}
bool decode(std::string_view body, Refused& message) {
    return decodeText(body, Type::refused, message.reason);
}

// Shares encodeCards, so a batch has one layout whether it sits in a Cards message or is held
// elsewhere.
std::string encode(const Cards& message) {
    return encodeCards(message.progress, message.cards);
}

std::string encodeCards(const ImportProgress& progress, const std::vector<CardToStore>& cards) {
    BodyWriter out = writerOf(Type::cards);
    writeProgress(out, progress);
    out.u32(static_cast<std::uint32_t>(cards.size()));
    for (const CardToStore& card : cards) {
        // The number of fields travels with each card; seven is not enforced here or in decode, so
        // whoever takes the cards has to check it.
        writeTexts(out, card.fields);
        out.text(card.card.vcard);
        out.text(card.card.derived);
        out.text(card.problem);
    }
    return out.take();
}

bool decode(std::string_view body, Cards& message) {
    BodyReader in = readerOf(body, Type::cards);
    readProgress(in, message.progress);
    // The least a card takes: 4 bytes for the count of its fields and 4 for each of three empty
    // texts, 16 in all. A field added to the card changes this figure.
    const std::uint32_t count = in.count(16);
    message.cards.clear();
    message.cards.reserve(count);
    for (std::uint32_t k = 0; k < count && in.ok(); ++k) {
        CardToStore card;
        readTexts(in, card.fields);
        card.card.vcard = in.text();
        card.card.derived = in.text();
        card.problem = in.text();
        message.cards.push_back(std::move(card));
    }
    return in.done();
}

std::string encode(const Verdicts& message) {
    BodyWriter out = writerOf(Type::verdicts);
    out.flag(message.cancelled);
    out.u32(static_cast<std::uint32_t>(message.verdicts.size()));
    for (const CardVerdict& verdict : message.verdicts) {
        out.u8(static_cast<std::uint8_t>(verdict.kind));
        out.text(verdict.reason);
    }
    return out.take();
}

bool decode(std::string_view body, Verdicts& message) {
    BodyReader in = readerOf(body, Type::verdicts);
    message.cancelled = in.flag();
    // At least one byte for the kind and four for an empty reason.
    const std::uint32_t count = in.count(5);
    message.verdicts.clear();
    message.verdicts.reserve(count);
    for (std::uint32_t k = 0; k < count && in.ok(); ++k) {
        const std::uint8_t kind = in.u8();
        // namesake is the last kind, with value 8, so 9 is refused. A kind added behind it must
        // become the new bound, or its verdicts would fail to decode.
        in.check(kind <= static_cast<std::uint8_t>(CardVerdict::Kind::namesake));
        message.verdicts.push_back({static_cast<CardVerdict::Kind>(kind), in.text()});
    }
    return in.done();
}

std::string encode(const Ask& message) {
    return encodeText(Type::ask, message.question);
}
bool decode(std::string_view body, Ask& message) {
    return decodeText(body, Type::ask, message.question);
}

std::string encode(const Answer& message) {
    BodyWriter out = writerOf(Type::answer);
    out.flag(message.yes);
    return out.take();
}

bool decode(std::string_view body, Answer& message) {
    BodyReader in = readerOf(body, Type::answer);
    message.yes = in.flag();
    return in.done();
}

std::string encode(const Finish& message) {
    BodyWriter out = writerOf(Type::finish);
    out.flag(message.commit);
    return out.take();
}

bool decode(std::string_view body, Finish& message) {
    BodyReader in = readerOf(body, Type::finish);
    message.commit = in.flag();
    return in.done();
}

std::string encode(const Finished& message) {
    BodyWriter out = writerOf(Type::finished);
    // The order on the wire is not that of ImportFinish's members: the three numbers go together,
    // ahead of the two texts. decode follows this order.
    out.flag(message.outcome.ok);
    out.i64(message.outcome.imported);
    out.i64(message.outcome.completed);
    out.i64(message.outcome.duplicateGroups);
    out.text(message.outcome.failure);
    out.text(message.outcome.diskWarning);
    return out.take();
}

bool decode(std::string_view body, Finished& message) {
    BodyReader in = readerOf(body, Type::finished);
    message.outcome.ok = in.flag();
    message.outcome.imported = in.i64();
    message.outcome.completed = in.i64();
    message.outcome.duplicateGroups = in.i64();
    message.outcome.failure = in.text();
    message.outcome.diskWarning = in.text();
    return in.done();
}

std::string encode(const Show& message) {
    return encodeText(Type::show, message.message);
}
bool decode(std::string_view body, Show& message) {
    return decodeText(body, Type::show, message.message);
}

std::string encode(const Shown&) {
    return encodeEmpty(Type::shown);
}
bool decode(std::string_view body, Shown&) {
    return decodeEmpty(body, Type::shown);
}

std::string encode(const SyncRun& message) {
    BodyWriter out = writerOf(Type::syncRun);
    // The count separates the arguments from the password, which is one more text right behind
    // them.
    out.u32(static_cast<std::uint32_t>(message.arguments.size()));
    for (const std::string& argument : message.arguments) {
        out.text(argument);
    }
    out.text(message.password);
    return out.take();
}

bool decode(std::string_view body, SyncRun& message) {
    BodyReader in = readerOf(body, Type::syncRun);
    const std::uint32_t count = in.count(4);
    message.arguments.clear();
    for (std::uint32_t k = 0; k < count && in.ok(); ++k) {
        message.arguments.push_back(in.text());
    }
    message.password = in.text();
    return in.done();
}

std::string encode(const SyncDone& message) {
    BodyWriter out = writerOf(Type::syncDone);
    out.u32(static_cast<std::uint32_t>(message.outcome.exitCode));
    out.text(message.outcome.message);
    return out.take();
}

bool decode(std::string_view body, SyncDone& message) {
    BodyReader in = readerOf(body, Type::syncDone);
    const std::uint32_t code = in.u32();
    // The code is compared while still unsigned, before the cast to int, so a negative exit code,
    // sent as a very large number, cannot come back as a negative one.
    in.check(code <= exitCannotRun);
    message.outcome.exitCode = static_cast<int>(code);
    message.outcome.message = in.text();
    return in.done();
}

std::string encode(const FindRun& message) {
    BodyWriter out = writerOf(Type::findRun);
    out.text(message.text);
    out.u32(message.limit);
    return out.take();
}

bool decode(std::string_view body, FindRun& message) {
    BodyReader in = readerOf(body, Type::findRun);
    message.text = in.text();
    message.limit = in.u32();
    return in.done();
}

std::string encode(const FindDone& message) {
    BodyWriter out = writerOf(Type::findDone);
    // Same layout as SyncDone; only the type in front tells the two apart.
    out.u32(static_cast<std::uint32_t>(message.outcome.exitCode));
    out.text(message.outcome.message);
    return out.take();
}

bool decode(std::string_view body, FindDone& message) {
    BodyReader in = readerOf(body, Type::findDone);
    const std::uint32_t code = in.u32();
    in.check(code <= exitCannotRun);
    message.outcome.exitCode = static_cast<int>(code);
    message.outcome.message = in.text();
    return in.done();
}

std::string encode(const NextRecords&) {
    return encodeEmpty(Type::nextRecords);
}
bool decode(std::string_view body, NextRecords&) {
    return decodeEmpty(body, Type::nextRecords);
}

std::string encode(const Records& message) {
    BodyWriter out = writerOf(Type::records);
    out.u32(static_cast<std::uint32_t>(message.records.size()));
    for (const Record& record : message.records) {
        writeTexts(out, record.texts);
        out.text(record.vcard);
        out.text(record.derived);
    }
    // These three are written with every batch, also where they mean nothing yet, so that the
    // layout does not depend on end.
    out.flag(message.end);
    out.u32(message.fieldCount);
    out.text(message.failure);
    return out.take();
}

bool decode(std::string_view body, Records& message) {
    BodyReader in = readerOf(body, Type::records);
    // 4 bytes for the count of texts and 4 for each of the two empty texts after it, 12 in all.
    const std::uint32_t count = in.count(12);
    message.records.clear();
    message.records.reserve(count);
    for (std::uint32_t k = 0; k < count && in.ok(); ++k) {
        Record record;
        readTexts(in, record.texts);
        record.vcard = in.text();
        record.derived = in.text();
        message.records.push_back(std::move(record));
    }
    message.end = in.flag();
    message.fieldCount = in.u32();
    message.failure = in.text();
    return in.done();
}

namespace {

// FNV-1a: stable across builds and runs, so that the program and the command agree.
std::string nameOf(const std::string& canonicalPath) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : canonicalPath) {
        // The cast matters for paths outside ASCII: where char is signed, a byte such as 0xE5
        // would otherwise be sign-extended and flip the upper bits of the hash as well. The
        // multiplication below wraps at 64 bits, as unsigned arithmetic does.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001b3ULL;
    }
    // Sixteen hex digits, padded with zeros, and the terminating zero. The name is thus always 9 +
    // 16 + 7 = 32 bytes, however long the contact file's path is.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("lingkabu-") + hex + ".socket";
}

// The file's path with every link and "..", resolved, so that each way of naming one file finds
// one door; a missing file is named by its resolved folder.
std::string canonicalOf(const std::string& contactFile) {
    std::error_code error;
    // Made absolute first, since the command and the program may run in different working
    // directories and a relative path would give them different names.
    const std::filesystem::path path = std::filesystem::absolute(contactFile, error);
    if (error) {
        return contactFile;
    }
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    // When links cannot be resolved, the path is only tidied as text: "." and ".." are folded,
    // links stay as they are.
    return error ? path.lexically_normal().string() : resolved.string();
}

}  // namespace

std::string doorPath(const std::string& contactFile, std::string& failure) {
    const std::string folder = doorFolder(failure);
    // doorFolder has put the reason in failure already.
    if (folder.empty()) {
        return {};
    }
    std::string path = folder + "/" + nameOf(canonicalOf(contactFile));
    // What a local socket's address can hold, with its terminating zero.
    constexpr std::size_t addressBytes = sizeof(sockaddr_un::sun_path);
    // Equality is too long as well, the zero needing a byte. With Linux's 108 bytes a path of 107
    // fits, which leaves 74 for the folder beside the slash and the 32-byte name.
    if (path.size() >= addressBytes) {
        failure = "文件夹“" + folder + "”的路径太长，放不下本地套接字。";
        return {};
    }
    return path;
}

// Asks the kernel, not the peer, who is at the other end. A failed call or an answer of another
// size counts as a stranger; the size test matters because credentials starts zeroed, and user id
// 0 is root.
bool peerIsSameUser(int socketDescriptor) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           size == sizeof credentials && credentials.uid == ::geteuid();
}

}  // namespace exchange::door
