// The three-way merge of one card's seven fields against the version last synced.
#pragma once

#include <array>

#include "contacts/record_sync.h"
#include "sync/sync_run.h"

namespace cardsync {

struct FieldMerge {
    contacts::SyncFields fields;  // what the record holds after the merge
    std::array<bool, contacts::contactFieldCount> conflict{};  // changed both ways, differently
    int conflicts = 0;  // left for the person (always 0 when prefer settles them)
};

// Per field: equal on both sides, or changed on one side only, takes that value; changed to
// different values on both sides is a conflict, settled by prefer, else the local value stays
// and the field is marked.
FieldMerge mergeFields(const contacts::SyncFields& base, const contacts::SyncFields& local,
                       const contacts::SyncFields& server, Prefer prefer);

}  // namespace cardsync
