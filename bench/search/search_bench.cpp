// The search window's scan over 1,000,000 contacts, for the last record's name and for a name
// that no record has: goFirst and findRecord with the window's own condition, which reads and
// trims the box for every record. Beside it, the same scan with a condition that only compares
// a fixed name, as the engine's floor.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>
#include <stdexcept>

#include "contact_generator.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "dialogs/compare_text.h"
#include "dialogs/search_window.h"
#include "toolkit/toolkit.h"

namespace {

constexpr int recordCount = 1'000'000;
// The name of the last record only; no other record has it.
const std::string lastName = bench::contactRecord(recordCount, recordCount)[0];
// A name that no record has.
const std::string missingName = "没有这个人";

std::string benchFile() {
    return bench::cachedContactFile(SEARCH_BENCH_CACHE_DIR, recordCount);
}

contacts::RecordEngine& openedEngine() {
    contacts::RecordEngine& engine = contacts::recordEngine();
    if (!engine.isOpen() && !engine.openFile(benchFile())) {
        throw std::runtime_error(engine.lastErrorText());
    }
    return engine;
}

void scanAsTheWindowDoes(benchmark::State& state, const std::string& typed, bool found) {
    contacts::RecordEngine& engine = openedEngine();
    toolkit::Window window(dialogs::searchWindowName);
    toolkit::setText(window, "编辑框1", std::string(" ") + typed + "\u3000");
    for (auto _ : state) {
        engine.goFirst();
        const bool hit = engine.findRecord(dialogs::matchesSearchName);
        if (hit != found) {
            state.SkipWithError("wrong answer");
            break;
        }
        benchmark::DoNotOptimize(engine.recordNumber());
    }
    state.SetItemsProcessed(state.iterations() * engine.recordCount());
}

void scanWithFixedName(benchmark::State& state, const std::string& wanted, bool found) {
    contacts::RecordEngine& engine = openedEngine();
    const auto matches = [&] {
        return dialogs::compareText(wanted, engine.readField(contacts::fieldName).text) == 0;
    };
    for (auto _ : state) {
        engine.goFirst();
        if (engine.findRecord(matches) != found) {
            state.SkipWithError("wrong answer");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * engine.recordCount());
}

void BM_SearchWindowHitAtEnd(benchmark::State& state) {
    scanAsTheWindowDoes(state, lastName, true);
}
void BM_SearchWindowMiss(benchmark::State& state) {
    scanAsTheWindowDoes(state, missingName, false);
}
void BM_EngineFloorHitAtEnd(benchmark::State& state) {
    scanWithFixedName(state, lastName, true);
}
void BM_EngineFloorMiss(benchmark::State& state) {
    scanWithFixedName(state, missingName, false);
}

BENCHMARK(BM_SearchWindowHitAtEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchWindowMiss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineFloorHitAtEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineFloorMiss)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The window is never shown, so no display is needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    toolkit::setUpApplication();
    benchFile();  // made before any timing starts
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    contacts::recordEngine().closeFile();
    return 0;
}
