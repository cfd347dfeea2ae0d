// Plain requests for the tests' own use ("the phone"): Basic credentials sent up front, the test
// server's self-signed certificate accepted.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <utility>

namespace synctest {

struct RawAnswer {
    int status = 0;  // 0: no HTTP answer
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QString error;
    QByteArray header(const QByteArray& name) const;
};

RawAnswer rawRequest(const QByteArray& method, const QUrl& url, const QByteArray& body = {},
                     const QList<std::pair<QByteArray, QByteArray>>& headers = {},
                     const QString& user = {}, const QString& password = {}, int timeoutMs = 60000);

}  // namespace synctest
