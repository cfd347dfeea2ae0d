// Hostile imports: inputs that are no text or no regular file are refused at once, a line over the
// limit is read past (the card kept without it), standard input imports like a file, and a
// refusal never repeats a huge value. The limit is made small here; full sizes are measured by
// hand.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "contacts/record_file_reader.h"
#include "formats/input_file.h"
#include "tests/exchange/scratch_folder.h"

namespace {

using namespace exchange;

// Standard input from a pipe, filled by a thread with chunk(0), chunk(1) … until a chunk is empty
// or the reading end is gone; put back as it was at the end.
class PipedInput {
  public:
    explicit PipedInput(std::function<std::string(std::size_t)> chunk) {
        std::signal(SIGPIPE, SIG_IGN);
        int ends[2];
        EXPECT_EQ(::pipe(ends), 0);
        saved_ = ::dup(STDIN_FILENO);
        ::dup2(ends[0], STDIN_FILENO);
        ::close(ends[0]);
        writer_ = std::thread([this, chunk = std::move(chunk), fd = ends[1]] {
            for (std::size_t k = 0;; ++k) {
                const std::string bytes = chunk(k);
                if (bytes.empty() || !writeAll(fd, bytes)) {
                    break;
                }
            }
            ::close(fd);
        });
    }
    ~PipedInput() { closeAndCount(); }

    // Standard input put back, the writer ended: the bytes it wrote.
    std::size_t closeAndCount() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDIN_FILENO);
            ::close(std::exchange(saved_, -1));
            writer_.join();
        }
        return written_;
    }

  private:
    bool writeAll(int fd, const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0) {
                return false;
            }
            at += static_cast<std::size_t>(n);
            written_ += static_cast<std::size_t>(n);
        }
        return true;
    }

    int saved_ = -1;
    std::thread writer_;
    std::atomic<std::size_t> written_ = 0;
};

class InputBoundsTest : public exchangetest::ScratchFolder {
  protected:
    void TearDown() override {
        setLineLimitForTesting(0);
        setCardLimitForTesting(0);
        setStandardInputLimitForTesting(0);
        ScratchFolder::TearDown();
    }

    Outcome import(const std::string& input, bool skip = false) const {
        ImportOptions options;
        options.contactFile = path("ming.edb");
        options.inputs = {input};
        options.skipRefused = skip;
        return importContacts(options);
    }

    std::vector<std::string> namesIn() const {
        std::vector<std::string> names;
        std::vector<contacts::FieldInfo> fields;
        std::string error;
        EXPECT_TRUE(contacts::readRecordFile(
            path("ming.edb"), fields,
            [&](std::span<const std::string_view> texts) { names.emplace_back(texts[0]); }, error))
            << error;
        return names;
    }
};

TEST_F(InputBoundsTest, WhatIsNoTextFileIsRefusedAtOnce) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);  // no writer: opening it would wait
    const struct {
        std::string input;
        const char* said;
    } cases[] = {
        {path("fifo"), "是命名管道（FIFO），不是普通文件"},
        {dir_, "是文件夹，不是普通文件"},
        {"/dev/zero", "是设备，不是普通文件"},
        {write("zeros.vcf", "BEGIN:VCARD\r\n" + std::string(300000, '\0')), "里有 NUL 字节"},
        {write("nul.csv", "姓名\n甲" + std::string(1, '\0') + "\n"), "里有 NUL 字节"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.input);
        const Outcome outcome = import(one.input);
        EXPECT_EQ(outcome.exitCode, exitCannotRun);
        EXPECT_NE(outcome.message.find(one.said), std::string::npos) << outcome.message;
    }
    EXPECT_FALSE(std::filesystem::exists(path("ming.edb")));
}

