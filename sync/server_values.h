// The values a server sends that the client may send back in a request line, a header or a
// request body, checked for their grammar before they are used or kept: a value that fails is
// treated as absent.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>

class QIODevice;

namespace cardsync {

// RFC 7232 entity-tag: [W/] DQUOTE *etagc DQUOTE, etagc being %x21 / %x23-7E / %x80-FF.
bool isEntityTag(QByteArrayView etag);

// A sync token made of URI characters alone (RFC 3986 unreserved, reserved and "%" HEXDIG
// HEXDIG), at most 4 KiB. A scheme is not asked for: servers in use send opaque tokens.
bool isSyncToken(QByteArrayView token);

// What may stand in a header line as it is: no CR, LF or NUL.
bool isSafeHeaderValue(QByteArrayView value);

// The card's canonical path (as canonicalPath writes it) when url, resolved already, names a
// direct member of the address book book: the same origin (scheme, host, port), the book's path,
// then one segment that, percent-decoded once, is neither "." nor "..", holds no "/" or NUL, and
// is not followed by a "/". Empty otherwise.
QString memberPath(const QUrl& book, const QUrl& url);

// Whether a card's text holds what no card may: NUL or another C0 control character (TAB, LF and
// CR aside), or bytes that are not UTF-8.
bool holdsUnreadableBytes(QByteArrayView text);
// The same for an XML answer, where such a control character may come as a reference too.
bool holdsUnreadableXml(QByteArrayView text);
// The same over a spooled answer, read from its start a piece at a time.
bool holdsUnreadableXml(QIODevice& spool);

}  // namespace cardsync
