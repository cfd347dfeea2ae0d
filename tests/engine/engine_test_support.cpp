/*
 * Gives the engine suites a private directory, contact files to put in it, and ways to look at a
 * file without the engine, as raw bytes or by direct SQL. The versioned copies are all made under
 * one name inside a ScratchDirectory, which has to outlive whatever opens them. runInChild forks a
 * body that talks back over a pipe through sendReport, and a child that depends on file
 * permissions drops root itself before it touches the file.
 */
#include "engine_test_support.h"

#include <grp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "contacts/contact_record.h"
#include "tests/support/old_versions.h"

namespace engine_test {

ScratchDirectory::ScratchDirectory() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array, and path_
    // is taken from it only after the call.
    char pattern[] = "/tmp/engine-test-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    // A test may have taken away the directory's own permissions, and without write and search
    // rights its entries could not be removed. Errors go into a code because a destructor must not
    // throw.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::set<std::string> ScratchDirectory::names() const {
    std::set<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        result.insert(entry.path().filename().string());
    }
    return result;
}

std::vector<std::string> sampleRecord(int k) {
    const std::string n = std::to_string(k);
    return {"张伟" + n,
            "经理",
            "北京某公司",
            "海淀区" + n + "号",
            "1000" + n,
            "010-" + n,
            "user" + n + "@example.com"};
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void runSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK ||
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle that carries the message, so it is copied out
        // before the close frees it.
        const std::string message = db ? sqlite3_errmsg(db) : "open failed";
        sqlite3_close(db);
        throw std::runtime_error(message);
    }
    sqlite3_close(db);
}

ChildResult runInChild(const std::function<int(int reportFd)>& body) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // _exit ends the child right after body, so the forked copy of the test program runs no
        // exit handlers and does not go on with the remaining tests.
        const int code = body(fds[1]);
        ::_exit(code);
    }
    ::close(fds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t got = 0;
    // The loop ends when the last write end is closed, which is why the parent closes its own
    // first. Reading comes before waitpid because a child with a report larger than the pipe holds
    // would block in write and never exit.
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        result.report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit with 3 gives 3; a child killed by signal 9 gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

void sendReport(int reportFd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::write(reportFd, text.data() + sent, text.size() - sent);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

bool runningAsRoot() {
    return ::geteuid() == 0;
}

void dropPrivilegesIfRoot() {
    if (!runningAsRoot()) {
        return;
    }
    const gid_t nobody = 65534;
    // The order matters: once setuid has given up root, the groups could no longer be changed. A
    // failure ends the child with 99, which the parent sees as exitCode.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
        ::_exit(99);
    }
}

std::int64_t queryInt(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        value = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

std::string versionOneCopy(const ScratchDirectory& dir) {
    const std::string path = dir.file("ming.edb");
    // copy_file throws when the target exists, so a directory takes one such copy.
    std::filesystem::copy_file(LINGKABU_ENGINE_FIXTURES "/version1.edb", path);
    return path;
}

std::string versionTwoCopy(const ScratchDirectory& dir) {
    const std::string path = dir.file("ming.edb");
    support::writeVersionTwoCopy(LINGKABU_ENGINE_FIXTURES "/version1.edb", path);
    return path;
}

std::string versionThreeCopy(const ScratchDirectory& dir) {
    const std::string path = dir.file("ming.edb");
    support::writeVersionThreeCopy(LINGKABU_ENGINE_FIXTURES "/version1.edb", path);
    return path;
}

std::vector<std::string> namesInOrder(contacts::RecordEngine& engine) {
    std::vector<std::string> all;
    engine.goFirst();
    for (std::int64_t k = 1; k <= engine.recordCount(); ++k, engine.skipRecords(1)) {
        EXPECT_EQ(engine.recordNumber(), k);
        EXPECT_FALSE(engine.currentReadFailed()) << k;
        all.push_back(engine.readField(1).text);
    }
    return all;
}

}  // namespace engine_test
