// Export never writes over what would destroy the contact file: the file by any name, its
// journal, a creation's temporary file, another file of ours, anything that is not a regular
// file, and standard output when it is one of those. Each refused target leaves the whole
// directory as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "commands/commands.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "door/output_target.h"
#include "tests/exchange/scratch_folder.h"

namespace {

using namespace exchange;
namespace fs = std::filesystem;

class OutputTargetTest : public exchangetest::ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        contact_ = path("ming.edb");
        ImportOptions options;
        options.contactFile = contact_;
        options.inputs = {write("seed.csv", "姓名,电话\n甲,1\n乙,2\n")};
        ASSERT_EQ(importContacts(options).exitCode, exitDone);
    }

    // Every name in the directory with its type, and the size and hash of each regular file.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> entries;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const auto type = entry.symlink_status().type();
            const std::string bytes =
                type == fs::file_type::regular ? read(entry.path().string()) : "";
            entries[entry.path().filename().string()] =
                std::to_string(static_cast<int>(type)) + " " + std::to_string(bytes.size()) + " " +
                std::to_string(std::hash<std::string>{}(bytes));
        }
        return entries;
    }

    Outcome exportTo(const std::string& target) const {
        ExportOptions options;
        options.contactFile = contact_;
        options.output = target;
        options.format = ExportFormat::csv;
        return exportContacts(options);
    }

    std::string contact_;
};

TEST_F(OutputTargetTest, EveryTargetThatWouldDestroyTheFileIsRefused) {
    const struct {
        const char* label;
        std::function<std::string()> make;  // makes the target, answers its path
        const char* said;
    } cases[] = {
        {"the contact file", [&] { return contact_; }, "就是联系人文件"},
        {"a hard link to it",
         [&] {
             EXPECT_EQ(::link(contact_.c_str(), path("hard.csv").c_str()), 0);
             return path("hard.csv");
         },
         "就是联系人文件"},
        {"a symbolic link to it",
         [&] {
             EXPECT_EQ(::symlink(contact_.c_str(), path("link.csv").c_str()), 0);
             return path("link.csv");
         },
         "就是联系人文件"},
        {"another spelling of it",
         [&] { return dir_ + "/../" + fs::path(dir_).filename().string() + "/./ming.edb"; },
         "就是联系人文件"},
        {"its journal, not there", [&] { return path("ming.edb-journal"); }, "的日志文件"},
        {"its journal, persisted",
         [&] { return write("ming.edb-journal", std::string(512, '\0')); }, "的日志文件"},
        {"a creation's temporary file", [&] { return write("ming.edb.new-123-4", ""); },
         "临时文件"},
        {"another contact file of ours",
         [&] {
             contacts::RecordEngine engine;
             EXPECT_TRUE(engine.createFile(path("backup.csv"), contacts::contactFields()));
             return path("backup.csv");
         },
         "它是本程序的联系人文件"},
        {"/dev/null through a link",
         [&] {
             EXPECT_EQ(::symlink("/dev/null", path("null.csv").c_str()), 0);
             return path("null.csv");
         },
         "它是设备"},
        {"a FIFO",
         [&] {
             EXPECT_EQ(::mkfifo(path("fifo.csv").c_str(), 0600), 0);
             return path("fifo.csv");
         },
         "它是命名管道"},
        {"a directory",
         [&] {
             fs::create_directory(path("folder.csv"));
             return path("folder.csv");
         },
         "它是文件夹"},
        {"a socket",
         [&] {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             std::strncpy(address.sun_path, path("socket.csv").c_str(),
                          sizeof address.sun_path - 1);
             EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
             return path("socket.csv");
         },
         "它是套接字"},
    };
    const auto before = snapshot();
    for (const auto& one : cases) {
        SCOPED_TRACE(one.label);
        const std::string target = one.make();
        const auto made = snapshot();
        const Outcome outcome = exportTo(target);
        EXPECT_EQ(outcome.exitCode, exitCannotRun);
        EXPECT_EQ(outcome.message.rfind("不能写入", 0), 0u) << outcome.message;
        EXPECT_NE(outcome.message.find(one.said), std::string::npos) << outcome.message;
        EXPECT_EQ(snapshot(), made);  // nothing replaced, no temporary file left
        for (const auto& [name, kind] : made) {
            if (!before.contains(name)) {
                fs::remove_all(path(name));
            }
        }
    }
    EXPECT_EQ(snapshot(), before);

    // A new file and an existing text file are written as before; through a link, the file
    // behind it is written and the link stays (renaming over /dev/stdout would replace it).
    EXPECT_EQ(exportTo(path("out.csv")).exitCode, exitDone);
    const std::string notes = write("notes.txt", "not contacts\n");
    EXPECT_EQ(exportTo(notes).exitCode, exitDone);
    EXPECT_EQ(read(notes), read(path("out.csv")));
    write("notes.txt", "not contacts\n");
    ASSERT_EQ(::symlink("notes.txt", path("notes.csv").c_str()), 0);
    EXPECT_EQ(exportTo(path("notes.csv")).exitCode, exitDone);
    EXPECT_TRUE(fs::is_symlink(path("notes.csv")));
    EXPECT_EQ(read(notes), read(path("out.csv")));
}

