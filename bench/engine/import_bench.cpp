// The streamed import's figures: N generated records through beginImport / importRecord /
// commitImport into an empty contact file, beside the floor of sqlite3's own `.import` of the
// same rows into the same schema (the records with their indexes and count triggers, the cards
// table present). Each run is a child process of its own, so that its peak resident size is its
// own. Usage: import_bench [N ...] (100000 and 1000000 by default); needs sqlite3 in PATH for
// the floor.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "contact_generator.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"

namespace {

struct Figures {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
};

// Runs body in a child; its wall time from fork to exit, and its peak resident size.
Figures inChild(const std::function<bool()>& body) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, elapsed.count(),
            static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// A card of the size an imported one has: every field as a property, and a few kept aside.
contacts::StoredCard cardOf(const std::vector<std::string>& record) {
    std::string vcard = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + record[0] + "\r\nTITLE:" + record[1] +
                        "\r\nORG:" + record[2] + "\r\nADR:;;" + record[3] +
                        ";;;;\r\nTEL:" + record[4] + "\r\nTEL;TYPE=WORK:" + record[5] +
                        "\r\nEMAIL:" + record[6] +
                        "\r\nNOTE:bench\r\nBDAY:1980-01-01\r\nEND:VCARD\r\n";
    return {std::move(vcard), "FN\nTITLE\nORG\nADR\nTEL\nTEL\nEMAIL\n"};
}

bool engineImport(const std::string& path, int records, bool withCards) {
    contacts::RecordEngine engine;
    if (!engine.createFile(path, contacts::contactFields()) || !engine.openFile(path) ||
        !engine.beginImport()) {
        std::fprintf(stderr, "%s\n", engine.lastErrorText().c_str());
        return false;
    }
    for (int k = 1; k <= records; ++k) {
        const std::vector<std::string> record = bench::contactRecord(k, records);
        if (!engine.importRecord(record, withCards ? cardOf(record) : contacts::StoredCard{})) {
            std::fprintf(stderr, "%s\n", engine.lastErrorText().c_str());
            return false;
        }
    }
    if (!engine.commitImport()) {
        std::fprintf(stderr, "%s\n", engine.lastErrorText().c_str());
        return false;
    }
    return engine.recordCount() == records;
}

// What generating the rows alone costs, to tell apart from the import.
bool generateOnly(int records) {
    std::size_t bytes = 0;
    for (int k = 1; k <= records; ++k) {
        for (const std::string& field : bench::contactRecord(k, records)) {
            bytes += field.size();
        }
    }
    return bytes > 0;
}

std::string csvField(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

void writeCsv(const std::string& path, int records) {
    std::ofstream out(path, std::ios::binary);
    for (int k = 1; k <= records; ++k) {
        const std::vector<std::string> record = bench::contactRecord(k, records);
        for (std::size_t field = 0; field < record.size(); ++field) {
            out << (field > 0 ? "," : "") << csvField(record[field]);
        }
        out << "\n";
    }
}

// sqlite3's `.import` into an empty file of the engine's own schema, in one transaction as the
// tool makes it.
bool sqliteImport(const std::string& path, const std::string& csv) {
    contacts::RecordEngine engine;
    if (!engine.createFile(path, contacts::contactFields())) {
        return false;
    }
    const std::string command = ".import --csv " + csv + " records";
    ::execlp("sqlite3", "sqlite3", path.c_str(), command.c_str(), static_cast<char*>(nullptr));
    return false;
}

void print(const char* what, int records, const Figures& figures) {
    if (!figures.ok) {
        std::printf("%-34s %8d records: failed\n", what, records);
        return;
    }
    std::printf("%-34s %8d records: %7.2f s  %6.2f s per 100k  peak %6.1f MiB\n", what, records,
                figures.seconds, figures.seconds * 100000.0 / records, figures.peakMiB);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int k = 1; k < argc; ++k) {
        sizes.push_back(std::atoi(argv[k]));
    }
    if (sizes.empty()) {
        sizes = {100'000, 1'000'000};
    }
    // Beside the other benchmarks' files, on the disk the build is on.
    const std::filesystem::path dir =
        std::filesystem::path(ENGINE_BENCH_CACHE_DIR) / ("import-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const int records : sizes) {
        const std::string csv = (dir / "rows.csv").string();
        writeCsv(csv, records);
        const auto fresh = [&dir](const char* name) {
            const std::filesystem::path path = dir / name;
            std::filesystem::remove(path);
            std::filesystem::remove(path.string() + "-journal");
            return path.string();
        };
        print("generating the rows alone", records, inChild([&] { return generateOnly(records); }));
        const std::string withoutCards = fresh("engine.edb");
        print("engine import, no cards", records,
              inChild([&] { return engineImport(withoutCards, records, false); }));
        const std::string withCards = fresh("cards.edb");
        print("engine import, every card kept", records,
              inChild([&] { return engineImport(withCards, records, true); }));
        const std::string floor = fresh("floor.edb");
        print("sqlite3 .import (floor)", records,
              inChild([&] { return sqliteImport(floor, csv); }));
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
