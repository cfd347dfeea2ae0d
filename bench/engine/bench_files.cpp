/*
 * Builds contact files of a given record count for benchmarks and reuses them on later runs. A
 * cached file is returned when it opens and has the wanted count; otherwise the engine creates an
 * empty file under a temporary name, SQLite inserts the rows directly, and a rename puts the
 * result in the cache. The rows depend on the record number alone, so a rebuild gives the same
 * content.
 */
#include "bench_files.h"

#include <sqlite3.h>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"

namespace engine_bench {

namespace {

constexpr std::array<const char*, 12> surnames = {"王", "李", "张", "刘", "陈",   "杨",
                                                  "赵", "黄", "周", "吴", "欧阳", "司马"};
constexpr std::array<const char*, 12> givenNames = {"伟", "芳", "娜", "秀英", "敏", "静",
                                                    "丽", "强", "磊", "军",   "洋", "建国"};
constexpr std::array<const char*, 6> latinNames = {"Anna Schmidt", "John Miller", "Li Wei",
                                                   "Marie Dubois", "O'Connor",    "Zoë Ålund"};
constexpr std::array<const char*, 5> positions = {"经理", "工程师", "教师", "会计", "Sales"};

std::string repeatToLength(const std::string& piece, int characters) {
    std::string text;
    for (int k = 0; k < characters; ++k) {
        text += piece;
    }
    return text;
}

// Mostly Chinese names, some Latin ones, a few repeated, and now and then fields filled to
// the full 60 characters.
std::array<std::string, 7> recordFor(int k) {
    const int who = k % 50 == 0 ? k / 2 : k;  // every 50th repeats an earlier name
    // The number at the end keeps names apart although the lists are short: 13 gives John Miller
    // 13, 14 gives 张芳14. Record 50 uses 25 and becomes 李娜25, like record 25.
    std::string name =
        who % 10 == 3 ? std::string(latinNames[who % latinNames.size()]) + " " + std::to_string(who)
                      : std::string(surnames[who % surnames.size()]) +
                            givenNames[(who / 12) % givenNames.size()] + std::to_string(who);
    const bool full = k % 20 == 0;
    return {name,
            positions[k % positions.size()],
            full ? repeatToLength("单", 60) : "北京市某某科技有限公司",
            full ? repeatToLength("址", 60) : "海淀区中关村大街" + std::to_string(k) + "号",
            std::to_string(10000000 + k),
            "010-" + std::to_string(60000000 + k),
            "user" + std::to_string(k) + "@example.com"};
}

void check(int rc, sqlite3* db) {
    // DONE and ROW are how sqlite3_step reports success. The message belongs to the latest call on
    // the connection, so check must run before another one.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
}

// Fills a new contact file in one transaction; an engine add per record would sync each one.
void fill(const std::string& path, int records) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error, so createFile must have made the file
    // and its records table first.
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), db);
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO records (f1, f2, f3, f4, f5, f6, f7) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?)",
                             -1, &insert, nullptr),
          db);
    for (int k = 1; k <= records; ++k) {
        const auto record = recordFor(k);
        for (int field = 0; field < 7; ++field) {
            // Parameters count from 1 and the array from 0. The length is in bytes, and
            // SQLITE_TRANSIENT has SQLite copy the text.
            sqlite3_bind_text(insert, field + 1, record[field].c_str(),
                              static_cast<int>(record[field].size()), SQLITE_TRANSIENT);
        }
        check(sqlite3_step(insert), db);
        // A stepped statement takes no new values until it is reset.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

}  // namespace

std::string cachedContactFile(int records) {
    const std::filesystem::path dir = ENGINE_BENCH_CACHE_DIR;
    std::filesystem::create_directories(dir);
    const std::string path = (dir / ("contacts-" + std::to_string(records) + ".edb")).string();
    {
        contacts::RecordEngine engine;
        if (engine.openFile(path) && engine.recordCount() == records) {
            return path;
        }
    }
    std::filesystem::remove(path);
    const std::string building = path + ".building";
    // A run that stopped halfway may have left this file; remove does nothing when it is missing.
    std::filesystem::remove(building);
    std::vector<contacts::FieldInfo> fields;
    for (auto name : contacts::contactFieldNames) {
        fields.push_back({std::string(name), contacts::fieldTypeText, 60});
    }
    contacts::RecordEngine engine;
    if (!engine.createFile(building, fields)) {
        throw std::runtime_error(engine.lastErrorText());
    }
    fill(building, records);
    // The rename comes after COMMIT, so the cache name is never given to a half-filled file.
    std::filesystem::rename(building, path);
    return path;
}

}  // namespace engine_bench
