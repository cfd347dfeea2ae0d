/*
 * Holds the one set of bounds that the whole process shares, handed out by reference, and words
 * byte counts for messages.
 */
#include "sync/answer_limits.h"

namespace cardsync {

namespace {

AnswerLimits current;

}  // namespace

const AnswerLimits& answerLimits() {
    return current;
}

void setAnswerLimitsForTesting(const AnswerLimits& limits) {
    current = limits;
}

QString byteSizeText(qint64 bytes) {
    if (bytes > 0 && bytes % (qint64(1) << 20) == 0) {
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    }
    if (bytes > 0 && bytes % 1024 == 0) {
        return QStringLiteral("%1 KiB").arg(bytes >> 10);
    }
    // A count that is no whole KiB stays exact: 1536 gives "1536 字节".
    return QStringLiteral("%1 字节").arg(bytes);
}

}  // namespace cardsync
