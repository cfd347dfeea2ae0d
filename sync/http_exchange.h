// One HTTP request to the server run to its end on a local event loop: the credentials offered
// once (with the request itself once the server is known to take Basic), TLS checked (or the pinned
// certificate accepted), redirects within the origin of ServerSettings::url followed for every
// method (nothing is sent to another origin), and network failures, 5xx and 429 retried with a
// growing pause.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QNetworkAccessManager>
#include <QUrl>
#include <functional>
#include <utility>

#include "sync/carddav_client.h"

class QIODevice;
class QNetworkReply;
class QAuthenticator;
class QSslError;

namespace cardsync {

struct HttpRequest {
    QByteArray method;
    QUrl url;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    // When set, the answer's body is written here as it arrives (emptied before each attempt)
    // in place of HttpResponse::body.
    QIODevice* sink = nullptr;
};

// How the answer's body is taken as it arrives. Past a bound the request ends, not retried, with
// its cause.
struct BodyWatch {
    // The most of the body taken; 0: the usual bound, for memory or for a sink (answerLimits).
    qint64 limit = 0;
    // Sees the body a piece at a time, offset the bytes before the piece (0 at the start of each
    // attempt); a failure it answers ends the request there.
    std::function<Failure(QByteArrayView piece, qint64 offset)> inspect;
};

struct HttpResponse {
    int status = 0;
    QByteArray reason;
    QByteArray body;
    QUrl url;  // the URL that gave the answer, after the redirects
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray header(const QByteArray& name) const;
    bool succeeded() const { return status >= 200 && status < 300; }
};

class HttpSession {
  public:
    explicit HttpSession(const ServerSettings& settings);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Sends the request until an answer that is not retried. The failure is for what is no
    // usable HTTP answer (network, certificate, insecure, credentials, redirects, a URL on
    // another origin than the settings' url, refused unsent); any other
    // status is the response's to judge.
    Failure send(const HttpRequest& request, HttpResponse& response, const BodyWatch& watch = {});

    int requestCount() const { return requests_; }
    // "basic" or "digest" once known (given in the settings or learned from a challenge), else
    // empty.
    QByteArray authScheme() const;

  private:
    struct Attempt;
    void sendOnce(const HttpRequest& request, const BodyWatch& watch, const QUrl& url,
                  Attempt& attempt, HttpResponse& response);
    void onAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);
    bool pinned(const QList<QSslError>& errors, QNetworkReply* reply) const;

    ServerSettings settings_;
    QByteArray pin_;  // lower-case hex without colons
    QNetworkAccessManager manager_;
    Attempt* current_ = nullptr;
    int requests_ = 0;
    // "basic", "digest", "other" (left to Qt as it comes), or empty while no challenge was seen.
    QByteArray scheme_;
};

// Whether plain http may go to this host: loopback addresses and "localhost" only.
bool isLoopbackHost(const QString& host);
// Retry-After as a pause in milliseconds (seconds or an HTTP date), capped at 120 s; -1 when
// absent or unreadable.
int retryAfterMs(const QByteArray& value);
// The scheme a WWW-Authenticate value asks for: "digest" when it offers Digest (the stronger),
// else "basic" when it offers Basic, else "other"; empty for no challenge.
QByteArray challengeScheme(const QByteArray& value);

}  // namespace cardsync
