// The engine's inside for its own functions that are not its members (the reading of the open
// file, which lives with the other reads).
#pragma once

#include "contacts/record_engine.h"
#include "contacts/record_engine_impl.h"

namespace contacts {

struct EngineInside {
    static RecordEngine::Impl& of(RecordEngine& engine) { return *engine.impl_; }
};

}  // namespace contacts
