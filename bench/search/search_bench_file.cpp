#include "search_bench_file.h"

#include <sqlite3.h>

#include <array>
#include <filesystem>
#include <stdexcept>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"

namespace search_bench {
namespace {

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
}

std::array<std::string, 7> recordFor(int k) {
    const std::string number = std::to_string(k);
    return {k == recordCount ? std::string(lastName) : "联系人" + number,
            "工程师",
            "北京市某某科技有限公司",
            "海淀区中关村大街" + number + "号",
            std::to_string(10000000 + k),
            "010-" + std::to_string(60000000 + k),
            "user" + number + "@example.com"};
}

// Rows go straight in through SQLite, one transaction for all: the engine commits every add
// durably, which for a million records would take hours. The table is the engine's own, made
// by createFile, and the insert is the one the engine uses.
void fill(const std::string& path) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO records (f1, f2, f3, f4, f5, f6, f7) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?)",
                             -1, &insert, nullptr),
          db);
    for (int k = 1; k <= recordCount; ++k) {
        const auto record = recordFor(k);
        for (int field = 0; field < 7; ++field) {
            sqlite3_bind_text(insert, field + 1, record[field].c_str(),
                              static_cast<int>(record[field].size()), SQLITE_TRANSIENT);
        }
        check(sqlite3_step(insert), db);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

}  // namespace

std::string benchFile() {
    const std::filesystem::path directory = SEARCH_BENCH_CACHE_DIR;
    const std::string path = (directory / "search-1000000.edb").string();
    if (std::filesystem::exists(path)) {
        return path;
    }
    std::filesystem::create_directories(directory);
    const std::string building = path + ".building";
    std::filesystem::remove(building);
    std::array<contacts::FieldInfo, contacts::contactFieldCount> fields;
    for (int k = 0; k < contacts::contactFieldCount; ++k) {
        fields[k] = {std::string(contacts::contactFieldNames[k]), contacts::fieldTypeText,
                     contacts::contactFieldMaxLength};
    }
    contacts::RecordEngine engine;
    if (!engine.createFile(building, fields)) {
        throw std::runtime_error(engine.lastErrorText());
    }
    fill(building);
    // Only a finished file gets the cache name, so a run stopped halfway leaves none.
    std::filesystem::rename(building, path);
    return path;
}

}  // namespace search_bench
