#include "tests/support/ended_run_journal.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace support {

namespace {

bool run(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

std::string leaveEndedRunJournal(const std::string& path, const std::string& sql) {
    const std::string ended = path + ".ended";
    std::error_code failed;
    std::filesystem::copy_file(path, ended, std::filesystem::copy_options::overwrite_existing,
                               failed);
    sqlite3* db = nullptr;
    // Without syncs the journal's header counts its pages by its size: the whole change is in it.
    bool done = !failed && sqlite3_open(ended.c_str(), &db) == SQLITE_OK &&
                run(db, "PRAGMA synchronous = OFF; BEGIN;" + sql);
    std::string journal;
    if (done) {
        std::ifstream in(ended + "-journal", std::ios::binary);
        journal.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    sqlite3_close(db);
    std::filesystem::remove(ended, failed);
    db = nullptr;
    // The same change on the same bytes touches the same pages, which the journal guards.
    done = done && sqlite3_open(path.c_str(), &db) == SQLITE_OK && run(db, sql);
    sqlite3_close(db);
    if (!done || journal.empty()) {
        return {};
    }
    std::ofstream(path + "-journal", std::ios::binary | std::ios::trunc) << journal;
    return journal;
}

}  // namespace support
