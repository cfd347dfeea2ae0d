// What the find line asks of the engine at each keystroke over 1,000,000 contacts: the best
// 1001 matches (enough for "共 1000 多个"), for the first key typed and the tenth, for a single
// family name, two-character names, pinyin, three digits and more, a word of an address or an
// e-mail, and a text no record has. Prints the time per answer and the matches found.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "contact_generator.h"
#include "contacts/record_engine.h"

namespace {

constexpr int recordCount = 1'000'000;
constexpr std::size_t cardLimit = 1001;

contacts::RecordEngine& openedEngine() {
    static contacts::RecordEngine engine;
    if (!engine.isOpen()) {
        const std::string path = bench::cachedContactFile(FIND_BENCH_CACHE_DIR, recordCount);
        if (!engine.openFile(path)) {
            throw std::runtime_error(engine.lastErrorText());
        }
    }
    return engine;
}

void findTyped(benchmark::State& state, const std::string& typed) {
    contacts::RecordEngine& engine = openedEngine();
    std::vector<std::int64_t> ids;
    bool more = false;
    for (auto _ : state) {
        if (!engine.findMatching(typed, cardLimit, ids, more)) {
            state.SkipWithError(engine.lastErrorText().c_str());
            break;
        }
        benchmark::DoNotOptimize(ids.data());
    }
    state.counters["matches"] = static_cast<double>(ids.size()) + (more ? 0.5 : 0.0);
}

// First key, then the tenth, of what a person types (an input method gives whole characters).
const std::pair<const char*, const char*> keystrokes[] = {
    {"family name, 1st key", "李"},
    {"two-character name, 2nd key", "张伟"},
    {"two-character name, rare", "苏雷"},
    {"whole name", "王芳芳"},
    {"pinyin, 1st key", "z"},
    {"pinyin initials", "zw"},
    {"pinyin, 10th key", "zhangweimi"},
    {"pinyin with a space", "zhang w"},
    {"three digits", "600"},
    {"number, 10th key", "0106000009"},
    {"e-mail, 10th key", "user123456"},
    {"address word", "中关村"},
    {"Latin name", "Smith"},
    {"given-name character, 1st key", "鑫"},
    {"nobody, 10th key", "没有这个人没有这个人"},
};

const bool registered = [] {
    for (const auto& [label, typed] : keystrokes) {
        benchmark::RegisterBenchmark((std::string("find/") + label).c_str(), findTyped,
                                     std::string(typed))
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
