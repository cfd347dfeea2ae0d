/*
 * Judges by grammar and byte value whether a text from a server may be used. The short values are
 * scanned character by character and not repaired: the answer is yes or no, and for memberPath the
 * path or an empty one. The checks for whole texts build on each other: holdsUnreadableBytes looks
 * at the raw bytes, holdsUnreadableXml adds character references, and its form for a spool cuts
 * the device's content into pieces for that one.
 */
#include "sync/server_values.h"

#include <QIODevice>

#include <algorithm>
#include <string_view>

#include "contacts/utf8_text.h"
#include "sync/dav_xml.h"

namespace cardsync {

namespace {

constexpr qsizetype maxSyncToken = 4096;

bool isUriCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~:/?#[]@!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool isControl(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

int portOf(const QUrl& url) {
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443
                                                                                           : 80);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
        // Setting bit 0x20 turns a capital into its small letter: 'B' becomes 'b', which gives 11.
        return (c | 0x20) - 'a' + 10;
    }
    return -1;
}

// "&#1;", "&#x1F;": a character reference to a control character, which XML 1.0 forbids.
bool refersToControl(QByteArrayView text, qsizetype at) {
    qsizetype k = at + 2;
    int base = 10;
    if (k < text.size() && (text[k] == 'x' || text[k] == 'X')) {
        base = 16;
        ++k;
    }
    long value = 0;
    const qsizetype first = k;
    for (; k < text.size() && k - first < 8; ++k) {
        const int digit = digitValue(text[k]);
        if (digit < 0 || digit >= base) {
            break;
        }
        value = value * base + digit;
    }
    // "&#x1F;" gives 1 * 16 + 15 = 31 and is a control character; "&#10;" is LF and passes. The
    // value is compared before the cast, which would otherwise cut 0x101 down to 0x01.
    return k > first && k < text.size() && text[k] == ';' && value < 0x20 &&
           isControl(static_cast<unsigned char>(value));
}

}  // namespace

bool isEntityTag(QByteArrayView etag) {
    if (etag.startsWith("W/")) {
        etag = etag.sliced(2);
    }
    // The length is tested because a single quote mark would be both front and back.
    if (etag.size() < 2 || etag.front() != '"' || etag.back() != '"') {
        return false;
    }
    for (const char c : etag.sliced(1, etag.size() - 2)) {
        const auto byte = static_cast<unsigned char>(c);
        // Rules out the space and the control characters too. Taken as signed, bytes from 0x80 up
        // would fall below 0x21 and be refused.
        if (byte < 0x21 || byte == '"' || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

bool isSyncToken(QByteArrayView token) {
    if (token.isEmpty() || token.size() > maxSyncToken) {
        return false;
    }
    for (qsizetype k = 0; k < token.size(); ++k) {
        if (token[k] == '%') {
            // A "%" needs two hex digits after it, so "ab%4" fails at its end. The step of 2 and
            // the loop's own then pass the whole triple.
            if (k + 2 >= token.size() || digitValue(token[k + 1]) < 0 ||
                digitValue(token[k + 2]) < 0) {
                return false;
            }
            k += 2;
        } else if (!isUriCharacter(token[k])) {
            return false;
        }
    }
    return true;
}

bool isSafeHeaderValue(QByteArrayView value) {
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

QString memberPath(const QUrl& book, const QUrl& url) {
    if (!url.isValid() || !sameOrigin(book, url)) {
        return {};
    }
    // With the closing slash "/book" does not take "/bookmarks" for something inside it.
    QString bookPath = canonicalPath(book);
    if (!bookPath.endsWith(QLatin1Char('/'))) {
        bookPath += QLatin1Char('/');
    }
    const QString path = canonicalPath(url);
    const QString name = path.mid(bookPath.size());
    if (!path.startsWith(bookPath) || name.isEmpty() || name.contains(QLatin1Char('/'))) {
        return {};
    }
    const QByteArray decoded = QByteArray::fromPercentEncoding(name.toLatin1());
    // Judged as decoded, since a name such as "a%2Fb" shows its slash only then.
    if (decoded == "." || decoded == ".." || decoded.contains('/') || decoded.contains('\0')) {
        return {};
    }
    return path;
}

bool holdsUnreadableBytes(QByteArrayView text) {
    return !contacts::countCharacters(std::string_view(text.data(), text.size())) ||
           std::any_of(text.begin(), text.end(),
                       [](char c) { return isControl(static_cast<unsigned char>(c)); });
}

bool holdsUnreadableXml(QByteArrayView text) {
    if (holdsUnreadableBytes(text)) {
        return true;
    }
    for (qsizetype k = 0; k + 1 < text.size(); ++k) {
        if (text[k] == '&' && text[k + 1] == '#' && refersToControl(text, k)) {
            return true;
        }
    }
    return false;
}

// Whether a spooled answer holds text no card may, read a piece at a time: a piece ends before a
// UTF-8 sequence or a character reference that may run on into the next.
bool holdsUnreadableXml(QIODevice& spool) {
    // The spool is read from its start wherever it stood, and its position is left moved.
    spool.seek(0);
    QByteArray pending;
    while (!spool.atEnd()) {
        pending += spool.read(1 << 20);
        qsizetype cut = pending.size();
        // A lead byte (0xC0 and up) among the last three may begin a sequence that is not complete
        // yet, so the piece ends before it: a piece ending in E4 BD keeps both bytes for the next
        // round. A four-byte sequence that lacks a byte has its lead within these three.
        for (qsizetype k = 1; k <= 3 && k <= pending.size(); ++k) {
            const auto c = static_cast<unsigned char>(pending[pending.size() - k]);
            if (c >= 0xC0) {
                cut = pending.size() - k;
                break;
            }
            if (c < 0x80) {
                break;
            }
        }
        // The longest reference refersToControl reads is "&#x", eight digits and ";", 12 bytes in
        // all, so an "&" further back than 15 bytes is already whole.
        if (const qsizetype amp = pending.lastIndexOf('&'); amp >= 0 && pending.size() - amp < 16) {
            cut = std::min(cut, amp);
        }
        if (holdsUnreadableXml(QByteArrayView(pending).first(cut))) {
            return true;
        }
        pending.remove(0, cut);
    }
    // What was held back is judged now that nothing can follow: a sequence still incomplete here
    // is not UTF-8.
    return holdsUnreadableXml(pending);
}

}  // namespace cardsync
