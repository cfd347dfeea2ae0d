/*
 * Turns UTC timestamps into local time followed by the zone's offset. localOutcomeText cuts the
 * leading timestamp off an outcome and hands it to localTimeText; text that does not parse comes
 * back unchanged.
 */
#include "sync/local_time.h"

#include <QDateTime>
#include <QString>
#include <cstdlib>

namespace cardsync {

namespace {

// "UTC+8", "UTC+5:30", "UTC-3", or "UTC" for no offset.
QString zoneText(int offsetSeconds) {
    if (offsetSeconds == 0) {
        return QStringLiteral("UTC");
    }
    // The sign is written separately, so the division works on the absolute value: -12600 s is 210
    // minutes, giving "UTC-3:30".
    const int minutes = std::abs(offsetSeconds) / 60;
    QString text =
        QStringLiteral("UTC") + (offsetSeconds > 0 ? u'+' : u'-') + QString::number(minutes / 60);
    if (minutes % 60 != 0) {
        text += QStringLiteral(":%1").arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    return text;
}

}  // namespace

std::string localTimeText(const std::string& utc) {
    // The text needs its trailing "Z" or offset, as Qt reads an ISO time without one as local.
    const QDateTime time = QDateTime::fromString(QString::fromStdString(utc), Qt::ISODate);
    if (!time.isValid()) {
        return utc;
    }
    const QDateTime local = time.toLocalTime();
    return (local.toString(QStringLiteral("yyyy-MM-dd HH:mm")) + QStringLiteral("（") +
            zoneText(local.offsetFromUtc()) + QStringLiteral("）"))
        .toStdString();
}

std::string localOutcomeText(const std::string& outcome) {
    const std::size_t space = outcome.find(' ');
    if (space == std::string::npos) {
        return outcome;
    }
    return localTimeText(outcome.substr(0, space)) + outcome.substr(space);
}

}  // namespace cardsync
