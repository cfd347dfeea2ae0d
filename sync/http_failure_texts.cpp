/*
 * Builds the Failure values that report why a sync request did not work, each from a kind, a
 * status and a Chinese sentence. Where no HTTP status decides the matter the status is 0;
 * statusFailure instead sorts an answered status into a kind and closes its sentence with
 * statusSuffix, which falls back on usualReason. Nothing is stored here.
 */
#include "sync/http_failure_texts.h"

#include "sync/answer_limits.h"
#include "sync/url_origin.h"

namespace cardsync {

namespace {

// Needed because HTTP/2 answers carry no reason phrase. A status not listed gives an empty array,
// and statusSuffix then shows the number alone.
QByteArray usualReason(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 507:
            return "Insufficient Storage";
        default:
            return {};
    }
}

Failure make(FailureKind kind, int status, const QString& text) {
    return Failure{kind, status, text};
}

}  // namespace

QString statusSuffix(int status, const QByteArray& reason) {
    // A reason of blanks alone counts as none: 404 with "  " still reads "HTTP 404 Not Found",
    // while 599 reads just "HTTP 599".
    const QByteArray phrase = reason.trimmed().isEmpty() ? usualReason(status) : reason.trimmed();
    QString inner = QStringLiteral("HTTP %1").arg(status);
    if (!phrase.isEmpty()) {
        inner += QLatin1Char(' ') + QString::fromUtf8(phrase);
    }
    return QStringLiteral("（%1）").arg(inner);
}

Failure networkFailure(const QString& qtError, const QString& host) {
    // Both values go in with one arg call, so a "%2" inside Qt's error text is not replaced by the
    // host.
    return make(FailureKind::network, 0,
                QStringLiteral("无法连接服务器：%1（%2）").arg(qtError, host));
}

Failure certificateFailure(const QString& errors) {
    return make(FailureKind::certificate, 0, QStringLiteral("服务器的证书不可信：%1").arg(errors));
}

Failure insecureFailure() {
    return make(
        FailureKind::insecure, 0,
        QStringLiteral("为了不把密码以明文发送，只有本机地址才能用 http://，请改用 https://。"));
}

Failure redirectFailure() {
    return make(FailureKind::network, 0,
                QStringLiteral("服务器的转向太多，或转向了无法使用的地址。"));
}

Failure elsewhereFailure(const QUrl& where) {
    return make(FailureKind::elsewhere, 0,
                QStringLiteral("服务器把请求转到了 %1 。要用那个地址，请用它重新设置。")
                    .arg(shownAddress(where)));
}

Failure malformedFailure() {
    return make(FailureKind::malformed, 0, QStringLiteral("服务器的回答无法读懂。"));
}

Failure notCardDavFailure() {
    return make(FailureKind::notCardDav, 0, QStringLiteral("在这个地址找不到通讯录。"));
}

Failure tooLargeFailure(const QString& why, FailureKind kind) {
    return make(kind, 0, why);
}

Failure tooManyEntriesFailure() {
    return tooLargeFailure(
        QStringLiteral("服务器的回答太大：超过 %1 个条目。").arg(answerLimits().entries));
}

// The bound is passed in, not read from answerLimits(), since BodyWatch::limit can set another for
// a single request.
Failure bodyTooLargeFailure(qint64 limit) {
    return tooLargeFailure(QStringLiteral("服务器的回答太大：超过 %1。").arg(byteSizeText(limit)));
}

Failure tooSlowFailure(const QString& host) {
    const AnswerLimits& limits = answerLimits();
    // Dividing by 1000.0 keeps fractions of a second: a window of 2500 ms reads 2.5, where integer
    // division would give 2.
    return make(FailureKind::network, 0,
                QStringLiteral("服务器的回答太慢：%1 秒里收到的不到 %2，已停止。（%3）")
                    .arg(limits.progressWindowMs / 1000.0)
                    .arg(byteSizeText(limits.progressBytes), host));
}

Failure statusFailure(int status, const QByteArray& reason, RequestPurpose purpose) {
    const QString suffix = statusSuffix(status, reason);
    // The single statuses must be tested before the ranges below, or 401, 404, 410 and 412 would
    // end as refused and 507 would lose its own text.
    if (status == 401) {
        return make(FailureKind::credentials, status,
                    QStringLiteral("服务器拒绝了用户名或密码。") + suffix);
    }
    if (status == 404 || status == 410) {
        return make(FailureKind::notFound, status,
                    QStringLiteral("服务器上没有这个地址。") + suffix);
    }
    // 412 means that a condition sent with the request, such as If-Match, did not hold, so it gets
    // a kind apart from other refusals.
    if (status == 412) {
        return make(FailureKind::precondition, status,
                    QStringLiteral("这张名片在服务器上已经变了。") + suffix);
    }
    if (status == 507) {
        return make(FailureKind::server, status, QStringLiteral("服务器空间不足。") + suffix);
    }
    // Only here does purpose matter: a 415 to an upload blames the card, to anything else the
    // request.
    if (status >= 400 && status < 500) {
        const QString what = purpose == RequestPurpose::upload
                                 ? QStringLiteral("服务器拒绝了这张名片。")
                                 : QStringLiteral("服务器拒绝了这个请求。");
        return make(FailureKind::refused, status, what + suffix);
    }
    if (status >= 500) {
        return make(FailureKind::server, status, QStringLiteral("服务器出错。") + suffix);
    }
    // What is left lies below 400, such as a 304, and gives the caller nothing to use.
    return make(FailureKind::malformed, status, QStringLiteral("服务器的回答无法读懂。") + suffix);
}

}  // namespace cardsync
