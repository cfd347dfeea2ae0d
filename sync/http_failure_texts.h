// The Chinese texts of the client's failures, each with the server's status after it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "sync/carddav_client.h"

namespace cardsync {

// What a request was for, so that a refusal names it.
enum class RequestPurpose { other, upload };

// "（HTTP 413 Payload Too Large）": the reason the server sent, or the usual one when it sent none.
QString statusSuffix(int status, const QByteArray& reason);

Failure networkFailure(const QString& qtError, const QString& host);
Failure certificateFailure(const QString& errors);
Failure insecureFailure();
Failure redirectFailure();
// The server pointed to where, another origin than the address given.
Failure elsewhereFailure(const QUrl& where);
Failure malformedFailure();
Failure notCardDavFailure();
// why begins "服务器的回答太大".
Failure tooLargeFailure(const QString& why, FailureKind kind = FailureKind::tooLarge);
// More hrefs than are held at once for one sync.
Failure tooManyEntriesFailure();
// The body passed its bound.
Failure bodyTooLargeFailure(qint64 limit);
// An answer that has begun and then delivers less than the least in a window.
Failure tooSlowFailure(const QString& host);
// A non-2xx answer as the failure it means.
Failure statusFailure(int status, const QByteArray& reason, RequestPurpose purpose);

}  // namespace cardsync
