/*
 * Compares and inspects addresses: whether two share an origin, how one is shown, and whether a
 * typed one carries credentials. The first two work on parsed URLs, the last on the raw text.
 */
#include "sync/url_origin.h"

namespace cardsync {

namespace {

constexpr qsizetype shownAddressCap = 300;

int effectivePort(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https")  ? 443
                    : scheme == QLatin1String("http") ? 80
                                                      : -1);
}

}  // namespace

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.isValid() && b.isValid() && !a.host().isEmpty() &&
           a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           effectivePort(a) == effectivePort(b);
}

QString shownAddress(const QUrl& url) {
    const QString text = url.adjusted(QUrl::RemoveUserInfo).toString(QUrl::FullyEncoded);
    return text.size() > shownAddressCap ? text.left(shownAddressCap) + QStringLiteral("…") : text;
}

bool holdsCredentials(const QString& address) {
    QString authority = address.trimmed();
    const qsizetype scheme = authority.indexOf(QLatin1String("://"));
    if (scheme >= 0) {
        authority = authority.mid(scheme + 3);
    }
    qsizetype end = authority.size();
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = authority.indexOf(stop);
        if (at >= 0 && at < end) {
            end = at;
        }
    }
    return authority.left(end).contains(QLatin1Char('@'));
}

}  // namespace cardsync
