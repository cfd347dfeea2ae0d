/*
 * Builds the XML bodies of DAV requests and turns multistatus answers into DavResponse values,
 * with the path normalisation that makes hrefs comparable. Reading goes down one element at a
 * time: readMultistatus hands a response to readResponse, which passes propstats to readPropstat
 * and their properties to readProp. The helpers share a single stream reader, so each must leave
 * it at the end of the element it was called on, or its caller loses its place in the tree. The
 * body builders share start(), which declares the namespaces before the root element is written.
 */
#include "sync/dav_xml.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace cardsync {

namespace {

// Compares the namespace URI and local name, never the prefix, so "d:href" and "D:href" match
// alike when both prefixes are bound to DAV:.
bool is(const QXmlStreamReader& r, const char* ns, const char* name) {
    return r.namespaceUri() == QLatin1String(ns) && r.name() == QLatin1String(name);
}

// "HTTP/1.1 404 Not Found" → 404; 0 when unreadable.
int statusCode(const QString& line) {
    // Empty parts are dropped so that doubled spaces do not shift the code out of second place. A
    // second word that is no number gives 0 from toInt().
    const QStringList parts = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return parts.size() >= 2 ? parts.at(1).toInt() : 0;
}

// Consumes the element through its end tag. Child elements are skipped, not treated as an error,
// so unexpected markup inside a value does not fail the document.
QString text(QXmlStreamReader& r) {
    return r.readElementText(QXmlStreamReader::SkipChildElements);
}

// The DAV:href children of the current element, resolved.
std::vector<QUrl> readHrefs(QXmlStreamReader& r, const QUrl& base) {
    std::vector<QUrl> hrefs;
    while (r.readNextStartElement()) {
        if (is(r, davNs, "href")) {
            hrefs.push_back(resolveHref(base, text(r)));
        } else {
            r.skipCurrentElement();
        }
    }
    return hrefs;
}

void readResourceType(QXmlStreamReader& r, DavResponse& into) {
    while (r.readNextStartElement()) {
        if (is(r, davNs, "collection")) {
            into.collection = true;
        } else if (is(r, cardDavNs, "addressbook")) {
            into.addressBook = true;
        }
        // Runs for matched elements too: is() only looks at the element, which is still open and
        // must be consumed before the next sibling can be read.
        r.skipCurrentElement();
    }
}

// Any DAV:sync-collection below supported-report-set.
void readReportSet(QXmlStreamReader& r, DavResponse& into) {
    // Counts open elements, starting with supported-report-set itself. With supported-report,
    // report and sync-collection nested below it the depth climbs to 4, and the loop ends when the
    // closing tags bring it to 0. atEnd() also turns true on a parse error, so a cut-off document
    // cannot loop forever.
    int depth = 1;
    while (depth > 0 && !r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            ++depth;
            if (is(r, davNs, "sync-collection")) {
                into.offersSyncCollection = true;
            }
        } else if (r.isEndElement()) {
            --depth;
        }
    }
}

// Any CARD:address-data-type of vCard 4.0 below supported-address-data.
void readAddressDataTypes(QXmlStreamReader& r, DavResponse& into) {
    while (r.readNextStartElement()) {
        if (is(r, cardDavNs, "address-data-type") &&
            r.attributes().value("version").trimmed() == QLatin1String("4.0")) {
            into.offersVCard4 = true;
        }
        r.skipCurrentElement();
    }
}

// Returns how many properties the prop element held, known or not; readPropstat needs that number
// for a 404 propstat, where the elements are names without values.
int readProp(QXmlStreamReader& r, const QUrl& base, DavResponse& into) {
    int count = 0;
    while (r.readNextStartElement()) {
        ++count;
        if (is(r, davNs, "getetag")) {
            into.hasEtag = true;
            into.etag = text(r).trimmed().toUtf8();
        } else if (is(r, davNs, "resourcetype")) {
            readResourceType(r, into);
        } else if (is(r, davNs, "displayname")) {
            into.displayName = text(r).trimmed();
        } else if (is(r, davNs, "current-user-principal")) {
            const std::vector<QUrl> hrefs = readHrefs(r, base);
            // A principal element may hold no href, as for an unauthenticated user; the URL then
            // stays invalid, which merge() takes as not given.
            if (!hrefs.empty()) {
                into.principal = hrefs.front();
            }
        } else if (is(r, cardDavNs, "addressbook-home-set")) {
            for (const QUrl& href : readHrefs(r, base)) {
                into.homeSets.push_back(href);
            }
        } else if (is(r, davNs, "sync-token")) {
            into.syncToken = text(r).trimmed().toUtf8();
        } else if (is(r, calendarServerNs, "getctag")) {
            into.ctag = text(r).trimmed().toUtf8();
        } else if (is(r, davNs, "supported-report-set")) {
            readReportSet(r, into);
        } else if (is(r, cardDavNs, "supported-address-data")) {
            readAddressDataTypes(r, into);
        } else if (is(r, cardDavNs, "address-data")) {
            into.hasAddressData = true;
            into.addressData = text(r).toUtf8();
        } else {
            r.skipCurrentElement();
        }
    }
    return count;
}

