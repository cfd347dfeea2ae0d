/*
 * Runs a Python proxy script as a child process and steers it over HTTP on the same port that
 * carries the proxied traffic. Both constructors end in start, which learns the port from a file
 * in the temporary folder. A test describes a fault with the static makers and chained setters,
 * hands it to queue, which posts it as JSON, and points its client at a proxied URL. Afterwards
 * log reads back the requests the proxy saw. A port still at 0 means a failed start, so startError
 * has to be checked before anything else is called.
 */
#include "tests/sync_support/fault_proxy.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QThread>

#include "tests/sync_support/raw_http.h"
#include "tests/sync_support/test_certificate.h"

namespace synctest {

// The other makers start from this one and then set their own action. Fields not set here keep
// their defaults: the first matching request, once, and only with credentials.
Fault Fault::answer(int status, const QString& method, const QString& path) {
    Fault fault;
    fault.status = status;
    fault.method = method;
    fault.path = path;
    return fault;
}

Fault Fault::malformedMultistatus(const QString& method, const QString& path) {
    Fault fault = answer(207, method, path);
    fault.action = Action::malformed;
    return fault;
}

Fault Fault::dropMidBody(const QString& method, const QString& path) {
    Fault fault = answer(0, method, path);
    fault.action = Action::drop;
    return fault;
}

// A repeat of "<x>{n}</x>" with count 2 gives the prefix, <x>0</x><x>1</x> and the suffix. With
// count -1 the suffix is never reached. No path is taken, so it stays empty and matches every
// path.
Fault Fault::generated(int status, const QString& method, const QByteArray& prefix,
                       const QByteArray& repeat, qint64 count, const QByteArray& suffix) {
    Fault fault = answer(status, method);
    fault.action = Action::generate;
    fault.prefix = prefix;
    fault.repeat = repeat;
    fault.count = count;
    fault.suffix = suffix;
    return fault;
}

// Returns the fault itself, as the other setters do, so calls chain:
// generated(...).every(20).at(2).
Fault& Fault::every(int ms) {
    intervalMs = ms;
    return *this;
}

Fault Fault::rewrite(const QString& method, const QString& path, const QByteArray& find,
                     const QByteArray& replace) {
    Fault fault = answer(0, method, path);
    fault.action = Action::rewrite;
    fault.find = find;
    fault.replace = replace;
    return fault;
}

// The list would hold a name twice, but queue copies it into a JSON object, where the later value
// replaces the earlier.
Fault& Fault::withHeader(const QString& name, const QString& value) {
    headers.push_back({name, value});
    return *this;
}

Fault& Fault::at(int n) {
    nth = n;
    return *this;
}

Fault& Fault::repeated(int n) {
    times = n;
    return *this;
}

// The lookup is case-sensitive against lower-case keys, so "ETag" finds nothing where "etag" does.
// An absent header gives a null string.
QString SeenRequest::header(const QString& lowerName) const {
    const auto found = headers.find(lowerName);
    return found == headers.end() ? QString() : found->second;
}

FaultProxy::FaultProxy(const QUrl& upstream, const QString& digestUser,
                       const QString& digestPassword, const QString& upstreamUser,
                       const QString& upstreamPassword) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both pairs travel as "user:password" in the child's environment. With an empty digestUser
    // the other three arguments are ignored.
    if (!digestUser.isEmpty()) {
        environment.insert(QStringLiteral("FAULT_PROXY_DIGEST"),
                           digestUser + QLatin1Char(':') + digestPassword);
        environment.insert(QStringLiteral("FAULT_PROXY_UPSTREAM_USER"),
                           upstreamUser + QLatin1Char(':') + upstreamPassword);
    }
    start(upstream, environment, {});
}

FaultProxy::FaultProxy(const QUrl& upstream, Transport transport)
    : tls_(transport == Transport::tls) {
    // The certificate has to be in the folder before the script is started on it. If it cannot be
    // made, no process starts and port_ stays 0.
    if (tls_) {
        certificateSha256_ = makeTestCertificate(folder_.path(), error_);
        if (certificateSha256_.isEmpty()) {
            return;
        }
    }
    start(upstream, QProcessEnvironment::systemEnvironment(),
          tls_ ? QStringList{QStringLiteral("--tls-folder"), folder_.path()} : QStringList{});
}

