// The files the export and the dry run leave: a replaced export keeps its permissions, the
// temporaries and scratch folders a killed run left go at the next run (those in use stay), and
// a directory sync that fails after the rename is told as such. And what the files hold after a
// round trip: a card from another program whole again, our own cards byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "commands/commands.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "contacts/record_file_system_calls.h"
#include "tests/exchange/scratch_folder.h"

namespace {

using namespace exchange;
namespace fs = std::filesystem;

// Each test begins with ming.edb holding two records, 甲 and 乙, in the test's scratch folder. The
// helpers hand back the whole Outcome and leave the checking to the test, since some tests expect
// an exit code other than exitDone.
class ExportFilesTest : public exchangetest::ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        ImportOptions options;
        options.contactFile = path("ming.edb");
        options.inputs = {write("seed.csv", "姓名,电话\n甲,1\n乙,2\n")};
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // contact file that was not built.
        ASSERT_EQ(importContacts(options).exitCode, exitDone);
    }

    // An empty contactFile stands for the seeded ming.edb. The version is passed on whatever the
    // extension of the output is, so a .csv export gets one too.
    Outcome exportTo(const std::string& output, const std::string& contactFile = "",
                     VCardVersion version = VCardVersion::v30) const {
        ExportOptions options;
        options.contactFile = contactFile.empty() ? path("ming.edb") : contactFile;
        options.output = output;
        options.version = version;
        return exportContacts(options);
    }

    Outcome importInto(const std::string& contactFile, const std::string& input) const {
        ImportOptions options;
        options.contactFile = contactFile;
        options.inputs = {input};
        // Needed by the byte-for-byte round trip: two of its records are identical, and both must
        // arrive for the second export to match the first.
        options.keepDuplicateNames = true;
        return importContacts(options);
    }

    // An empty file, held locked when lockIt, as a run in progress holds its own.
    int make(const std::string& file, bool lockIt = false) const {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_GE(fd, 0) << file;
        if (lockIt) {
            // flock locks belong to the open file description, so this one also conflicts with a
            // lock tried through another open in the same process. That is what lets a test play
            // the other run by itself. The caller must keep the descriptor open while the lock is
            // needed; closing it lets the lock go.
            EXPECT_EQ(::flock(fd, LOCK_EX), 0);
            return fd;
        }
        ::close(fd);
        return -1;
    }
};

// A vCard text's content lines, unfolded.
std::vector<std::string> unfoldedLines(const std::string& text) {
    std::vector<std::string> lines;
    // Each pass takes the text up to the next CRLF, and start skips both of its bytes. Text after
    // the last CRLF is not returned.
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        // A leading space marks a continuation: the space is dropped and the rest joins the line
        // before, so "Springf" and " ield Heights" give "Springfield Heights". The first line must
        // not start with a space, as there would be no line to append to.
        if (text[start] == ' ') {
            lines.back() += text.substr(start + 1, end - start - 1);
        } else {
            lines.push_back(text.substr(start, end - start));
        }
    }
    return lines;
}

mode_t modeOf(const std::string& file) {
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
    // The mask drops the file type bits, so the result compares directly with an octal mode such
    // as 0640.
    return status.st_mode & 07777;
}

TEST_F(ExportFilesTest, AReplacedExportKeepsItsModeANewOneTakesTheUmask) {
    const struct {
        const char* label;
        // A plain int, so that -1 can mark the missing file; it is cast to mode_t only once it is
        // known not to be negative.
        int existingMode;  // -1: no file there
        mode_t umask;
        mode_t expected;
    } cases[] = {
        {"replacing a 0600 file", 0600, 022, 0600},
        {"replacing a 0640 file", 0640, 077, 0640},
        {"new, umask 022", -1, 022, 0644},
        {"new, umask 077", -1, 077, 0600},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.label);
        const std::string target = path("out.vcf");
        // Clears what the case before left, or the "new" rows would replace a file instead of
        // creating one. A missing file is no error here.
        fs::remove(target);
        if (one.existingMode >= 0) {
            write("out.vcf", "old");
            // The mode is set by chmod because the umask in force would trim the one given at
            // creation.
            ASSERT_EQ(::chmod(target.c_str(), static_cast<mode_t>(one.existingMode)), 0);
        }
        // The umask belongs to the whole process, so it is changed only around the export and put
        // back before an assertion can leave the test.
        const mode_t saved = ::umask(one.umask);
        const Outcome outcome = exportTo(target);
        ::umask(saved);
        ASSERT_EQ(outcome.exitCode, exitDone) << outcome.message;
        // A new file gets 0666 less the umask: 022 gives 0644, 077 gives 0600. In the replacing
        // rows the umask would give 0644 and 0600 where 0600 and 0640 are expected, so a mode
        // taken from the umask cannot pass there.
        EXPECT_EQ(modeOf(target), one.expected);
        EXPECT_NE(read(target), "old");
    }
}

