// The fault-injecting reverse proxy (fault_proxy.py) started in front of a test server: faults
// queued by the test, a log of the requests it saw, and optionally Digest authentication of its
// own in front of an upstream that takes Basic, or https of its own (a self-signed certificate)
// in front of a plain one.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <map>
#include <utility>
#include <vector>

#include "tests/sync_support/radicale_server.h"

namespace synctest {

struct Fault {
    enum class Action {
        status,     // answer the status, headers and body without asking upstream
        malformed,  // answer 207 with the first half of upstream's body
        drop,       // send upstream's headers and half its body, then close the connection
        generate,   // answer the status and a body made as it is sent (see generated)
        rewrite,    // upstream's answer with find replaced in its body and headers set over its
    };
    Action action = Action::status;
    QString method = QStringLiteral("*");
    QString path;   // a regular expression searched in the request's path
    int nth = 1;    // the Nth matching request after the fault was queued
    int times = 1;  // how many matching requests in a row it hits
    // Only requests with credentials match, not the first try a client makes without them.
    bool authorizedOnly = true;
    int status = 500;
    QString reason;
    QList<std::pair<QString, QString>> headers;
    QByteArray body;
    // generate: prefix, repeat count times ({n} in it numbered from 0; -1: without end), suffix,
    // with intervalMs before each repeat.
    QByteArray prefix;
    QByteArray repeat;
    qint64 count = -1;
    QByteArray suffix;
    int intervalMs = 0;
    QByteArray find;  // rewrite: a regular expression (Python's, over bytes, "." matching all)
    QByteArray replace;

    static Fault answer(int status, const QString& method = QStringLiteral("*"),
                        const QString& path = {});
    static Fault malformedMultistatus(const QString& method, const QString& path = {});
    static Fault dropMidBody(const QString& method, const QString& path = {});
    static Fault generated(int status, const QString& method, const QByteArray& prefix,
                           const QByteArray& repeat, qint64 count = -1,
                           const QByteArray& suffix = {});
    Fault& every(int ms);
    static Fault rewrite(const QString& method, const QString& path, const QByteArray& find,
                         const QByteArray& replace);
    Fault& withHeader(const QString& name, const QString& value);
    Fault& at(int n);
    Fault& repeated(int n);
};

struct SeenRequest {
    QString method;
    QString path;
    std::map<QString, QString> headers;  // lower-case names; Authorization hidden
    bool authorized = false;             // it carried an Authorization header
    QString header(const QString& lowerName) const;
};

class FaultProxy {
  public:
    // digestUser empty: credentials pass through. Else the proxy asks for Digest with
    // digestUser/digestPassword and sends upstreamUser/upstreamPassword upstream as Basic.
    explicit FaultProxy(const QUrl& upstream, const QString& digestUser = {},
                        const QString& digestPassword = {}, const QString& upstreamUser = {},
                        const QString& upstreamPassword = {});
    // Transport::tls: the proxy itself answers https, with a certificate of its own.
    FaultProxy(const QUrl& upstream, Transport transport);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    QString startError() const { return error_; }
    QUrl baseUrl() const;
    QString certificateSha256() const { return certificateSha256_; }  // with Transport::tls
    // The same path through the proxy.
    QUrl proxied(const QUrl& upstreamUrl) const;

    void queue(const Fault& fault);
    void clearFaults();
    std::vector<SeenRequest> log() const;
    void clearLog();

  private:
    void start(const QUrl& upstream, const QProcessEnvironment& environment,
               const QStringList& options);

    QTemporaryDir folder_;
    QProcess process_;
    quint16 port_ = 0;
    bool tls_ = false;
    QString certificateSha256_;
    QString error_;
};

}  // namespace synctest
