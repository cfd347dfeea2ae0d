/*
 * Holds the tables of redirects and multistatus links a test server can answer with, and turns a
 * row into the fault to queue on the proxy plus the address it leads to. A test takes a row, picks
 * the given proxy's transport from it, queues the fault from leadFor, runs the client, then
 * compares its message with elsewhereText. expectNothingReached finally checks the log of the
 * other proxy.
 */
#include "tests/sync/origin_cases.h"

#include <gtest/gtest.h>

namespace synctest {

namespace {

// Any link but "principal" gives the home-set property, so "home" is not checked by name.
QByteArray multistatusNaming(const char* link, const QUrl& to) {
    const QByteArray href = "<D:href>" + to.toEncoded() + "</D:href>";
    const QByteArray prop =
        QByteArray(link) == "principal"
            ? "<D:current-user-principal>" + href + "</D:current-user-principal>"
            : "<C:addressbook-home-set>" + href + "</C:addressbook-home-set>";
    return "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\" "
           "xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:response><D:href>/</D:href><D:propstat>"
           "<D:prop><D:resourcetype><D:collection/></D:resourcetype>" +
           prop + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>" +
           "</D:multistatus>";
}

}  // namespace

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OriginCase.
void PrintTo(const OriginCase& c, std::ostream* out) {
    *out << c.name;
}

// The columns are name, method, status, link, https and followed. The names also become test name
// suffixes, so they must be unique within a table and use only letters and digits.
const std::vector<OriginCase>& setupOriginCases() {
    static const std::vector<OriginCase> cases = {
        {"moved301", "PROPFIND", 301, "", false, false},
        {"found302", "PROPFIND", 302, "", false, false},
        {"seeOther303", "PROPFIND", 303, "", false, false},
        {"temporary307", "PROPFIND", 307, "", false, false},
        {"permanent308", "PROPFIND", 308, "", false, false},
        {"httpsToHttp", "PROPFIND", 301, "", true, false},
        {"principalElsewhere", "PROPFIND", 207, "principal", false, false},
        {"homeSetElsewhere", "PROPFIND", 207, "home", false, false},
        {"homeSetOverHttp", "PROPFIND", 207, "home", true, false},
        {"sameOriginIsFollowed", "PROPFIND", 307, "", false, true},
    };
    return cases;
}

// The sync table has redirects only; link stays empty because leadFor reads it for status 207
// alone.
const std::vector<OriginCase>& syncOriginCases() {
    static const std::vector<OriginCase> cases = {
        {"put301", "PUT", 301, "", false, false},
        {"put302", "PUT", 302, "", false, false},
        {"put303", "PUT", 303, "", false, false},
        {"put307", "PUT", 307, "", false, false},
        {"put308", "PUT", 308, "", false, false},
        {"report307", "REPORT", 307, "", false, false},
        {"report308", "REPORT", 308, "", false, false},
        {"putHttpsToHttp", "PUT", 307, "", true, false},
        {"reportHttpsToHttp", "REPORT", 302, "", true, false},
        {"sameOriginReportIsFollowed", "REPORT", 307, "", false, true},
    };
    return cases;
}

Lead leadFor(const OriginCase& c, const QUrl& given, const QUrl& elsewhere, const QString& bookPath,
             const QString& user) {
    // An empty book path is what marks a setup; a sync must pass its book's path or its fault
    // would wait for a request to the root.
    const bool setup = bookPath.isEmpty();
    // Setup: the first request is for the root. Sync: the book, or a card in it.
    const QString path = setup ? QStringLiteral("^/$") : QStringLiteral("^") + bookPath;
    Lead lead;
    // A multistatus leads to the other address whatever followed says, so a 207 row must keep
    // followed false.
    if (c.status == 207) {
        lead.to = elsewhere.resolved(QUrl(QLatin1Char('/') + user + QLatin1Char('/')));
        lead.fault = Fault::answer(207, QString::fromLatin1(c.method), path)
                         .withHeader("Content-Type", "application/xml; charset=utf-8");
        lead.fault.body = multistatusNaming(c.link, lead.to);
        return lead;
    }
    // For user "lin" a setup is sent to /lin/. In a sync a PUT is sent to moved.vcf inside the
    // book, and a REPORT to the book itself.
    const QString target = setup ? QLatin1Char('/') + user + QLatin1Char('/')
                           : QByteArray(c.method) == "PUT" ? bookPath + QStringLiteral("moved.vcf")
                                                           : bookPath;
    // The target is an absolute path, so resolving it keeps the scheme, host and port of the
    // chosen base and replaces the path. That base alone decides whether the redirect leaves the
    // origin.
    lead.to = (c.followed ? given : elsewhere).resolved(QUrl(target));
    lead.fault = Fault::answer(c.status, QString::fromLatin1(c.method), path)
                     .withHeader("Location", lead.to.toString());
    return lead;
}

// Tests compare this with the program's output, so wording, spaces and the encoded form of the
// address must match it exactly.
std::string elsewhereText(const QUrl& to) {
    return "服务器把请求转到了 " + to.toString(QUrl::FullyEncoded).toStdString() +
           " 。要用那个地址，请用它重新设置。";
}

void expectNothingReached(const FaultProxy& other) {
    for (const SeenRequest& request : other.log()) {
        // ADD_FAILURE does not stop the test, so each stray request is listed.
        ADD_FAILURE() << "the other address got " << request.method.toStdString() << " "
                      << request.path.toStdString()
                      << (request.authorized ? " with credentials" : " without credentials");
    }
}

Transport givenTransport(const OriginCase& c) {
    return c.https ? Transport::tls : Transport::plain;
}

}  // namespace synctest