// The same verdicts without the command: a device named directly, the command's own inputs, the
// journal beside the real file when the contact file is given through a link, and descriptors.
TEST_F(OutputTargetTest, TheCheckAlone) {
    EXPECT_EQ(checkOutputPath(contact_, "/dev/null").refusal, TargetRefusal::notRegularFile);
    const std::string input = path("seed.csv");
    EXPECT_EQ(checkOutputPath(contact_, input, {&input, 1}).refusal, TargetRefusal::inputFile);
    EXPECT_TRUE(checkOutputPath(contact_, input).allowed());
    fs::create_directory(path("other"));
    ASSERT_EQ(::symlink(contact_.c_str(), path("other/link.edb").c_str()), 0);
    EXPECT_EQ(checkOutputPath(path("other/link.edb"), path("ming.edb-journal")).refusal,
              TargetRefusal::journal);
    EXPECT_EQ(checkOutputPath(path("other/link.edb"), path("other/link.edb-journal")).refusal,
              TargetRefusal::journal);

    const int devNull = ::open("/dev/null", O_WRONLY);
    EXPECT_TRUE(checkStandardOutput(contact_, {}, devNull).allowed());
    ::close(devNull);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_TRUE(checkStandardOutput(contact_, {}, pipeEnds[1]).allowed());
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    const int text = ::open(input.c_str(), O_WRONLY | O_APPEND);
    EXPECT_TRUE(checkStandardOutput(contact_, {}, text).allowed());
    EXPECT_EQ(checkStandardOutput(contact_, {&input, 1}, text).refusal, TargetRefusal::inputFile);
    ::close(text);
}

// The command itself with its standard output appended to the contact file: refused, the file
// as it was. Into a pipe or /dev/null it still exports.
TEST_F(OutputTargetTest, StandardOutputOntoTheContactFileIsRefused) {
    const std::string command =
        std::string(LINGKABU_CONTACTS) + " export --file " + contact_ + " --format csv - ";
    const std::string bytes = read(contact_);
    const int status =
        std::system((command + ">> " + contact_ + " 2> " + path("said.txt")).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), exitCannotRun);
    EXPECT_TRUE(read(contact_) == bytes);
    EXPECT_EQ(read(path("said.txt")).rfind("不能写入标准输出：它就是联系人文件", 0), 0u)
        << read(path("said.txt"));

    EXPECT_EQ(std::system((command + "> /dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(std::system((command + "2>/dev/null | cat > " + path("piped.csv")).c_str()), 0);
    EXPECT_EQ(read(path("piped.csv")).substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_TRUE(read(contact_) == bytes);
}

// import --list onto the file that standard input reads, named "-" or /dev/stdin: refused before
// anything is read or written, the input as it was and no contact file made.
TEST_F(OutputTargetTest, TheListIsNeverWrittenOverStandardInput) {
    for (const char* input : {"-", "/dev/stdin"}) {
        SCOPED_TRACE(input);
        const std::string cards =
            write("phone.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:甲\r\nEND:VCARD\r\n");
        const std::string command = std::string(LINGKABU_CONTACTS) + " import --file " +
                                    path("new.edb") + " --list " + cards + " " + input + " < " +
                                    cards + " 2> " + path("said.txt");
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), exitCannotRun);
        EXPECT_EQ(read(cards), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:甲\r\nEND:VCARD\r\n");
        EXPECT_NE(read(path("said.txt")).find("它就是要读取的文件"), std::string::npos)
            << read(path("said.txt"));
        EXPECT_FALSE(fs::exists(path("new.edb")));
    }
}

}  // namespace
