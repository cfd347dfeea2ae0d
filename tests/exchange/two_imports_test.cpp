// Two runs of the command importing into one closed contact file at once, as real processes:
// the second waits for the first and both are imported, into the file that was there or into
// the one the first made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "contacts/record_file_reader.h"
#include "tests/exchange/scratch_folder.h"

namespace {

// The command with its standard output and error in the given file.
pid_t startImport(const std::vector<std::string>& arguments, const std::string& said) {
    const pid_t child = ::fork();
    if (child != 0) {
        return child;
    }
    const int out = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>(LINGKABU_CONTACTS), const_cast<char*>("import")};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(LINGKABU_CONTACTS, argv.data());
    ::_exit(127);
}

int exitCodeOf(pid_t child) {
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TwoImportsTest : public exchangetest::ScratchFolder,
                       public ::testing::WithParamInterface<bool> {
  protected:
    // A vCard file of count cards named prefix1, prefix2 …
    std::string cards(const std::string& prefix, int count) const {
        std::string text;
        for (int k = 1; k <= count; ++k) {
            text += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + prefix + std::to_string(k) +
                    "\r\nTEL:1380000" + std::to_string(k) + "\r\nEND:VCARD\r\n";
        }
        return write(prefix + ".vcf", text);
    }

    std::set<std::string> namesIn(const std::string& file) const {
        std::set<std::string> names;
        std::vector<contacts::FieldInfo> fields;
        std::string error;
        EXPECT_TRUE(contacts::readRecordFile(
            file, fields, [&](std::span<const std::string_view> texts) { names.emplace(texts[0]); },
            error))
            << error;
        return names;
    }
};

// Many rounds, each two imports started together: into a file already there, or with no file
// yet, where the first makes it and the second imports into it.
TEST_P(TwoImportsTest, BothAreImported) {
    const bool fileThere = GetParam();
    const std::string first = cards("甲", 400), second = cards("乙", 400);
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string file = path("ming" + std::to_string(round) + ".edb");
        if (fileThere) {
            ASSERT_EQ(exitCodeOf(startImport({"--file", file, cards("丙", 1)}, path("seed.txt"))),
                      exchange::exitDone)
                << read(path("seed.txt"));
        }
        const pid_t one = startImport({"--file", file, first}, path("one.txt"));
        const pid_t two = startImport({"--file", file, second}, path("two.txt"));
        EXPECT_EQ(exitCodeOf(one), exchange::exitDone) << read(path("one.txt"));
        EXPECT_EQ(exitCodeOf(two), exchange::exitDone) << read(path("two.txt"));
        EXPECT_EQ(namesIn(file).size(), 800u + (fileThere ? 1 : 0));
    }
}

INSTANTIATE_TEST_SUITE_P(File, TwoImportsTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? std::string("AlreadyThere") : std::string("NotYetMade");
});

// While another import holds its turn, the command waits, says so after a second, and imports
// once the turn is free.
TEST_F(TwoImportsTest, TheSecondSaysItWaits) {
    const int folder = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    const pid_t waiting =
        startImport({"--file", path("ming.edb"), cards("丁", 3)}, path("said.txt"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_EQ(read(path("said.txt")), "等待另一个导入结束…\n");
    EXPECT_FALSE(std::filesystem::exists(path("ming.edb")));
    ::close(folder);
    EXPECT_EQ(exitCodeOf(waiting), exchange::exitDone) << read(path("said.txt"));
    EXPECT_EQ(namesIn(path("ming.edb")).size(), 3u);
}

}  // namespace
