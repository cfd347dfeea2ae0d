// lingkabu-contacts duplicates as a person runs it: none found is exit 0, groups are listed most
// certain first with what differs and exit 1, a region reads numbers without their country code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"

namespace {

// A fresh folder, removed with everything in it at the end.
struct Folder {
    // Left empty when the folder could not be made.
    std::string path;
    Folder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "duplicates.XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so it needs the string's own
        // buffer, and afterwards pattern holds the real path.
        path = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

struct CommandRun {
    // Stays -1 unless the command ended by itself, so a crash cannot pass for one of the expected
    // codes 0, 1 and 2.
    int exitCode = -1;
    std::string output;  // standard output alone: the listing is the command's answer
};

CommandRun duplicates(const std::string& file, const std::string& more = "") {
    // The shell splits this line: the file path is quoted to stay one word, while more is left
    // bare so that "--region US" arrives as two arguments.
    const std::string command = std::string(LINGKABU_CONTACTS) + " duplicates --file '" + file +
                                "' " + more + " 2>/dev/null";
    CommandRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    // Appends exactly the bytes read, since fread puts no terminating zero in the buffer; a read
    // of 0 bytes ends the loop.
    for (std::size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        run.output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    // pclose answers a wait status, not the exit code itself, so the code has to be taken out of
    // it.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(DuplicatesCommandTest, ListsTheGroupsMostCertainFirstWithWhatDiffers) {
    Folder dir;
    const std::string file = dir.file("ming.edb");
    {
        // The block ends the engine's life before the command opens the same file from another
        // process.
        contacts::RecordEngine engine;
        ASSERT_TRUE(engine.createFile(file, contacts::contactFields()));
        ASSERT_TRUE(engine.openFile(file));
        // Records 1 and 3 share an e-mail address but for upper and lower case. Records 2 and 4
        // share a name, and their numbers agree once (650) 253-0000 is read with the US code 1.
        for (const std::vector<std::string>& record : std::vector<std::vector<std::string>>{
                 {"王芳", "", "", "", "", "", "wf@example.com"},
                 {"赵六", "", "", "", "", "(650) 253-0000", ""},
                 {"芳芳", "", "", "", "", "", "WF@example.com"},
                 {"赵六", "", "", "", "", "+1 650 253 0000", ""}}) {
            ASSERT_TRUE(engine.addRecord(record)) << engine.lastErrorText();
        }
    }
    const CommandRun some = duplicates(file);
    EXPECT_EQ(some.exitCode, 1) << some.output;
    EXPECT_EQ(some.output,
              "有 1 组联系人可能是同一个人，最有把握的在前：\n"
              "第 1 组：\n"
              "  第 1 条：姓名 王芳，邮箱 wf@example.com\n"
              "  第 3 条：姓名 芳芳，邮箱 WF@example.com\n"
              "  不同的是：姓名\n"
              "要合并它们，请用 lingkabu-contacts duplicates --gui。\n");
    // The same file now gives two groups instead of one, because the region makes the two 赵六
    // numbers equal.
    const CommandRun us = duplicates(file, "--region US");
    EXPECT_EQ(us.exitCode, 1);
    // Position 0 means the output begins with this text.
    EXPECT_EQ(us.output.find("有 2 组联系人"), 0u) << us.output;
    EXPECT_LT(us.output.find("赵六"), us.output.find("王芳")) << "the same name is surer";

    const std::string empty = dir.file("empty.edb");
    {
        contacts::RecordEngine engine;
        // Created but given no records, so there is nothing to compare.
        ASSERT_TRUE(engine.createFile(empty, contacts::contactFields()));
    }
    const CommandRun nothing = duplicates(empty);
    EXPECT_EQ(nothing.exitCode, 0);
    EXPECT_EQ(nothing.output, "没有找到可能是同一个人的联系人。\n");
    // A region that is not accepted has its own code, apart from 0 for none found and 1 for groups
    // found.
    EXPECT_EQ(duplicates(file, "--region 中国").exitCode, 2);
}

}  // namespace
