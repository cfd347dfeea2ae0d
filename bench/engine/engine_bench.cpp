// The record engine's costs on files of 10,000, 100,000 and 1,000,000 records.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "contact_generator.h"
#include "contacts/record_engine.h"

namespace {

// Times the record engine by itself: opening, recounting, moving, reading, searching, adding and
// backing up. Each benchmark gets a generated file of its size argument from the cache, opens it
// through openOrThrow and times what runs inside its state loop. The cached files serve several
// benchmarks, so one that writes either takes its records out again or works on a scratch copy. A
// failed open throws instead of skipping the benchmark.
void openOrThrow(contacts::RecordEngine& engine, const std::string& path) {
    if (!engine.openFile(path)) {
        throw std::runtime_error(engine.lastErrorText());
    }
}

// The generated file of state.range(0) records, made before the first timing of that size.
std::string contactFile(const benchmark::State& state) {
    return bench::cachedContactFile(ENGINE_BENCH_CACHE_DIR, static_cast<int>(state.range(0)));
}

void applySizes(benchmark::internal::Benchmark* bench) {
    bench->Arg(10'000)->Arg(100'000)->Arg(1'000'000);
}

void BM_Open(benchmark::State& state) {
    const std::string path = contactFile(state);
    for (auto _ : state) {
        // A new engine each round, so that no round starts with a file already open; its
        // construction and closing are timed too.
        contacts::RecordEngine engine;
        openOrThrow(engine, path);
        benchmark::DoNotOptimize(engine.recordCount());
        engine.closeFile();
    }
}
BENCHMARK(BM_Open)->Apply(applySizes)->Unit(benchmark::kMillisecond);

// The full recount the card makes after its first paint, on a sound file.
void BM_VerifyCounts(benchmark::State& state) {
    const std::string path = contactFile(state);
    contacts::RecordEngine engine;
    openOrThrow(engine, path);
    for (auto _ : state) {
        if (!engine.verifyCounts()) {
            throw std::runtime_error(engine.lastErrorText());
        }
    }
}
BENCHMARK(BM_VerifyCounts)->Apply(applySizes)->Unit(benchmark::kMillisecond);

void BM_Navigate(benchmark::State& state) {
    const std::string path = contactFile(state);
    contacts::RecordEngine engine;
    openOrThrow(engine, path);
    for (auto _ : state) {
        // One figure covers all four moves: to record 1, to 2, back to 1, then to the end, which
        // is where the next round's goFirst starts from.
        engine.goFirst();
        engine.skipRecords(1);
        engine.skipRecords(-1);
        engine.goLast();
        benchmark::DoNotOptimize(engine.recordNumber());
    }
    state.SetLabel("goFirst + skip(+1) + skip(-1) + goLast");
}
BENCHMARK(BM_Navigate)->Apply(applySizes)->Unit(benchmark::kMicrosecond);

void BM_ReadSevenFields(benchmark::State& state) {
    const std::string path = contactFile(state);
    contacts::RecordEngine engine;
    openOrThrow(engine, path);
    engine.goLast();
    for (auto _ : state) {
        // Fields count from 1, and the time reported is for all seven together.
        for (int field = 1; field <= 7; ++field) {
            benchmark::DoNotOptimize(engine.readField(field));
        }
    }
}
BENCHMARK(BM_ReadSevenFields)->Apply(applySizes)->Unit(benchmark::kNanosecond);

// As the program searches: from the first record, compare field 1 with the wanted name.
void BM_FindNoHit(benchmark::State& state) {
    const std::string path = contactFile(state);
    contacts::RecordEngine engine;
    openOrThrow(engine, path);
    // The condition must fail on every record for the pass to cover the whole file; a generated
    // name equal to this would end it early.
    const std::string wanted = "nope";
    for (auto _ : state) {
        engine.goFirst();
        const bool found = engine.findRecord([&] { return engine.readField(1).text == wanted; });
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindNoHit)->Apply(applySizes)->Unit(benchmark::kMillisecond);

// One durable add; the added records are removed again afterwards, outside the timing.
void BM_AddRecord(benchmark::State& state) {
    const std::string path = contactFile(state);
    contacts::RecordEngine engine;
    openOrThrow(engine, path);
    const std::vector<std::string> record = {"基准测试",         "工程师",    "某某公司",
                                             "某某路 1 号",      "123456789", "010-12345678",
                                             "bench@example.com"};
    std::int64_t added = 0;
    for (auto _ : state) {
        if (!engine.addRecord(record)) {
            state.SkipWithError(engine.lastErrorText().c_str());
            break;
        }
        // Counts successful adds only, so that the cleanup removes just these even when the loop
        // broke off.
        ++added;
    }
    // Deleted records are taken to keep their places until the purge, hence the growing step back.
    // With 10,000 records and 100 added, k = 0 deletes number 10,100 and k = 99 number 10,001;
    // purging inside the loop would shift the end and make later steps overshoot.
    for (std::int64_t k = 0; k < added; ++k) {
        engine.goLast();
        engine.skipRecords(-k);
        engine.deleteRecord();
    }
    engine.purgeDeleted();
}
BENCHMARK(BM_AddRecord)->Apply(applySizes)->Unit(benchmark::kMillisecond)->Iterations(100);

// A copy into backups/ of a scratch copy of the file: one that is kept (the file changed since
// the newest) and one found identical to the newest and dropped, which reads both files.
void BM_BackupCopy(benchmark::State& state) {
    const bool identical = state.range(1) != 0;
    const std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                          ("engine-bench-backup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    const std::string path = (scratch / "ming.edb").string();
    std::filesystem::copy_file(contactFile(state), path,
                               std::filesystem::copy_options::overwrite_existing);
    {
        // This scope ends the engine's life before the scratch directory is removed.
        contacts::RecordEngine engine;
        openOrThrow(engine, path);
        std::string made;
        const std::vector<std::string> record(7, "基准测试");
        for (auto _ : state) {
            if (!identical) {
                // The add makes the file differ from the newest backup, so the copy is kept; its
                // own cost stays out of the timing.
                state.PauseTiming();
                engine.addRecord(record);
                state.ResumeTiming();
            }
            if (!engine.backupFile("manual", made)) {
                state.SkipWithError(engine.lastErrorText().c_str());
                break;
            }
        }
        // Taken after the loop, so the added records count; the division drops any part of a KiB,
        // 5,000 bytes giving 4.
        state.counters["KiB"] = static_cast<double>(std::filesystem::file_size(path) / 1024);
    }
    std::filesystem::remove_all(scratch);
}
BENCHMARK(BM_BackupCopy)
    ->ArgsProduct({{10'000, 100'000}, {0, 1}})
    ->ArgNames({"records", "identical"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
