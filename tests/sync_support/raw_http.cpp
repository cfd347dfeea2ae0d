/*
 * Sends one HTTP request and blocks until it ends, running a local event loop meanwhile, so a
 * QCoreApplication must exist. The outcome, failures included, comes back in a RawAnswer.
 */
#include "tests/sync_support/raw_http.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace synctest {

// Ignores case, as HTTP header names do; the first match wins, and a missing header gives an empty
// value.
QByteArray RawAnswer::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

RawAnswer rawRequest(const QByteArray& method, const QUrl& url, const QByteArray& body,
                     const QList<std::pair<QByteArray, QByteArray>>& headers, const QString& user,
                     const QString& password, int timeoutMs) {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    request.setSslConfiguration(tls);
    request.setTransferTimeout(timeoutMs);
    if (!user.isEmpty()) {
        request.setRawHeader("Authorization",
                             "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
    }
    // Set after Authorization, so a header of that name given by the caller replaces the Basic
    // one.
    for (const auto& [name, value] : headers) {
        request.setRawHeader(name, value);
    }
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished would not emit finished() again, and the loop would never
    // quit.
    if (!reply->isFinished()) {
        loop.exec();
    }
    RawAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    for (const auto& pair : reply->rawHeaderPairs()) {
        answer.headers.push_back({pair.first, pair.second});
    }
    // Without an HTTP answer the attribute is missing and toInt() gives 0. A 404 or 500 is an
    // answer, so error stays empty.
    if (answer.status == 0) {
        answer.error = reply->errorString();
    }
    delete reply;
    return answer;
}

}  // namespace synctest
