#include "sync/http_exchange.h"

#include <QAuthenticator>
#include <QCryptographicHash>
#include <QDateTime>
#include <QEventLoop>
#include <QFileDevice>
#include <QHostAddress>
#include <QIODevice>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>
#include <QTimer>
#include <algorithm>

#include "sync/answer_limits.h"
#include "sync/http_failure_texts.h"
#include "sync/server_values.h"
#include "sync/url_origin.h"

namespace cardsync {

namespace {

constexpr int maxRedirects = 8;
constexpr int retryAfterCapMs = 120'000;
constexpr qint64 readAheadBytes = qint64(1) << 20;

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isRetriedStatus(int status) {
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

bool isRetriedNetworkError(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::TimeoutError:
        // Aborting from the cancel watch in sendOnce gives this code as well; send then sees
        // cancelled() and does not retry.
        case QNetworkReply::OperationCanceledError:  // the transfer timeout
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
        case QNetworkReply::ProtocolFailure:  // a body cut short
            return true;
        default:
            return false;
    }
}

// Transport failures, as opposed to the codes Qt derives from an HTTP status.
bool isTransportError(QNetworkReply::NetworkError error) {
    // Qt's enum puts connection-level errors below the proxy ones and content errors above them,
    // so a 404 or 401 falls outside this range. Proxy errors do too; sendOnce catches them by the
    // missing status.
    return (error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError) ||
           error == QNetworkReply::ProtocolFailure || error == QNetworkReply::ProtocolUnknownError;
}

// Brings a pin such as "AB:CD" to "abcd", the form that toHex gives in pinned.
QByteArray normalizedPin(const QString& pin) {
    QByteArray hex;
    for (const QChar c : pin) {
        if (c.isLetterOrNumber()) {
            hex += c.toLower().toLatin1();
        }
    }
    return hex;
}

QString hostText(const QUrl& url) {
    return url.port() > 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(url.port()) : url.host();
}

int backoffMs(int attempt) {
    // Doubles per attempt, counted from 1, and stops growing at the ninth. The first pause is 500
    // to 625 ms, the second 1000 to 1250 ms, with a random extra of up to a quarter.
    const int base = 500 << std::min(attempt - 1, 8);
    return base + static_cast<int>(QRandomGenerator::global()->bounded(base / 4 + 1));
}

// A connection closed before the body's announced length can end without an error from Qt.
bool cutShort(const HttpResponse& response, const QByteArray& method, qint64 received) {
    bool known = false;
    const qint64 announced = response.header("Content-Length").trimmed().toLongLong(&known);
    const QByteArray encoding = response.header("Content-Encoding").trimmed().toLower();
    // Content-Length counts the encoded bytes, so it can't be compared with what arrives after
    // decoding. For plain bodies, 1000 announced and 400 received means cut short; HEAD, 204 and
    // 304 carry no body whatever the header says.
    const bool decoded = !encoding.isEmpty() && encoding != "identity";
    return known && !decoded && method != "HEAD" && response.status != 204 &&
           response.status != 304 && received < announced;
}

// Credentials are the session's to give: never a user or password a URL carries.
QUrl withoutUserInfo(const QUrl& url) {
    return url.adjusted(QUrl::RemoveUserInfo);
}

// A header value with CR or LF would add lines of its own to the request.
bool headersSafe(const HttpRequest& request) {
    return std::all_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
        return isSafeHeaderValue(header.first) && isSafeHeaderValue(header.second);
    });
}

// Where credentials may go at all: the settings' origin, over https or to a loopback host.
bool mayCarryCredentials(const QUrl& url, const QUrl& origin) {
    const QString scheme = url.scheme().toLower();
    return sameOrigin(url, origin) &&
           (scheme == QLatin1String("https") ||
            (scheme == QLatin1String("http") && isLoopbackHost(url.host())));
}

QByteArray knownScheme(const QByteArray& scheme) {
    return scheme == "basic" || scheme == "digest" ? scheme : QByteArray();
}

void pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

