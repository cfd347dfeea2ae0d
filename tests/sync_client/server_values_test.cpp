// The grammar a server's values must keep before the client sends them back, and the HTTP layer
// that sends no header line a value could split.
#include <gtest/gtest.h>

#include "sync/carddav_client.h"
#include "sync/dav_xml.h"
#include "sync/http_exchange.h"
#include "sync/server_values.h"

namespace {

// Pairs raw bytes with the verdict expected of them. The value is a QByteArray because a plain
// literal ends at its first NUL: the row with a NUL inside the quotes has to give its length, 4.
struct GrammarCase {
    QByteArray value;
    bool valid;
};

// Makes a failing value readable in the test output: CR LF prints as %0D%0A and stays on one line.
// Since % itself is left alone, a real CR and the literal text %0D print alike.
std::string shown(const QByteArray& value) {
    return value.toPercentEncoding(" \"/%:").toStdString();
}

// The weak prefix is case-sensitive, so W/"1" passes and w/"1" fails. Bytes from 0x80 up may stand
// between the quotes; a space, DEL, NUL or another quote may not. The line break is tried both
// inside and after the closing quote, so a check that stops at that quote would fail here.
TEST(ServerValues, EntityTags) {
    const GrammarCase cases[] = {
        {"\"abc\"", true},
        {"W/\"1\"", true},
        {"\"\"", true},
        {"\"a!#~\x80\xff\"", true},
        {"", false},
        {"abc", false},
        {"W/abc", false},
        {"w/\"1\"", false},
        {"\"a", false},
        {"\"", false},
        {"\"a\"b\"", false},
        {"\"a b\"", false},
        {"\"a\x7f\"", false},
        {"\"x\"\r\nX-Injected: yes", false},
        {"\"x\r\nX-Injected: yes\"", false},
        {QByteArray("\"a\0\"", 4), false},
    };
    for (const GrammarCase& c : cases) {
        EXPECT_EQ(cardsync::isEntityTag(c.value), c.valid) << shown(c.value);
    }
}

// The length limit is inclusive: 4096 bytes pass, 4097 fail. A percent sign needs two hex digits
// after it, so %41%7e passes while %zz and the cut-off tok%4 do not. No scheme is needed, as t1
// shows.
TEST(ServerValues, SyncTokens) {
    const GrammarCase cases[] = {
        {"http://radicale.org/ns/sync/3f2a", true},
        {"data:,1", true},
        {"urn:x:%41%7e", true},
        {"t1", true},
        {QByteArray(4096, 'a'), true},
        {"", false},
        {QByteArray(4097, 'a'), false},
        {"a b", false},
        {"a\"b", false},
        {"<t>", false},
        {"x\r\ny", false},
        {"%zz", false},
        {"tok%4", false},
        {"令牌", false},
    };
    for (const GrammarCase& c : cases) {
        EXPECT_EQ(cardsync::isSyncToken(c.value), c.valid) << shown(c.value);
    }
}

// An href is judged after resolving. A %2e%2e segment counts as a step up and is refused, but
// %252e%252e decodes once to the plain text %2e%2e and remains an ordinary name.
TEST(ServerValues, CardsDirectlyInTheBook) {
    // The final slash matters: by URL rules a.vcf would otherwise resolve to /dav/a.vcf, outside
    // the book.
    const QUrl book(QStringLiteral("http://h:8/dav/book/"));
    const struct {
        const char* href;
        // Expected in normalized encoding: %7e comes back as ~, while %E5%BC%A0 stays encoded.
        const char* path;  // empty: not a member
    } cases[] = {
        {"/dav/book/a.vcf", "/dav/book/a.vcf"},
        {"a.vcf", "/dav/book/a.vcf"},
        {"HTTP://H:8/dav/book/a.vcf", "/dav/book/a.vcf"},
        {"/dav/book/%E5%BC%A0%7e.vcf", "/dav/book/%E5%BC%A0~.vcf"},
        {"/dav/book/%252e%252e", "/dav/book/%252e%252e"},
        {"/dav/book/...vcf", "/dav/book/...vcf"},
        {"/dav/book/../other/up.vcf", ""},
        {"../../top.vcf", ""},
        {"/dav/book/%2e%2e/enc.vcf", ""},
        {"/dav/book/%2e%2e", ""},
        {"/dav/book/.", ""},
        {"/dav/book/sub/deeper.vcf", ""},
        {"/dav/book/sub/", ""},
        {"/dav/book/", ""},
        {"/dav/bookx/a.vcf", ""},
        {"/dav/book/a%2Fb.vcf", ""},
        {"/dav/book/a%00.vcf", ""},
        {"http://other:8/dav/book/a.vcf", ""},
        {"http://h:9/dav/book/a.vcf", ""},
        {"https://h:8/dav/book/a.vcf", ""},
    };
    for (const auto& c : cases) {
        const QUrl url = cardsync::resolveHref(book, QString::fromLatin1(c.href));
        EXPECT_EQ(cardsync::memberPath(book, url), QString::fromLatin1(c.path)) << c.href;
    }
    // A default port is the same origin as none.
    EXPECT_EQ(cardsync::memberPath(QUrl(QStringLiteral("https://h/b/")),
                                   QUrl(QStringLiteral("https://h:443/b/c.vcf"))),
              QStringLiteral("/b/c.vcf"));
}

TEST(ServerValues, TextNoCardMayHold) {
    const struct {
        // The letter z after \x01 or \x1f ends the hex escape; a b there would be read as another
        // hex digit.
        QByteArray text;
        // True for control characters other than tab, CR and LF, and for broken UTF-8: a cut-off
        // sequence, an overlong slash, an encoded surrogate.
        bool bytes;  // holdsUnreadableBytes
        // Also true for character references to such controls: &#1; is harmless as bytes but
        // becomes a control once parsed. Malformed references such as &#; do not count.
        bool xml;    // holdsUnreadableXml
    } cases[] = {
        {"FN:张三\r\nNOTE:a\tb\n", false, false},
        {"&#13;&#10;&#x9;&#65;&#;&#x;& #1;", false, false},
        {QByteArray("a\0b", 3), true, true},
        {"a\x01z", true, true},
        {"a\x1fz", true, true},
        {"a&#1;b", false, true},
        {"a&#x1F;b", false, true},
        {"a&#0;b", false, true},
        {"a\xffz", true, true},
        {"a\xe4\xb9", true, true},
        {"\xc0\xaf", true, true},
        {"\xed\xa0\x80", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cardsync::holdsUnreadableBytes(c.text), c.bytes) << shown(c.text);
        EXPECT_EQ(cardsync::holdsUnreadableXml(c.text), c.xml) << shown(c.text);
    }
}

// Nothing listens on the port: a request that went out would be a network failure.
cardsync::ServerSettings nowhere() {
    cardsync::ServerSettings settings;
    settings.url = QUrl(QStringLiteral("http://127.0.0.1:9/dav/book/"));
    settings.maxAttempts = 1;
    return settings;
}

TEST(ServerValues, AHeaderValueThatWouldSplitItsLineIsNeverSent) {
    for (const QByteArray& value : {QByteArray("\"x\"\r\nX-Injected: yes"), QByteArray("a\nb"),
                                    QByteArray("a\rb"), QByteArray("a\0b", 3)}) {
        // A line break splits a header just as well from the name, so each value is tried in both
        // places.
        for (const bool inName : {false, true}) {
            cardsync::HttpSession session(nowhere());
            cardsync::HttpRequest request{"GET", nowhere().url, {}, {}, nullptr};
            request.headers.push_back(inName ? std::pair{value, QByteArray("1")}
                                             : std::pair{QByteArray("If-Match"), value});
            cardsync::HttpResponse response;
            const cardsync::Failure failure = session.send(request, response);
            // The kind tells a refusal from a failed connection, and the zero count confirms that
            // nothing went out.
            EXPECT_EQ(failure.kind, cardsync::FailureKind::refused) << shown(value);
            EXPECT_EQ(session.requestCount(), 0) << shown(value);
        }
    }
}

// The same bytes give precondition here but refused from the session, so the tag has to be caught
// before the HTTP layer. The tag without quotes holds no line break, so only the entity tag
// grammar can stop it.
TEST(ServerValues, AWriteOverAnEtagThatIsNoEntityTagIsNeverSent) {
    cardsync::CardDavClient client(nowhere());
    QByteArray newEtag;
    const QByteArray bad = "\"x\"\r\nX-Injected: yes";
    EXPECT_EQ(client.putCard(QStringLiteral("/dav/book/a.vcf"), "BEGIN:VCARD", bad, newEtag).kind,
              cardsync::FailureKind::precondition);
    EXPECT_EQ(client.deleteCard(QStringLiteral("/dav/book/a.vcf"), "unquoted").kind,
              cardsync::FailureKind::precondition);
    // One client serves both calls, so this zero covers the put and the delete.
    EXPECT_EQ(client.requestCount(), 0);
}

}  // namespace
