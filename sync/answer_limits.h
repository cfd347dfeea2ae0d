// How much of a server's answer the client takes, whatever the server sends: each answer, what
// it spools to disk, the depth and text of its XML, the entries held at once, one card, and the
// least an answer must keep delivering once it has begun.
#pragma once

#include <QString>
#include <QtGlobal>

#include "formats/input_file.h"

namespace cardsync {

struct AnswerLimits {
    qint64 memoryBytes = qint64(32) << 20;  // an answer held in memory: a card, an error body
    qint64 spoolBytes = qint64(256) << 20;  // a multistatus, spooled to a temporary file
    // One card with all its lines, as an import takes it.
    qint64 cardBytes = qint64(exchange::defaultCardLimit);
    qint64 heldCardBytes = qint64(40) << 20;  // the cards of one multiget held at once
    qint64 textBytes = qint64(64) << 10;      // an element's text (but a card's), a tag, a comment
    int depth = 32;                           // elements open at once
    qint64 entries = 100'000;                 // hrefs held at once for one sync
    int progressWindowMs = 60'000;            // an answer that has begun delivers, each window,
    qint64 progressBytes = 1024;              // at least this much
};

const AnswerLimits& answerLimits();
// For tests: small bounds in place of the real ones; a default AnswerLimits puts them back.
void setAnswerLimitsForTesting(const AnswerLimits& limits);

// "256 MiB", "64 KiB", "100 字节".
QString byteSizeText(qint64 bytes);

}  // namespace cardsync