int retryAfterMs(const QByteArray& value) {
    const QByteArray text = value.trimmed();
    if (text.isEmpty()) {
        return -1;
    }
    bool number = false;
    const qint64 seconds = text.toLongLong(&number);
    if (number) {
        // "30" gives 30000 and "600" is capped to 120000; a negative number counts as unreadable.
        return seconds < 0 ? -1
                           : static_cast<int>(std::min<qint64>(seconds * 1000, retryAfterCapMs));
    }
    QDateTime when = QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
    if (!when.isValid()) {
        // The C locale reads English day and month names whatever the user's language. The quoted
        // GMT is only literal text and sets no zone, so the time is marked as UTC below; otherwise
        // the pause would be off by the local offset.
        when = QLocale::c().toDateTime(QString::fromLatin1(text),
                                       QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        when.setTimeSpec(Qt::UTC);
    }
    if (!when.isValid()) {
        return -1;
    }
    const qint64 ms = QDateTime::currentDateTimeUtc().msecsTo(when);
    // A date already past gives 0, which means ask again at once, unlike -1.
    return static_cast<int>(std::clamp<qint64>(ms, 0, retryAfterCapMs));
}

QByteArray challengeScheme(const QByteArray& value) {
    // Challenges and their parameters are separated alike by commas; a piece whose first word
    // carries no '=' opens a challenge. Commas inside quotes separate nothing.
    bool basic = false;
    bool digest = false;
    bool any = false;
    QByteArray piece;
    bool quoted = false;
    auto take = [&] {
        const QByteArray word = piece.trimmed().split(' ').value(0).toLower();
        if (!word.isEmpty() && !word.contains('=')) {
            any = true;
            basic = basic || word == "basic";
            digest = digest || word == "digest";
        }
        piece.clear();
    };
    for (qsizetype k = 0; k < value.size(); ++k) {
        const char c = value[k];
        if (quoted && c == '\\' && k + 1 < value.size()) {
            piece += c;
            piece += value[++k];
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            take();
            continue;
        }
        piece += c;
    }
    take();
    return digest  ? QByteArray("digest")
           : basic ? QByteArray("basic")
           : any   ? QByteArray("other")
                   : QByteArray();
}

// One reply's state while it runs.
struct HttpSession::Attempt {
    QNetworkReply* reply = nullptr;
    bool credentialsOffered = false;
    bool challenged = false;  // the server asked for credentials while its scheme was unknown
    QStringList tlsErrors;
    Failure failure;       // no HTTP answer
    bool retried = false;  // the failure may go away when asked again
    bool stopped = false;  // ended by the client, for the failure it holds
};

HttpSession::HttpSession(const ServerSettings& settings)
    : settings_(settings),
      pin_(normalizedPin(settings.pinnedCertificate)),
      scheme_(knownScheme(settings.authScheme)) {
    manager_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QObject::connect(&manager_, &QNetworkAccessManager::authenticationRequired, &manager_,
                     [this](QNetworkReply* reply, QAuthenticator* authenticator) {
                         onAuthenticationRequired(reply, authenticator);
                     });
}

HttpSession::~HttpSession() = default;

QByteArray HttpSession::authScheme() const {
    return knownScheme(scheme_);
}

// Offered once per reply: asked again, the server has refused them, and the reply ends in 401.
// While the scheme is unknown none are offered: the 401 comes back with its challenge, which
// says whether the next request can carry Basic credentials itself.
void HttpSession::onAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator) {
    if (current_ == nullptr || current_->reply != reply || current_->credentialsOffered ||
        settings_.user.isEmpty() || !mayCarryCredentials(reply->url(), settings_.url)) {
        return;
    }
    if (scheme_.isEmpty()) {
        current_->challenged = true;
        return;
    }
    current_->credentialsOffered = true;
    ++requests_;  // Qt sends the request again with them
    // Qt sends Basic and Digest credentials as Latin-1 whatever the challenge says; UTF-8
    // (RFC 7616, 7617) goes through as the Latin-1 characters of its bytes.
    authenticator->setUser(QString::fromLatin1(settings_.user.toUtf8()));
    authenticator->setPassword(QString::fromLatin1(settings_.password.toUtf8()));
}

bool HttpSession::pinned(const QList<QSslError>& errors, QNetworkReply* reply) const {
    if (pin_.isEmpty()) {
        return false;
    }
    QSslCertificate peer = reply->sslConfiguration().peerCertificate();
    if (peer.isNull() && !errors.isEmpty()) {
        peer = errors.first().certificate();
    }
    if (peer.isNull()) {
        return false;
    }
    // The pin is the SHA-256 of the whole DER certificate, so a renewed certificate needs a new
    // pin even if its key stays the same.
    const QByteArray digest = QCryptographicHash::hash(peer.toDer(), QCryptographicHash::Sha256);
    if (digest.toHex() != pin_) {
        return false;
    }
    // An error about another certificate in the chain is not covered by the pin and refuses the
    // connection.
    return std::all_of(errors.begin(), errors.end(), [&](const QSslError& error) {
        return error.certificate().isNull() || error.certificate() == peer;
    });
}