TEST_F(ExportFilesTest, StaleTemporariesBesideTheTargetGoUnlessLocked) {
    // The pattern that is cleared: the target's name, ".lingkabu-" and six letters or digits.
    const std::string stale = path("out.vcf.lingkabu-Ab3xYz");
    const std::string busy = path("out.vcf.lingkabu-Q9w8e7");
    make(stale);
    const int held = make(busy, true);
    // Not ours: another pattern, another target, not a regular file.
    const std::string kept[] = {path("out.vcf.backup"),
                                path("out.vcf.lingkabu-short"),
                                path("out.vcf.lingkabu-Ab3xYz1"),
                                path("out.vcf.lingkabu-Ab3-yz"),
                                path("other.vcf.lingkabu-Ab3xYz"),
                                path("out.vcf.new-12-3")};
    // The near misses differ in one point each: "short" has five characters, "Ab3xYz1" seven, and
    // "Ab3-yz" has six but one is a dash.
    for (const std::string& file : kept) {
        make(file);
    }
    // "Dir123" fits the pattern, so only being a directory keeps it.
    fs::create_directory(path("out.vcf.lingkabu-Dir123"));

    const Outcome outcome = exportTo(path("out.vcf"));
    ::close(held);
    ASSERT_EQ(outcome.exitCode, exitDone) << outcome.message;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(busy));
    for (const std::string& file : kept) {
        EXPECT_TRUE(fs::exists(file)) << file;
    }
    EXPECT_TRUE(fs::is_directory(path("out.vcf.lingkabu-Dir123")));
}