// Adds one propstat's properties to those already collected. Flags are only ever raised, home sets
// are appended, and other values are replaced only when the new part has them, so a later propstat
// cannot blank an earlier one.
void merge(const DavResponse& from, DavResponse& into) {
    into.collection = into.collection || from.collection;
    into.addressBook = into.addressBook || from.addressBook;
    if (from.hasEtag) {
        into.hasEtag = true;
        into.etag = from.etag;
    }
    if (from.hasAddressData) {
        into.hasAddressData = true;
        into.addressData = from.addressData;
    }
    if (!from.displayName.isEmpty()) {
        into.displayName = from.displayName;
    }
    if (from.principal.isValid()) {
        into.principal = from.principal;
    }
    into.homeSets.insert(into.homeSets.end(), from.homeSets.begin(), from.homeSets.end());
    if (!from.syncToken.isEmpty()) {
        into.syncToken = from.syncToken;
    }
    if (!from.ctag.isEmpty()) {
        into.ctag = from.ctag;
    }
    into.offersSyncCollection = into.offersSyncCollection || from.offersSyncCollection;
    into.offersVCard4 = into.offersVCard4 || from.offersVCard4;
}

// Properties are gathered in a separate part because the status normally follows the prop element:
// whether they count is known only at the end.
void readPropstat(QXmlStreamReader& r, const QUrl& base, DavResponse& into) {
    DavResponse part;
    int props = 0;
    int status = 0;
    while (r.readNextStartElement()) {
        if (is(r, davNs, "prop")) {
            props += readProp(r, base, part);
        } else if (is(r, davNs, "status")) {
            status = statusCode(text(r));
        } else {
            r.skipCurrentElement();
        }
    }
    // With getetag under 200 and sync-token under 404, the ETag is merged and notFoundProps grows
    // by 1. Properties under another status, or with no readable status (0), are dropped.
    if (status >= 200 && status < 300) {
        merge(part, into);
    } else if (status == 404) {
        into.notFoundProps += props;
    }
}

bool readResponse(QXmlStreamReader& r, const QUrl& base, DavResponse& into) {
    while (r.readNextStartElement()) {
        if (is(r, davNs, "href")) {
            into.hrefUrls.push_back(resolveHref(base, text(r)));
            // Pushed together with hrefUrls, so the same index in both vectors means the same
            // href.
            into.hrefs.push_back(canonicalPath(into.hrefUrls.back()));
        } else if (is(r, davNs, "status")) {
            into.status = statusCode(text(r));
        } else if (is(r, davNs, "propstat")) {
            readPropstat(r, base, into);
        } else {
            r.skipCurrentElement();
        }
    }
    // readNextStartElement() returns false both at the closing tag and on a parse error, so the
    // error has to be asked for separately. A response without an href names no resource and is
    // rejected.
    return !r.hasError() && !into.hrefs.empty();
}

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// '%' is not in the set, so a stray one that starts no valid escape comes out as %25.
bool mayStayInPath(char c) {
    return isUnreserved(c) || QByteArrayView("!$&'()*+,;=:@/").contains(c);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Takes an unsigned char so that the shift yields 0 to 15 for bytes above 127 as well: 0xE4
// becomes "%E4".
void appendEscaped(QByteArray& out, unsigned char c) {
    static const char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 15];
}

void writeProp(QXmlStreamWriter& w, DavProp prop) {
    switch (prop) {
        case DavProp::resourceType:
            w.writeEmptyElement(davNs, "resourcetype");
            break;
        case DavProp::displayName:
            w.writeEmptyElement(davNs, "displayname");
            break;
        case DavProp::etag:
            w.writeEmptyElement(davNs, "getetag");
            break;
        case DavProp::currentUserPrincipal:
            w.writeEmptyElement(davNs, "current-user-principal");
            break;
        case DavProp::addressBookHomeSet:
            w.writeEmptyElement(cardDavNs, "addressbook-home-set");
            break;
        case DavProp::supportedReportSet:
            w.writeEmptyElement(davNs, "supported-report-set");
            break;
        case DavProp::syncToken:
            w.writeEmptyElement(davNs, "sync-token");
            break;
        case DavProp::ctag:
            w.writeEmptyElement(calendarServerNs, "getctag");
            break;
        case DavProp::supportedAddressData:
            w.writeEmptyElement(cardDavNs, "supported-address-data");
            break;
    }
}

// Declarations written before any element is open are attached to the next start element, so the
// root carries the prefixes and the elements inside reuse them.
QXmlStreamWriter& start(QXmlStreamWriter& w) {
    w.writeStartDocument();
    w.writeNamespace(davNs, "d");
    w.writeNamespace(cardDavNs, "card");
    w.writeNamespace(calendarServerNs, "cs");
    return w;
}

}  // namespace