void HttpSession::sendOnce(const HttpRequest& request, const BodyWatch& bodyWatch, const QUrl& url,
                           Attempt& attempt, HttpResponse& response) {
    QNetworkRequest wire(url);
    wire.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                      QNetworkRequest::ManualRedirectPolicy);
    wire.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    wire.setTransferTimeout(settings_.timeoutMs);
    // Qt's own gzip decoding takes a cut-off compressed body as whole; uncompressed, the
    // length check below sees the cut.
    wire.setRawHeader("Accept-Encoding", "identity");
    for (const auto& [name, value] : request.headers) {
        wire.setRawHeader(name, value);
    }
    // A server known to take Basic gets the credentials with the request, not after a 401.
    if (scheme_ == "basic" && !settings_.user.isEmpty() &&
        mayCarryCredentials(url, settings_.url)) {
        QByteArray pair = (settings_.user + QLatin1Char(':') + settings_.password).toUtf8();
        wire.setRawHeader("Authorization", "Basic " + pair.toBase64());
        // The clear text goes at once; the encoded header lives as long as the request.
        std::fill(pair.begin(), pair.end(), '\0');
        attempt.credentialsOffered = true;
    }
    if (request.sink != nullptr) {
        request.sink->seek(0);
        if (auto* file = qobject_cast<QFileDevice*>(request.sink)) {
            file->resize(0);
        }
    }

    QNetworkReply* reply = manager_.sendCustomRequest(wire, request.method, request.body);
    // Qt reads no further ahead of the client than this, however fast the server sends.
    reply->setReadBufferSize(readAheadBytes);
    ++requests_;
    attempt.reply = reply;
    current_ = &attempt;

    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [this, reply, &attempt](const QList<QSslError>& errors) {
                         if (pinned(errors, reply)) {
                             reply->ignoreSslErrors(errors);
                             return;
                         }
                         for (const QSslError& error : errors) {
                             attempt.tlsErrors << error.errorString();
                         }
                     });
    qint64 received = 0;
    QByteArray body;
    const qint64 limit = bodyWatch.limit > 0 ? bodyWatch.limit
                         : request.sink      ? answerLimits().spoolBytes
                                             : answerLimits().memoryBytes;
    auto stop = [&](const Failure& failure) {
        attempt.failure = failure;
        attempt.stopped = true;
        reply->abort();
    };
    // Every piece is taken as it comes, so that Qt never holds the answer whole.
    auto take = [&] {
        if (attempt.stopped || !reply->isOpen()) {
            return;
        }
        const QByteArray piece = reply->readAll();
        if (piece.isEmpty()) {
            return;
        }
        const qint64 offset = received;
        received += piece.size();
        Failure failure = received > limit ? bodyTooLargeFailure(limit) : Failure{};
        if (!failure && bodyWatch.inspect) {
            failure = bodyWatch.inspect(piece, offset);
        }
        if (!failure && request.sink != nullptr &&
            request.sink->write(piece) != static_cast<qint64>(piece.size())) {
            failure = Failure{
                FailureKind::network, 0,
                QStringLiteral("无法保存服务器的回答：%1").arg(request.sink->errorString())};
        }
        if (failure) {
            stop(failure);
        } else if (request.sink == nullptr) {
            body += piece;
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    // Once the answer has begun it keeps coming, or it ends: silence before it is the idle
    // timeout's.
    QTimer progress;
    qint64 windowStart = 0;
    QObject::connect(&progress, &QTimer::timeout, reply, [&] {
        if (received - windowStart < answerLimits().progressBytes) {
            stop(tooSlowFailure(hostText(url)));
        }
        windowStart = received;
    });
    // Said again once the request is sent: set before, Qt's network thread does not hear of it for
    // a request with a body, and reads the answer as fast as it comes.
    QObject::connect(reply, &QNetworkReply::requestSent, reply,
                     [reply] { reply->setReadBufferSize(readAheadBytes); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        if (!progress.isActive()) {
            windowStart = received;
            progress.start(answerLimits().progressWindowMs);
        }
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer watch;
    if (settings_.cancelled) {
        QObject::connect(&watch, &QTimer::timeout, reply, [this, reply] {
            if (settings_.cancelled()) {
                reply->abort();
            }
        });
        watch.start(100);
    }
    if (!reply->isFinished()) {
        loop.exec();
    }
    progress.stop();
    current_ = nullptr;
    take();

    const QNetworkReply::NetworkError error = reply->error();
    response = HttpResponse{};
    response.url = url;
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    for (const auto& pair : reply->rawHeaderPairs()) {
        response.headers.push_back({pair.first, pair.second});
    }
    response.body = std::move(body);
    if (attempt.stopped) {
        // A bound passed: the failure is its own, and asked again the server would do it again.
    } else if (error == QNetworkReply::SslHandshakeFailedError || !attempt.tlsErrors.isEmpty()) {
        attempt.failure = certificateFailure(attempt.tlsErrors.isEmpty()
                                                 ? reply->errorString()
                                                 : attempt.tlsErrors.join(QStringLiteral("；")));
    } else if (isTransportError(error) || response.status == 0) {
        // Closed once the answer had begun: the connection was made, and broke off.
        const bool midAnswer =
            response.status != 0 && (error == QNetworkReply::RemoteHostClosedError ||
                                     error == QNetworkReply::ProtocolFailure);
        attempt.failure = networkFailure(
            midAnswer ? QStringLiteral("连接在回答的中途断了") : reply->errorString(),
            hostText(url));
        attempt.retried = isRetriedNetworkError(error) || response.status == 0;
    } else if (cutShort(response, request.method, received)) {
        attempt.failure = networkFailure(QStringLiteral("连接在回答的中途断了"), hostText(url));
        attempt.retried = true;
    }
    // Not deleteLater: a caller with no event loop of its own would keep every reply.
    delete reply;
}

Failure HttpSession::send(const HttpRequest& request, HttpResponse& response,
                          const BodyWatch& watch) {
    if (!headersSafe(request)) {
        return Failure{FailureKind::refused, 0,
                       QStringLiteral("请求头里有换行或 NUL 字符，没有发送这个请求。")};
    }
    QUrl url = withoutUserInfo(request.url);
    int redirects = 0;
    bool schemeLearned = false;
    for (int attemptNumber = 1;;) {
        // The password goes to the address given alone: a redirect or a link elsewhere (https
        // to http among them) is not followed.
        if (!sameOrigin(url, settings_.url)) {
            return elsewhereFailure(url);
        }
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("http") && !isLoopbackHost(url.host())) {
            return insecureFailure();
        }
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            return redirectFailure();
        }
        Attempt attempt;
        sendOnce(request, watch, url, attempt, response);
        const bool again = attemptNumber < std::max(1, settings_.maxAttempts) &&
                           !(settings_.cancelled && settings_.cancelled());
        if (attempt.failure) {
            if (!attempt.retried || !again) {
                return attempt.failure;
            }
            pause(backoffMs(attemptNumber++));
            continue;
        }
        const QByteArray location = response.header("Location");
        if (isRedirect(response.status) && !location.isEmpty()) {
            if (++redirects > maxRedirects) {
                return redirectFailure();
            }
            url = withoutUserInfo(url.resolved(QUrl::fromEncoded(location.trimmed())));
            continue;
        }
        if (isRetriedStatus(response.status) && again) {
            const int wait = retryAfterMs(response.header("Retry-After"));
            pause(wait >= 0 ? wait : backoffMs(attemptNumber));
            ++attemptNumber;
            continue;
        }
        // A challenge of another scheme than the one the request went with (none, while unknown;
        // a server that moved from Basic to Digest): the request once more, answering it.
        if (response.status == 401 && !schemeLearned &&
            (attempt.challenged || attempt.credentialsOffered)) {
            const QByteArray asked = challengeScheme(response.header("WWW-Authenticate"));
            if (!asked.isEmpty() && asked != scheme_) {
                scheme_ = asked;
                schemeLearned = true;
                continue;
            }
        }
        if (response.status == 401) {
            return statusFailure(response.status, response.reason, RequestPurpose::other);
        }
        return {};
    }
}

}  // namespace cardsync
