/*
 * Merges a card field by field, each settled on its own from its base, local and server values.
 */
#include "sync/field_merge.h"

namespace cardsync {

FieldMerge mergeFields(const contacts::SyncFields& base, const contacts::SyncFields& local,
                       const contacts::SyncFields& server, Prefer prefer) {
    FieldMerge merge;
    for (std::size_t i = 0; i < merge.fields.size(); ++i) {
        if (local[i] == server[i] || server[i] == base[i]) {
            merge.fields[i] = local[i];
        } else if (local[i] == base[i]) {
            merge.fields[i] = server[i];
        } else {
            // With base A, local B and server C, Prefer::none keeps B and adds one conflict.
            merge.fields[i] = prefer == Prefer::server ? server[i] : local[i];
            merge.conflict[i] = prefer == Prefer::none;
            merge.conflicts += prefer == Prefer::none ? 1 : 0;
        }
    }
    return merge;
}

}  // namespace cardsync