// A property over the limit however it is made long: one line, folded, or quoted-printable soft
// breaks. It is named in a note; the card and the cards after it are imported.
TEST_F(InputBoundsTest, AnOverlongPropertyIsLeftOutAndItsCardKept) {
    setLineLimitForTesting(4096);
    std::string folded, softBreaks;
    for (int k = 0; k < 2000; ++k) {
        folded += "\r\n AAAAAAAA";
        softBreaks += "=41=42=\r\n";
    }
    const struct {
        const char* name;
        std::string property;
        const char* named;
    } cases[] = {
        {"one line", "PHOTO;ENCODING=b;TYPE=JPEG:" + std::string(3 << 20, 'A'), "PHOTO"},
        {"folded", "PHOTO;ENCODING=b;TYPE=JPEG:" + folded, "PHOTO"},
        {"soft breaks", "NOTE;ENCODING=QUOTED-PRINTABLE:" + softBreaks + "end", "NOTE"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        std::filesystem::remove(path("ming.edb"));
        const std::string input = write(
            "in.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:甲\r\n" + one.property +
                          "\r\nTEL:123\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:乙\r\nEND:VCARD\r\n");
        const Outcome outcome = import(input);
        ASSERT_EQ(outcome.exitCode, exitDone) << outcome.message;
        EXPECT_NE(outcome.message.find("第 4 行的“" + std::string(one.named) + "”"),
                  std::string::npos)
            << outcome.message;
        EXPECT_NE(outcome.message.find("超过 4096 字节，已略过"), std::string::npos);
        EXPECT_LT(outcome.message.size(), 1000u);
        EXPECT_EQ(namesIn(), (std::vector<std::string>{"甲", "乙"}));
    }
}

// A card over the card limit in lines each within the line limit, by itself or by a card nested
// in it: refused alone, the cards around it imported.
TEST_F(InputBoundsTest, ACardOverTheCardLimitIsRefusedAlone) {
    setCardLimitForTesting(65536);
    std::string lines;
    for (int k = 0; k < 100; ++k) {
        lines += "NOTE:" + std::string(1000, 'n') + "\r\n";
    }
    const struct {
        const char* name;
        std::string card;
    } cases[] = {
        {"many lines", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:大\r\n" + lines + "END:VCARD\r\n"},
        {"nested", "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:大\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:内\r\n" +
                       lines + "END:VCARD\r\nEND:VCARD\r\n"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        std::filesystem::remove(path("ming.edb"));
        const std::string input =
            write("in.vcf", "BEGIN:VCARD\r\nFN:甲\r\nEND:VCARD\r\n" + one.card +
                                "BEGIN:VCARD\r\nFN:乙\r\nEND:VCARD\r\n");
        const Outcome refused = import(input);
        EXPECT_EQ(refused.exitCode, exitRefused);
        EXPECT_NE(refused.message.find("名片超过 65536 字节，没有导入"), std::string::npos)
            << refused.message;
        ASSERT_EQ(import(input, true).exitCode, exitRefused);
        EXPECT_EQ(namesIn(), (std::vector<std::string>{"甲", "乙"}));
    }
}

TEST_F(InputBoundsTest, AnOverlongCsvRowIsRefusedAndTheRestImported) {
    setLineLimitForTesting(4096);
    const struct {
        const char* name;
        std::string row;
    } cases[] = {
        {"one line", "甲," + std::string(10000, 'x')},
        {"quoted over lines",
         "甲,\"" + std::string(3000, 'x') + "\n" + std::string(3000, 'x') + "\""},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        std::filesystem::remove(path("ming.edb"));
        const std::string input = write("in.csv", "姓名,地址\n" + one.row + "\n乙,北京\n");
        const Outcome refused = import(input);
        EXPECT_EQ(refused.exitCode, exitRefused);
        EXPECT_NE(refused.message.find("第 2 行"), std::string::npos) << refused.message;
        EXPECT_NE(refused.message.find("这一行超过 4096 字节"), std::string::npos);
        // Left out under --skip-refused, which then ends with exit code 1.
        ASSERT_EQ(import(input, true).exitCode, exitRefused);
        EXPECT_EQ(namesIn(), std::vector<std::string>{"乙"});
    }
}

// A row of more columns than a sheet has is refused alone, however short its cells (a million
// empty cells once took 300 MB); a header that wide refuses the file. As wide as a sheet is fine.
TEST_F(InputBoundsTest, AnOverwideCsvRowIsRefusedAndTheRestImported) {
    const auto cells = [](std::size_t count) {
        std::string row = "甲";
        for (std::size_t k = 1; k < count; ++k) {
            row += ",x";
        }
        return row;
    };
    const std::string input = write("in.csv", "姓名,地址\n" + cells(16385) + "\n乙,北京\n");
    const Outcome refused = import(input);
    EXPECT_EQ(refused.exitCode, exitRefused);
    EXPECT_NE(refused.message.find("第 2 行"), std::string::npos) << refused.message;
    EXPECT_NE(refused.message.find("这一行超过 16384 列，没有读取。"), std::string::npos)
        << refused.message;
    ASSERT_EQ(import(input, true).exitCode, exitRefused);
    EXPECT_EQ(namesIn(), std::vector<std::string>{"乙"});

    std::filesystem::remove(path("ming.edb"));
    EXPECT_EQ(import(write("in.csv", "姓名,地址\n" + cells(16384) + "\n")).exitCode, exitDone);
    const Outcome wide = import(write("in.csv", cells(16385) + "\n甲\n"));
    EXPECT_EQ(wide.exitCode, exitCannotRun);
    EXPECT_NE(wide.message.find("的表头超过 16384 列，无法导入。"), std::string::npos)
        << wide.message;
}

// "-" through a pipe, longer than one read, so that the text is read again from its start after
// its format was told.
TEST_F(InputBoundsTest, StandardInputFromAPipeImports) {
    std::string bytes;
    for (int k = 0; k < 3000; ++k) {
        bytes += "BEGIN:VCARD\r\nFN:名" + std::to_string(k) + "\r\nNOTE:" + std::string(40, 'n') +
                 "\r\nEND:VCARD\r\n";
    }
    ASSERT_GT(bytes.size(), std::size_t(1) << 17);
    Outcome outcome;
    {
        PipedInput input([&](std::size_t k) { return k == 0 ? bytes : std::string(); });
        outcome = import("-");
    }
    ASSERT_EQ(outcome.exitCode, exitDone) << outcome.message;
    const auto names = namesIn();
    ASSERT_EQ(names.size(), 3000u);
    EXPECT_EQ(names.back(), "名2999");
}

// An endless pipe into a dry run: read up to the limit, kept in the temporary folder, then
// refused, however the text looks; an import itself takes more than that.
TEST_F(InputBoundsTest, AnEndlessPipeIntoADryRunStopsAtTheLimit) {
    constexpr std::size_t limit = std::size_t(1) << 20;
    setStandardInputLimitForTesting(limit);
    const struct {
        const char* name;
        std::string first, then;
    } cases[] = {
        {"vCards", "", "BEGIN:VCARD\r\nFN:名\r\nEND:VCARD\r\n"},
        {"CSV in ASCII alone", "name,tel\n", "Li,1\n"},
        {"no line break", "", std::string(4096, 'x')},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        std::size_t written = 0;
        Outcome outcome;
        {
            PipedInput input([&](std::size_t k) {
                std::string chunk = k == 0 ? one.first : std::string();
                while (chunk.size() < 65536) {
                    chunk += one.then;
                }
                return chunk;
            });
            ImportOptions options;
            options.contactFile = path("ming.edb");
            options.inputs = {"-"};
            options.dryRun = true;
            outcome = importContacts(options);
            written = input.closeAndCount();
        }
        EXPECT_EQ(outcome.exitCode, exitCannotRun);
        EXPECT_EQ(outcome.message,
                  "标准输入超过 1 MiB，试运行不再读下去。请先把它存成文件，再对文件试运行。\n");
        EXPECT_LT(written, limit + (std::size_t(1) << 20));  // the pipe's buffer and one chunk
        EXPECT_FALSE(std::filesystem::exists(path("ming.edb")));
    }
    std::string cards;
    for (int k = 0; cards.size() <= limit; ++k) {
        cards += "BEGIN:VCARD\r\nFN:名" + std::to_string(k) + "\r\nEND:VCARD\r\n";
    }
    Outcome imported;
    {
        PipedInput input([&](std::size_t k) { return k == 0 ? cards : std::string(); });
        imported = import("-");
    }
    EXPECT_EQ(imported.exitCode, exitDone) << imported.message;
}

// A refusal quotes the start of a huge value, not all of it: a name whose quote never ends.
TEST_F(InputBoundsTest, RefusalsQuoteOnlyTheStartOfAValue) {
    const std::string huge(1 << 20, 'x');
    const Outcome refused = import(write("in.csv", "姓名\n\"" + huge + "\n"));
    EXPECT_EQ(refused.exitCode, exitRefused);
    const CommandLine line = parseCommandLine({"import", "--" + huge}, path("ming.edb"));
    const struct {
        const char* name;
        std::string message;
    } cases[] = {{"card", refused.message}, {"option", line.error}};
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        EXPECT_NE(one.message.find(std::string(30, 'x') + "…”"), std::string::npos) << one.message;
        EXPECT_LT(one.message.size(), 1000u);
    }
}

}  // namespace

namespace {

// UTF-8 text in UTF-16 (little- or big-endian, with its byte order mark) or GB18030, as a
// spreadsheet on a Chinese system saves it.
std::string encoded(const std::string& utf8, const char* charset) {
    iconv_t convert = iconv_open(charset, "UTF-8");
    std::string out(utf8.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* to = out.data();
    std::size_t toLeft = out.size();
    iconv(convert, &in, &inLeft, &to, &toLeft);
    iconv_close(convert);
    out.resize(out.size() - toLeft);
    const std::string mark = std::string(charset) == "UTF-16LE"   ? "\xFF\xFE"
                             : std::string(charset) == "UTF-16BE" ? "\xFE\xFF"
                                                                  : "";
    return mark + out;
}

// Files in UTF-16 and GB18030 are decoded as they are read: characters that fall across the
// pieces read come through whole, the line limit holds for them as for UTF-8, and bytes that
// are no text in the charset are replaced and told.
TEST_F(InputBoundsTest, DecodedFilesAreReadAPieceAtATime) {
    std::string rows = "姓名\t电话\n";
    std::vector<std::string> expected;
    for (int k = 0; k < 6000; ++k) {  // well over one piece of 64 KiB in every charset
        expected.push_back("张𠀀" + std::to_string(k));  // a character outside the BMP too
        rows += expected.back() + "\t1380000" + std::to_string(k) + "\n";
    }
    for (const char* charset : {"UTF-16LE", "UTF-16BE", "GB18030"}) {
        SCOPED_TRACE(charset);
        std::filesystem::remove(path("ming.edb"));
        std::string text = rows;
        if (std::string(charset) == "GB18030") {
            std::replace(text.begin(), text.end(), '\t', ',');
        }
        const Outcome outcome = import(write("sheet.csv", encoded(text, charset)));
        ASSERT_EQ(outcome.exitCode, exitDone) << outcome.message;
        EXPECT_EQ(namesIn(), expected);
    }

    setLineLimitForTesting(4096);
    std::filesystem::remove(path("ming.edb"));
    const std::string longRow = "甲\t" + std::string(10000, '1') + "\n乙\t2\n";
    const Outcome cut =
        import(write("long.csv", encoded("姓名\t电话\n" + longRow, "UTF-16LE")), true);
    EXPECT_EQ(cut.exitCode, exitRefused) << cut.message;  // one row left out
    EXPECT_EQ(namesIn(), std::vector<std::string>{"乙"});
    setLineLimitForTesting(0);

    std::filesystem::remove(path("ming.edb"));
    // A byte left over at the end is no character: U+FFFD, and told by its line.
    const Outcome odd = import(write("odd.csv", encoded("姓名\n甲\n", "UTF-16LE") + "x"));
    EXPECT_EQ(odd.exitCode, exitDone) << odd.message;
    EXPECT_NE(odd.message.find("第 3 行有无法识别的字节，已经用 � 代替"), std::string::npos)
        << odd.message;
}

}  // namespace