void FaultProxy::start(const QUrl& upstream, const QProcessEnvironment& environment,
                       const QStringList& options) {
    const QString portFile = folder_.filePath(QStringLiteral("port"));
    process_.setProcessEnvironment(environment);
    // Errors the script prints must land in the same stream, since the failure text below is built
    // from readAll.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(
        QStringLiteral("/usr/bin/python3"),
        QStringList{QStringLiteral(LINGKABU_FAULT_PROXY_SCRIPT), QStringLiteral("--upstream"),
                    upstream.toString(), QStringLiteral("--port-file"), portFile} +
            options);
    // Up to 20 seconds for the script to write its port, cut short when the process ends, as it
    // does on a Python error.
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
        QFile file(portFile);
        if (file.open(QIODevice::ReadOnly)) {
            port_ = static_cast<quint16>(file.readAll().trimmed().toUInt());
            break;
        }
        // This is the pause between looks at the file, and it also lets QProcess notice that the
        // child has ended, with no event loop running here.
        process_.waitForReadyRead(50);
    }
    // Covers both a timeout and an early exit, with whatever the script printed as the reason.
    if (port_ == 0) {
        error_ = QStringLiteral("fault proxy did not start: ") +
                 QString::fromLocal8Bit(process_.readAll());
    }
}

// kill returns at once, so the wait lets the process go before folder_, destroyed after process_,
// removes its files.
FaultProxy::~FaultProxy() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QUrl FaultProxy::baseUrl() const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/")
                    .arg(QLatin1String(tls_ ? "https" : "http"))
                    .arg(port_));
}

QUrl FaultProxy::proxied(const QUrl& upstreamUrl) const {
    QUrl url = upstreamUrl;
    url.setScheme(tls_ ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port_);
    return url;
}

void FaultProxy::queue(const Fault& fault) {
    // Indexed by the enum's value, so the order must stay that of Fault::Action, and a new action
    // needs its word here.
    static const char* const actions[] = {"status", "malformed", "drop", "generate", "rewrite"};
    QJsonObject headers;
    for (const auto& [name, value] : fault.headers) {
        headers.insert(name, value);
    }
    // body, prefix, repeat and suffix go as text and so must be UTF-8. find and replace go as
    // base64, which carries any bytes unchanged. The interval turns from milliseconds to seconds:
    // 250 becomes 0.25.
    QJsonObject object{{"action", actions[static_cast<int>(fault.action)]},
                       {"method", fault.method},
                       {"path", fault.path},
                       {"nth", fault.nth},
                       {"times", fault.times},
                       {"authorized", fault.authorizedOnly},
                       {"status", fault.status},
                       {"headers", headers},
                       {"body", QString::fromUtf8(fault.body)},
                       {"prefix", QString::fromUtf8(fault.prefix)},
                       {"repeat", QString::fromUtf8(fault.repeat)},
                       {"count", fault.count},
                       {"suffix", QString::fromUtf8(fault.suffix)},
                       {"interval", fault.intervalMs / 1000.0},
                       {"find64", QString::fromLatin1(fault.find.toBase64())},
                       {"replace64", QString::fromLatin1(fault.replace.toBase64())}};
    if (!fault.reason.isEmpty()) {
        object.insert(QStringLiteral("reason"), fault.reason);
    }
    rawRequest("POST", baseUrl().resolved(QUrl(QStringLiteral("/__faults"))),
               QJsonDocument(object).toJson(QJsonDocument::Compact),
               {{"Content-Type", "application/json"}});
}

void FaultProxy::clearFaults() {
    rawRequest("DELETE", baseUrl().resolved(QUrl(QStringLiteral("/__faults"))));
}

// An answer that is not a JSON array gives an empty list, the same as when no request was seen.
std::vector<SeenRequest> FaultProxy::log() const {
    const RawAnswer answer = rawRequest("GET", baseUrl().resolved(QUrl(QStringLiteral("/__log"))));
    std::vector<SeenRequest> seen;
    for (const QJsonValue& entry : QJsonDocument::fromJson(answer.body).array()) {
        const QJsonObject object = entry.toObject();
        // Filled by position, so the order must follow the fields of SeenRequest. The headers
        // start empty and are added below.
        SeenRequest request{object.value(QStringLiteral("method")).toString(),
                            object.value(QStringLiteral("path")).toString(),
                            {},
                            object.value(QStringLiteral("authorized")).toBool()};
        const QJsonObject headers = object.value(QStringLiteral("headers")).toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            request.headers[it.key()] = it.value().toString();
        }
        seen.push_back(std::move(request));
    }
    return seen;
}

void FaultProxy::clearLog() {
    rawRequest("DELETE", baseUrl().resolved(QUrl(QStringLiteral("/__log"))));
}

}  // namespace synctest
