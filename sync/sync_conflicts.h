// The conflicts a sync left for the person, one card at a time, and their settling: for each
// field that both sides changed differently, the local or the server value.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "contacts/record_engine.h"
#include "contacts/record_sync.h"

namespace cardsync {

struct WaitingConflict {
    std::int64_t record = 0;
    contacts::SyncFields local;   // the record as it is
    contacts::SyncFields server;  // the server's card as the sync last saw it
    // Fields changed both ways to different values: the person chooses these.
    std::array<bool, contacts::contactFieldCount> conflicting{};
};

// The first conflict after record `after` in file order; found false when none is left.
bool nextConflict(contacts::RecordEngine& engine, std::int64_t after, WaitingConflict& conflict,
                  bool& found);

// Settles the conflict of that record in one transaction: each conflicting field takes the
// server's value where takeServer says so, else keeps the local one; fields changed on one side
// only take that side's. The server's card becomes the base, so that the next sync sends the
// result over it with its ETag. False with the engine's error; found false when the record has
// no conflict any more (a sync settled it meanwhile).
bool settleConflict(contacts::RecordEngine& engine, std::int64_t record,
                    const std::array<bool, contacts::contactFieldCount>& takeServer, bool& found);

// The same inside a batch the caller has begun, on a record it has just read there with its
// link and its waiting conflict: the record is left as settled. False with the engine's error.
// The record's card keeps what the server's lacks (kept_card.h), its telephones read in region.
bool settleInBatch(contacts::RecordSync& state, contacts::SyncRecord& record,
                   const std::array<bool, contacts::contactFieldCount>& takeServer,
                   const std::string& region = "CN");

}  // namespace cardsync
