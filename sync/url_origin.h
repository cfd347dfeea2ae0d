// Where the password may go: the origin (scheme, host, port) of the address the person gave, and
// nowhere else a server points to.
#pragma once

#include <QString>
#include <QUrl>

namespace cardsync {

// Same scheme, host and port, the scheme's default port counted as written.
bool sameOrigin(const QUrl& a, const QUrl& b);

// The address as the person may be shown it: without user name or password, encoded, and cut
// short when a server sends an endless one.
QString shownAddress(const QUrl& url);

// Whether the typed address carries a user name or password before its host, read from the
// text itself, since QUrl takes "alice:pw@host" for a scheme and a path.
bool holdsCredentials(const QString& address);

}  // namespace cardsync