QByteArray propfindBody(const std::vector<DavProp>& props) {
    QByteArray body;
    QXmlStreamWriter w(&body);
    start(w).writeStartElement(davNs, "propfind");
    w.writeStartElement(davNs, "prop");
    for (const DavProp prop : props) {
        writeProp(w, prop);
    }
    // Closes the elements still open, prop and propfind, before ending the document.
    w.writeEndDocument();
    return body;
}

QByteArray syncCollectionBody(const QByteArray& token) {
    QByteArray body;
    QXmlStreamWriter w(&body);
    start(w).writeStartElement(davNs, "sync-collection");
    // An empty token still writes the sync-token element, without content, which is how RFC 6578
    // asks for an initial sync.
    w.writeTextElement(davNs, "sync-token", QString::fromUtf8(token));
    w.writeTextElement(davNs, "sync-level", QStringLiteral("1"));
    w.writeStartElement(davNs, "prop");
    w.writeEmptyElement(davNs, "getetag");
    w.writeEndDocument();
    return body;
}

QByteArray multigetBody(const std::vector<QString>& hrefs) {
    QByteArray body;
    QXmlStreamWriter w(&body);
    start(w).writeStartElement(cardDavNs, "addressbook-multiget");
    w.writeStartElement(davNs, "prop");
    w.writeEmptyElement(davNs, "getetag");
    w.writeEmptyElement(cardDavNs, "address-data");
    // Closes prop so that the hrefs become its siblings, directly under addressbook-multiget.
    w.writeEndElement();
    for (const QString& href : hrefs) {
        w.writeTextElement(davNs, "href", href);
    }
    w.writeEndDocument();
    return body;
}

QString canonicalPath(const QUrl& url) {
    const QByteArray in = url.path(QUrl::FullyEncoded).toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c == '%' && i + 2 < in.size() && hexValue(in.at(i + 1)) >= 0 &&
            hexValue(in.at(i + 2)) >= 0) {
            const auto decoded =
                static_cast<unsigned char>(hexValue(in.at(i + 1)) * 16 + hexValue(in.at(i + 2)));
            // Only unreserved characters are decoded: "%7e" becomes "~", while "%2f" becomes "%2F"
            // and stays distinct from a real path separator.
            if (isUnreserved(static_cast<char>(decoded))) {
                out += static_cast<char>(decoded);
            } else {
                appendEscaped(out, decoded);
            }
            // Steps over the two hex digits; the loop's own increment steps over the '%'.
            i += 2;
        } else if (mayStayInPath(c)) {
            out += c;
        } else {
            appendEscaped(out, static_cast<unsigned char>(c));
        }
    }
    return out.isEmpty() ? QStringLiteral("/") : QString::fromLatin1(out);
}

// A relative href takes scheme and host from base, but an absolute one keeps its own, so the
// result may lie on another origin than base.
QUrl resolveHref(const QUrl& base, const QString& href) {
    return base.resolved(QUrl::fromEncoded(href.trimmed().toUtf8(), QUrl::TolerantMode));
}

// Drops at most one slash from each side and compares the rest as text, so both paths should
// already be in canonicalPath's spelling.
bool samePath(const QString& a, const QString& b) {
    auto trimmed = [](const QString& path) {
        return path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
    };
    return trimmed(a) == trimmed(b);
}

bool readMultistatus(QIODevice& in, const QUrl& base,
                     const std::function<void(const DavResponse&)>& each, QByteArray& syncToken) {
    QXmlStreamReader r(&in);
    if (!r.readNextStartElement() || !is(r, davNs, "multistatus")) {
        return false;
    }
    while (r.readNextStartElement()) {
        if (is(r, davNs, "response")) {
            DavResponse response;
            if (!readResponse(r, base, response)) {
                return false;
            }
            // Called while the rest of the document is still unread, so a callback has run before
            // a later error can make the result false.
            each(response);
        } else if (is(r, davNs, "sync-token")) {
            // Assigned only when the element is present; otherwise the caller's value is left as
            // it was.
            syncToken = text(r).trimmed().toUtf8();
        } else {
            r.skipCurrentElement();
        }
    }
    // Reads on past the closing multistatus tag, so that a truncated document or stray content
    // after the root shows up as a reader error.
    while (!r.atEnd()) {
        r.readNext();
    }
    return r.error() == QXmlStreamReader::NoError;
}

// Matches the element at any depth and stops at the first hit, so damage after it does not matter.
// An empty body, or one that breaks before a match, gives false.
bool namesPrecondition(QIODevice& body, const QString& element) {
    QXmlStreamReader r(&body);
    while (!r.atEnd()) {
        if (r.readNext() == QXmlStreamReader::StartElement &&
            r.namespaceUri() == QLatin1String(davNs) && r.name() == element) {
            return true;
        }
    }
    return false;
}

}  // namespace cardsync
