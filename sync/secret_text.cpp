#include "sync/secret_text.h"

#include <string.h>

namespace cardsync {

void wipeSecret(QString& secret) {
    // data() on a text held once neither copies nor moves it.
    if (secret.isDetached() && !secret.isEmpty()) {
        ::explicit_bzero(secret.data(), static_cast<std::size_t>(secret.size()) * sizeof(QChar));
    }
    secret.clear();
}

}  // namespace cardsync
