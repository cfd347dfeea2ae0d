// The XML of the DAV conversation: request bodies written with QXmlStreamWriter, and multistatus
// answers read with QXmlStreamReader by namespace, one response at a time, elements it does not
// know skipped.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>
#include <vector>

class QIODevice;

namespace cardsync {

inline constexpr char davNs[] = "DAV:";
inline constexpr char cardDavNs[] = "urn:ietf:params:xml:ns:carddav";
inline constexpr char calendarServerNs[] = "http://calendarserver.org/ns/";

// One DAV:response. Properties count only from a propstat whose status is 2xx.
struct DavResponse {
    std::vector<QString> hrefs;  // canonical paths (see canonicalPath)
    std::vector<QUrl> hrefUrls;  // the same hrefs resolved, their origin kept
    int status = 0;              // the response's own status; 0 when it has propstats
    bool collection = false;
    bool addressBook = false;
    bool hasEtag = false;
    QByteArray etag;
    bool hasAddressData = false;
    QByteArray addressData;  // UTF-8
    QString displayName;
    QUrl principal;
    std::vector<QUrl> homeSets;
    QByteArray syncToken;
    QByteArray ctag;
    bool offersSyncCollection = false;
    bool offersVCard4 = false;  // CARD:supported-address-data names vCard 4.0
    int notFoundProps = 0;      // props named in a 404 propstat
};

// The properties a PROPFIND asks for.
enum class DavProp {
    resourceType,
    displayName,
    etag,
    currentUserPrincipal,
    addressBookHomeSet,
    supportedReportSet,
    syncToken,
    ctag,
    supportedAddressData,
};

QByteArray propfindBody(const std::vector<DavProp>& props);
QByteArray syncCollectionBody(const QByteArray& token);
QByteArray multigetBody(const std::vector<QString>& hrefs);

// The path of a URL in one spelling for comparing: unreserved characters decoded, every other
// escape with upper-case hex, characters a path may not hold escaped.
QString canonicalPath(const QUrl& url);
// An href as a server wrote it (a path or an absolute URL, percent-encoded) made a URL.
QUrl resolveHref(const QUrl& base, const QString& href);
// Whether two paths name one resource, a trailing "/" aside.
bool samePath(const QString& a, const QString& b);

// Reads a whole multistatus document, giving each response to `each` as it ends, and the
// top-level DAV:sync-token to syncToken. False when the document is not a well-formed
// multistatus; responses given before that must then be disregarded.
bool readMultistatus(QIODevice& in, const QUrl& base,
                     const std::function<void(const DavResponse&)>& each, QByteArray& syncToken);

// Whether an error body (RFC 4918 DAV:error) names this precondition, e.g. "valid-sync-token".
bool namesPrecondition(QIODevice& body, const QString& element);

}  // namespace cardsync
