// The groups of records that are probably one person, found in 1,000,000 generated contacts from
// the keys kept beside them (the target: within two seconds), and their count alone.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <vector>

#include "contact_generator.h"
#include "contacts/record_engine.h"
#include "contacts/record_matching.h"

namespace {

constexpr int recordCount = 1'000'000;

contacts::RecordEngine& openedEngine() {
    static contacts::RecordEngine engine;
    if (!engine.isOpen() &&
        !engine.openFile(bench::cachedContactFile(DUPLICATES_BENCH_CACHE_DIR, recordCount))) {
        throw std::runtime_error(engine.lastErrorText());
    }
    return engine;
}

void BM_FindDuplicateGroups(benchmark::State& state) {
    contacts::RecordEngine& engine = openedEngine();
    std::vector<contacts::DuplicateGroup> groups;
    for (auto _ : state) {
        if (!engine.findDuplicateGroups(groups)) {
            state.SkipWithError(engine.lastErrorText().c_str());
            break;
        }
    }
    state.counters["groups"] = static_cast<double>(groups.size());
    state.SetItemsProcessed(state.iterations() * engine.recordCount());
}

void BM_DuplicateGroupCount(benchmark::State& state) {
    contacts::RecordEngine& engine = openedEngine();
    std::int64_t count = 0;
    for (auto _ : state) {
        if (!engine.duplicateGroupCount(count)) {
            state.SkipWithError(engine.lastErrorText().c_str());
            break;
        }
    }
    state.counters["groups"] = static_cast<double>(count);
    state.SetItemsProcessed(state.iterations() * engine.recordCount());
}

BENCHMARK(BM_FindDuplicateGroups)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DuplicateGroupCount)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    openedEngine();  // made, or upgraded, before any timing starts
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
