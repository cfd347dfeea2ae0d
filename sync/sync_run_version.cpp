// Which vCard version an upload goes in: 3.0, which every server takes, unless the card came as
// 4.0 and the server says it takes 4.0, so that it goes back in the form it came in.
#include "sync/sync_run_state.h"

namespace cardsync::run {

exchange::VCardVersion SyncRun::uploadVersion(std::string_view base) {
    if (base.empty() || !isVCard4(base)) {
        return exchange::VCardVersion::v30;
    }
    if (!takesVCard4_) {
        // Asked only when a 4.0 card goes up, so that an idle sync stays one request; a server
        // that cannot say is sent 3.0.
        bool offers = false;
        takesVCard4_ = !client_->offersVCard4(book_, offers) && offers;
    }
    return *takesVCard4_ ? exchange::VCardVersion::v40 : exchange::VCardVersion::v30;
}

}  // namespace cardsync::run
