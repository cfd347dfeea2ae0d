// What each user command costs on contact files of 10,000, 100,000 and 1,000,000 records: the
// engine calls behind it and the real card window, on Qt's offscreen platform.
// Usage: commands_bench <data dir with contacts-N.edb> [benchmark flags]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/navigation.h"
#include "contacts/record_engine.h"
#include "dialogs/record_editor.h"
#include "dialogs/search_window.h"
#include "dialogs/trim_spaces.h"
#include "toolkit/toolkit.h"

namespace {

std::string dataDirectory;
std::unique_ptr<toolkit::Window> card;

contacts::RecordEngine& engine() {
    return contacts::recordEngine();
}

std::string fileFor(const benchmark::State& state) {
    return dataDirectory + "/contacts-" + std::to_string(state.range(0)) + ".edb";
}

// Opens the file of this benchmark's size as the program's one file, unless it is open.
void useFile(const benchmark::State& state) {
    static std::string openPath;
    const std::string path = fileFor(state);
    if (openPath == path && engine().isOpen()) {
        return;
    }
    engine().closeFile();
    if (!engine().openFile(path)) {
        throw std::runtime_error(engine().lastErrorText());
    }
    openPath = path;
}

void goToMiddle() {
    engine().goFirst();
    engine().skipRecords(engine().recordCount() / 2);
}

std::vector<std::string> currentTexts() {
    std::vector<std::string> texts;
    for (int field = 1; field <= engine().fieldCount(); ++field) {
        texts.push_back(engine().readField(field).text);
    }
    return texts;
}

void sizes(benchmark::internal::Benchmark* bench) {
    bench->Arg(10'000)->Arg(100'000)->Arg(1'000'000);
}

void BM_OpenToFirstCard(benchmark::State& state) {
    const std::string path = fileFor(state);
    for (auto _ : state) {
        engine().closeFile();
        if (!engine().openFile(path)) {
            state.SkipWithError(engine().lastErrorText().c_str());
            break;
        }
        engine().goFirst();
        app::showCurrentRecord();
    }
    engine().closeFile();
}
BENCHMARK(BM_OpenToFirstCard)->Apply(sizes)->Unit(benchmark::kMillisecond);

void BM_GoFirst(benchmark::State& state) {
    useFile(state);
    for (auto _ : state) {
        engine().goFirst();
    }
}
BENCHMARK(BM_GoFirst)->Apply(sizes)->Unit(benchmark::kMicrosecond);

void BM_GoLast(benchmark::State& state) {
    useFile(state);
    for (auto _ : state) {
        engine().goLast();
    }
}
BENCHMARK(BM_GoLast)->Apply(sizes)->Unit(benchmark::kMicrosecond);

void BM_SkipRecords(benchmark::State& state) {
    useFile(state);
    goToMiddle();
    std::int64_t step = 1;
    for (auto _ : state) {
        engine().skipRecords(step);
        step = -step;
    }
}
BENCHMARK(BM_SkipRecords)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// The seven labels, the count and the number.
void BM_ShowCurrentRecord(benchmark::State& state) {
    useFile(state);
    goToMiddle();
    for (auto _ : state) {
        app::showCurrentRecord();
    }
}
BENCHMARK(BM_ShowCurrentRecord)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// The same, then the whole card painted as the user sees it, sky picture included.
void BM_ShowCurrentRecordPainted(benchmark::State& state) {
    useFile(state);
    goToMiddle();
    for (auto _ : state) {
        app::showCurrentRecord();
        card->widget()->repaint();
    }
}
BENCHMARK(BM_ShowCurrentRecordPainted)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// "下一记录" then "上一记录" from the middle of the file: two moves and two redraws.
void BM_NextPreviousCommands(benchmark::State& state) {
    useFile(state);
    goToMiddle();
    for (auto _ : state) {
        app::goNextRecord();
        app::goPreviousRecord();
    }
}
BENCHMARK(BM_NextPreviousCommands)->Apply(sizes)->Unit(benchmark::kMicrosecond);

// The engine's own pass, with the cheapest condition on field 1: what the commands' scans
// cost without the window toolkit.
void BM_FindRecordEngine(benchmark::State& state) {
    useFile(state);
    const std::string_view wanted = "查无此人";
    for (auto _ : state) {
        engine().goFirst();
        benchmark::DoNotOptimize(
            engine().findRecord([&] { return engine().readFieldView(1).text == wanted; }));
    }
}
BENCHMARK(BM_FindRecordEngine)->Apply(sizes)->Unit(benchmark::kMillisecond);

// The search behind "开始查找", as searchByName runs it: the name index leads, and the real
// condition on a real search window decides.
void searchScan(benchmark::State& state, const std::string& typed, bool expectHit) {
    useFile(state);
    toolkit::Window window(dialogs::searchWindowName);
    toolkit::setText(window, "编辑框1", typed);
    for (auto _ : state) {
        engine().goFirst();
        const bool found = engine().findRecordNamed(
            dialogs::trimSpaces(toolkit::getText(window, "编辑框1")), dialogs::matchesSearchName);
        if (found != expectHit || (found && engine().recordNumber() != engine().recordCount())) {
            state.SkipWithError("the search did not end where it should");
            break;
        }
        if (found) {
            app::showCurrentRecord();
        }
    }
}

void BM_SearchHitAtEnd(benchmark::State& state) {
    useFile(state);
    engine().goLast();
    // Spaces around the name, as a user may type them: the search trims them.
    searchScan(state, "  " + engine().readField(1).text + " ", true);
}
BENCHMARK(BM_SearchHitAtEnd)->Apply(sizes)->Unit(benchmark::kMillisecond);

void BM_SearchMiss(benchmark::State& state) {
    searchScan(state, "查无此人", false);
}
BENCHMARK(BM_SearchMiss)->Apply(sizes)->Unit(benchmark::kMillisecond);

// "加入记录" with a new name: the duplicate test, as addEditorRecord runs it.
void BM_DuplicateCheck(benchmark::State& state) {
    useFile(state);
    toolkit::Window window(dialogs::editorWindowName);
    toolkit::setText(window, "编辑框1", "新来的联系人");
    for (auto _ : state) {
        engine().goFirst();
        if (engine().findRecordNamed(toolkit::getText(window, "编辑框1"),
                                     dialogs::matchesEditorName)) {
            state.SkipWithError("the new name is in the file");
            break;
        }
    }
}
BENCHMARK(BM_DuplicateCheck)->Apply(sizes)->Unit(benchmark::kMillisecond);

// A durable add and the redraw; the added records are removed afterwards, untimed.
void BM_AddRecord(benchmark::State& state) {
    useFile(state);
    const std::vector<std::string> record = {"基准测试",         "工程师",    "某某公司",
                                             "某某路 1 号",      "123456789", "010-12345678",
                                             "bench@example.com"};
    std::int64_t added = 0;
    for (auto _ : state) {
        if (!engine().addRecord(record)) {
            state.SkipWithError(engine().lastErrorText().c_str());
            break;
        }
        app::showCurrentRecord();
        ++added;
    }
    for (std::int64_t k = 0; k < added; ++k) {
        engine().goLast();
        engine().skipRecords(-k);
        engine().deleteRecord();
    }
    engine().purgeDeleted();
}
BENCHMARK(BM_AddRecord)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(50);

// "确定修改" on the middle record: a durable rewrite and the redraw.
void BM_ModifyRecord(benchmark::State& state) {
    useFile(state);
    goToMiddle();
    const auto original = currentTexts();
    auto changed = original;
    changed[6] = "changed@example.com";
    bool toggle = false;
    for (auto _ : state) {
        // SQLite skips a rewrite of identical bytes, so alternate to make each save real.
        toggle = !toggle;
        if (!engine().modifyRecord(toggle ? changed : original)) {
            state.SkipWithError(engine().lastErrorText().c_str());
            break;
        }
        app::showCurrentRecord();
    }
    engine().modifyRecord(original);
}
BENCHMARK(BM_ModifyRecord)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(50);

// "删除记录" answered Yes: the middle record is deleted and purged, the rest numbered anew and
// the first shown. It is added back at the end afterwards, untimed, so the size stays.
void BM_DeleteRecord(benchmark::State& state) {
    // On a copy: adding the record back at the end reorders the file, and the other
    // benchmarks rely on the generated order.
    const std::string scratch =
        dataDirectory + "/scratch-" + std::to_string(state.range(0)) + ".edb";
    engine().closeFile();
    std::filesystem::copy_file(fileFor(state), scratch,
                               std::filesystem::copy_options::overwrite_existing);
    // The copy on disk first: else the first durable commit writes the whole copied file.
    if (const int fd = ::open(scratch.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    if (!engine().openFile(scratch)) {
        state.SkipWithError(engine().lastErrorText().c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        goToMiddle();
        const auto texts = currentTexts();
        state.ResumeTiming();
        engine().deleteRecord();
        engine().purgeDeleted();
        engine().goFirst();
        app::showCurrentRecord();
        state.PauseTiming();
        if (!engine().addRecord(texts)) {
            state.SkipWithError(engine().lastErrorText().c_str());
        }
        state.ResumeTiming();
    }
    engine().closeFile();
    std::filesystem::remove(scratch);
}
BENCHMARK(BM_DeleteRecord)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: commands_bench <data dir> [benchmark flags]\n");
        return 2;
    }
    dataDirectory = argv[1];
    toolkit::Application application(argc, argv);
    card = std::make_unique<toolkit::Window>(app::mainWindowName);
    card->widget()->show();
    QApplication::processEvents();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    engine().closeFile();
    card.reset();
}