TEST_F(ExportFilesTest, StaleScratchFoldersOfDryRunsGoUnlessLocked) {
    const std::string temporary = path("tmp");
    fs::create_directory(temporary);
    const char* savedTmp = std::getenv("TMPDIR");
    // Copied before the setenv below, which may invalidate the pointer getenv returned.
    const std::string restore = savedTmp ? savedTmp : "";
    ::setenv("TMPDIR", temporary.c_str(), 1);

    const std::string stale = temporary + "/lingkabu-check.AbCdE1";
    const std::string busy = temporary + "/lingkabu-check.AbCdE2";
    const std::string unlocked = temporary + "/lingkabu-check.AbCdE3";  // no lock file in it
    // One letter more before the dot. Its lock file is there and free, so only the name keeps this
    // folder.
    const std::string other = temporary + "/lingkabu-checks.AbCdE4";
    for (const std::string& folder : {stale, busy, unlocked, other}) {
        fs::create_directory(folder);
        make(folder + "/check.edb");
    }
    make(stale + "/lock");
    make(other + "/lock");
    // The lock sits on the file named lock inside the folder, not on the folder itself, and is
    // held until the dry run has returned.
    const int held = make(busy + "/lock", true);

    ImportOptions options;
    options.contactFile = path("ming.edb");
    options.inputs = {write("more.csv", "姓名,电话\n丙,3\n")};
    options.dryRun = true;
    const Outcome outcome = importContacts(options);
    ::close(held);
    if (savedTmp) {
        ::setenv("TMPDIR", restore.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    ASSERT_EQ(outcome.exitCode, exitDone) << outcome.message;
    EXPECT_FALSE(fs::exists(stale));
    for (const std::string& folder : {busy, unlocked, other}) {
        EXPECT_TRUE(fs::exists(folder + "/check.edb")) << folder;
    }
    // And the run's own folder went with it.
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(temporary)) {
        // The prefix stops before the dot, so the "lingkabu-checks" folder is counted as well.
        left += entry.path().filename().string().starts_with("lingkabu-check") ? 1 : 0;
    }
    // The three are busy, unlocked and other; a fourth would be the stale folder or the one this
    // run made.
    EXPECT_EQ(left, 3u);
}

TEST_F(ExportFilesTest, AFailedDirectorySyncAfterTheRenameSaysTheExportIsInPlace) {
    // The table is shared through a reference, so the copy is put back right after the export,
    // ahead of the checks, and later tests get the real calls.
    const contacts::CreationSystemCalls saved = contacts::creationSystemCalls();
    contacts::creationSystemCalls().fsync = [](int fd) {
        struct stat status {};
        // Only directories fail. Syncs of regular files go through to the real call, so the export
        // gets as far as the directory sync that follows the rename.
        if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    };
    const Outcome outcome = exportTo(path("out.vcf"));
    contacts::creationSystemCalls() = saved;
    EXPECT_EQ(outcome.exitCode, exitCannotRun);
    EXPECT_EQ(outcome.message, "已导出 2 位联系人到“" + path("out.vcf") +
                                   "”，但磁盘没有确认已把它存妥：突然断电后它可能丢失或变回原来的"
                                   "内容。磁盘读写出错。（Input/output error）\n");
    // The new file is complete at its final name even though the exit code reports a failure.
    EXPECT_NE(read(path("out.vcf")).find("BEGIN:VCARD"), std::string::npos);
}

// A phone's card with what the seven fields cannot show comes back from import and export with
// every property as it came, the address longer than its field whole again.
TEST_F(ExportFilesTest, AnotherProgramsCardComesBackWhole) {
    // In the card the comma carries a backslash, the vCard escape; the CSV address further down
    // has the comma alone.
    const std::string street = "1234 Long Boulevard of the Western Hills\\, Suite 5678";
    const std::string card =
        "BEGIN:VCARD\r\n"
        "VERSION:3.0\r\n"
        "PRODID:-//Example//Phone 1.0//EN\r\n"
        "FN:Anna Smith\r\n"
        "N:Smith;Anna;;;\r\n"
        "item1.TEL;TYPE=CELL:+1 555 0100\r\n"
        "item1.X-ABLABEL:mobile\r\n"
        "TEL;TYPE=WORK:+1 555 0199\r\n"
        "EMAIL;TYPE=INTERNET:anna@example.com\r\n"
        "ADR;TYPE=WORK:;;" +
        street +
        ";Springf\r\n ield Heights;Illinois;62704;USA\r\n"
        "NOTE:Met at the fair\\, 2019\r\n"
        "BDAY:1985-04-12\r\n"
        "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/"
        "2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkS\r\n"
        " Ew8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/wAALCAABAAEBAREA\r\n"
        "X-SOCIALPROFILE;TYPE=twitter:https://x.example/anna\r\n"
        "X-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;Annie;1;;;;;;;;;;;;;\r\n"
        "END:VCARD\r\n";
    const Outcome imported = importInto(path("whole.edb"), write("phone.vcf", card));
    ASSERT_EQ(imported.exitCode, exitDone) << imported.message;

    ASSERT_EQ(exportTo(path("back.vcf"), path("whole.edb")).exitCode, exitDone);
    // Compared unfolded, because the export may break long lines at other places than the phone
    // did. The order and the text of the lines must still match.
    EXPECT_EQ(unfoldedLines(read(path("back.vcf"))), unfoldedLines(card));
    const std::string address =
        "1234 Long Boulevard of the Western Hills, Suite 5678, Springfield Heights, Illinois, "
        "62704, USA";
    ASSERT_EQ(exportTo(path("back.csv"), path("whole.edb")).exitCode, exitDone);
    // The address contains commas, so the CSV field stands in quotes. It joins the filled parts of
    // ADR with a comma and a space; the two empty parts before the street leave no trace.
    EXPECT_NE(read(path("back.csv")).find("\"" + address + "\""), std::string::npos)
        << read(path("back.csv"));
}

// Cards made in the program: export, import, export again writes the same bytes.
TEST_F(ExportFilesTest, OurOwnCardsRoundTripByteForByte) {
    // The rows aim at what a format can spoil: separators and the escape character itself, long
    // values (sixty semicolons double in length once escaped), tabs inside and in front, empty
    // fields, and two equal records.
    const std::vector<std::vector<std::string>> records = {
        {"逗号,分号;反斜杠\\", "经理", "某公司", "北京市海淀区某路1号", "10001", "139 0000",
         "a@b.cn"},
        {std::string(60, 'x'), std::string(60, 'y'), "", std::string(60, ';'), "", "", ""},
        {"制表\t符", "\t前导", "", "", "", "a\t\tb", ""},
        {"只有名字", "", "", "", "", "", ""},
        {"只有名字", "", "", "", "", "", ""},
    };
    contacts::RecordEngine engine;
    ASSERT_TRUE(engine.createFile(path("source.edb"), contacts::contactFields()));
    ASSERT_TRUE(engine.openFile(path("source.edb")));
    ASSERT_TRUE(engine.addRecords(records)) << engine.lastErrorText();
    engine.closeFile();
    const struct {
        const char* name;
        // The first and last rows share v30, so only the extension tells the CSV export from the
        // vCard one.
        VCardVersion version;
    } formats[] = {{"out.vcf", VCardVersion::v30},
                   {"out4.vcf", VCardVersion::v40},
                   {"out.csv", VCardVersion::v30}};
    for (const auto& one : formats) {
        SCOPED_TRACE(one.name);
        const std::string first = path(one.name);
        ASSERT_EQ(exportTo(first, path("source.edb"), one.version).exitCode, exitDone);
        // Each format imports into a contact file of its own, so no records from the format before
        // end up in the second export.
        const std::string again = path(std::string(one.name) + ".edb");
        const Outcome imported = importInto(again, first);
        ASSERT_EQ(imported.exitCode, exitDone) << imported.message;
        const std::string second = path(std::string("again-") + one.name);
        ASSERT_EQ(exportTo(second, again, one.version).exitCode, exitDone);
        EXPECT_EQ(read(second), read(first));
    }
}

}  // namespace
