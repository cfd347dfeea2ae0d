// Import and export: the hand-written corpus and its expected fields, the round trip over awkward
// texts, refusal all-or-nothing, capped listings, duplicates, empty and shortened cards, the dry
// run, progress and cancelling, a full disk, and the running program's lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "contacts/contact_record.h"
#include "contacts/failure_text.h"
#include "contacts/record_engine.h"
#include "contacts/record_file_reader.h"
#include "door/outcome_texts.h"
#include "formats/card_writers.h"
#include "formats/input_file.h"
#include "tests/exchange/scratch_folder.h"
#include "tests/support/child_process.h"

namespace {

using namespace exchange;
using Fields = std::array<std::string, 7>;

// Each test runs in a scratch folder of its own base class, which supplies path, write, read and
// dir_. Most tests follow one course: write an input, run importContacts or exportContacts, then
// compare the outcome's exit code and message and the cards read back from the contact file. A
// test that runs several cases on one contact file removes it between them, since an import adds
// to a file that exists.
class ExchangeTest : public exchangetest::ScratchFolder {
  protected:
    // The line limit is set through a free function and not held in the fixture, so a test that
    // lowered it to 100 would hand that limit to the tests run after it in the same process.
    // Passing 0 takes the test's limit off again.
    void TearDown() override {
        setLineLimitForTesting(0);
        ScratchFolder::TearDown();
    }

    // Reads through readRecordFile and not through RecordEngine, so the import's result is checked
    // by other means than an opened engine. A failed read is recorded as a test failure but the
    // cards gathered so far are still returned; a caller that takes element 0 relies on there
    // being one.
    static std::vector<Fields> cardsIn(const std::string& contactFile) {
        std::vector<Fields> cards;
        std::vector<contacts::FieldInfo> fields;
        std::string error;
        EXPECT_TRUE(contacts::readRecordFile(
            contactFile, fields,
            [&](std::span<const std::string_view> texts) {
                Fields card;
                // Copies without checking the count: a contact file with more than seven fields
                // would write past the end of the array. The views are assigned to strings, so the
                // cards outlive the callback.
                std::copy(texts.begin(), texts.end(), card.begin());
                cards.push_back(card);
            },
            error))
            << error;
        return cards;
    }

    // Runs the import with a single input. An empty contactFile means ming.edb in the scratch
    // folder, which is what lets a test seed that file and import into it again without naming it.
    // Nothing is asserted here, so a caller has to look at the exit code itself. The three flags
    // are plain bools in the order keep, skip, dry run.
    Outcome import(const std::string& input, const std::string& contactFile = "", bool keep = false,
                   bool skip = false, bool dryRun = false) const {
        ImportOptions options;
        options.contactFile = contactFile.empty() ? path("ming.edb") : contactFile;
        options.inputs = {input};
        options.keepDuplicateNames = keep;
        options.skipRefused = skip;
        options.dryRun = dryRun;
        return importContacts(options);
    }
};

// Takes a string and not a char because a Chinese character is three bytes in UTF-8, which
// std::string's own fill constructor cannot repeat.
std::string repeated(const std::string& text, int count) {
    std::string out;
    for (int k = 0; k < count; ++k) {
        out += text;
    }
    return out;
}

// The bytes are a std::string with its own length, as the UTF-16 case holds NUL bytes. Expected
// cards list their fields in the contact file's order: name, job title, company, address, QQ
// number, telephone, e-mail.
struct CorpusCase {
    const char* label;
    std::string bytes;
    std::vector<Fields> expected;
};

// Besides the encodings, the cases fix how one value is chosen from several. A preferred entry
// beats an earlier one: 010-1234 with PREF wins over the mobile number before it, and PREF=1 wins
// over a PREF=2 listed first. Of values joined by ":::" the first is taken, so "555-1 ::: 555-2"
// gives 555-1. Names from parts are joined with a space for John Smith and without one for 王小明.
// The UTF-16 text is given its length, 34 bytes for 17 units, because a C string would end at the
// first NUL.
std::vector<CorpusCase> corpus() {
    return {
        {"vCard 2.1, quoted-printable UTF-8, soft line breaks, bare types",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0;=E4=B8="
         "89\r\n"
         "TEL;CELL:139-0000-1111\r\nTEL;WORK;PREF:010-1234\r\n"
         "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;=E4=B8=AD=E5=85=B3=E6=9D=91=\r\n"
         "=E5=A4=A7=E8=A1=97;=E5=8C=97=E4=BA=AC;;;=E4=B8=AD=E5=9B=BD\r\n"
         "NOTE;ENCODING=QUOTED-PRINTABLE:line=0D=0Atwo\r\nEND:VCARD\r\n",
         {{"张三", "", "", "北京中关村大街", "", "010-1234", ""}}},
        {"vCard 2.1, GBK-only bytes under a GB2312 label",
         // 冯 (B7EB) and 镕 (E946, outside GB2312), 喆 (86B4, GBK only)
         "BEGIN:VCARD\nVERSION:2.1\nFN;CHARSET=GB2312:\xB7\xEB\x86\xB4\nORG;CHARSET=GB2312:"
         "\xE9\x46\n"
         "X-QQ:10001\nEND:VCARD\n",
         {{"冯喆", "", "镕", "", "10001", "", ""}}},
        {"vCard 3.0, folding, grouped properties, escapes, a photo, mixed versions",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Jane\r\n  Doe\r\nN:Doe;Jane;;;\r\nTITLE:Head\\, "
         "Sales\\; EMEA\r\n"
         "ORG:Acme\\; Co;Research\r\nitem1.EMAIL;TYPE=INTERNET:jane@example.org\r\n"
         "item2.EMAIL;TYPE=INTERNET,pref:boss@example.org\r\nitem1.ADR;TYPE=WORK:;;1 Main "
         "St;Springfield;IL;62701;USA\r\n"
         "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQ\r\n AAAQABAAD\r\nX-UNKNOWN:whatever\r\n"
         "IMPP;X-SERVICE-TYPE=QQ:x-apple:20002\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:4.0\r\nN:王;小明;;;\r\nEND:VCARD\r\n",
         {{"Jane Doe", "Head, Sales; EMEA", "Acme; Co", "1 Main St, Springfield, IL, 62701, USA",
           "20002", "", "boss@example.org"},
          {"王小明", "", "", "", "", "", ""}}},
        {"vCard 4.0, tel: URIs, LABEL, PREF, qq: IMPP",
         "BEGIN:VCARD\nVERSION:4.0\nFN:Li Lei\nTEL;VALUE=uri;TYPE=home:tel:+86-10-5555\n"
         "TEL;VALUE=uri;PREF=1;TYPE=cell:tel:+86-139-0000\n"
         "ADR;LABEL=\"上海市浦东新区^n世纪大道 1 号\";TYPE=home:;;世纪大道 1 "
         "号;浦东新区;上海市;;中国\n"
         "IMPP:qq:30003\nEMAIL;PREF=2:b@x.cn\nEMAIL;PREF=1:a@x.cn\nEND:VCARD\n",
         {{"Li Lei", "", "", "上海市浦东新区世纪大道 1 号", "30003", "+86-139-0000", "a@x.cn"}}},
        {"CSV, UTF-8 with a BOM, our captions, quotes and a line break in a cell",
         "\xEF\xBB\xBF姓名,职务,单位,地址,QQ号,电话,邮箱\r\n"
         "赵六,\"工程师\",\"甲, 乙\",\"第一行\r\n第二行\",40004,\"1 \"\"2\"\"\",z@x.cn\r\n",
         {{"赵六", "工程师", "甲, 乙", "第一行 第二行", "40004", "1 \"2\"", "z@x.cn"}}},
        {"CSV, GBK without a BOM, LF",
         "\xD0\xD5\xC3\xFB,\xB5\xE7\xBB\xB0\n\xC7\xAE\xC6\xDF,12345\n",  // 姓名,电话 / 钱七
         {{"钱七", "", "", "", "", "12345", ""}}},
        {"CSV, a webmail header: first and last name, joined values, ignored columns",
         "First Name,Last Name,E-mail 1 - Value,Phone 1 - Value,Organization 1 - Name,Notes\n"
         "John,Smith,j@x.com ::: js@y.com,555-1 ::: 555-2,Globex,hello\n明,孙,,,,\n",
         {{"John Smith", "", "Globex", "", "", "555-1", "j@x.com"},
          {"孙明", "", "", "", "", "", ""}}},
        {"UTF-16 with a BOM, tab-separated (a spreadsheet's Unicode text)",
         std::string("\xFF\xFE", 2) +
             std::string("N\0a\0m\0e\0\t\0C\0o\0m\0p\0a\0n\0y\0\n\0A\0\t\0B\0\n\0", 34),
         {{"A", "", "B", "", "", "", ""}}},
    };
}

// Every case is written under the name "input", which has no ending, so vCard and CSV have to be
// told apart by their content.
TEST_F(ExchangeTest, CorpusGivesTheExpectedFields) {
    for (const CorpusCase& one : corpus()) {
        SCOPED_TRACE(one.label);
        const std::string contactFile = path("corpus.edb");
        // An import adds to an existing contact file, so the cards of the case before would turn
        // up in this one's list.
        std::filesystem::remove(contactFile);
        const Outcome outcome = import(write("input", one.bytes), contactFile);
        ASSERT_EQ(outcome.exitCode, exitDone) << outcome.message;
        EXPECT_EQ(cardsIn(contactFile), one.expected);
    }
}

TEST_F(ExchangeTest, InputsThatCannotBeUsedStopTheRun) {
    const struct {
        // A plain C string, so the text ends at its first NUL: the case beginning with PK reaches
        // the file as five bytes and the one after it as eight. Those first bytes have to be
        // enough to recognise the kind of file.
        const char* bytes;
        const char* said;
    } cases[] = {
        {"", "是空的"},
        {"Foo,Notes\n1,2\n", "没有姓名列，也没有单位、电话或邮箱列（找到的列：“Foo”、“Notes”）"},
        // Neither GB18030 nor windows-1252: read as Mac Roman, whose header names nothing.
        {"\xFF\x81,\n", "找到的列：“ˇÅ”"},
        {"PK\x03\x04\x14\x00\x06\x00", "是电子表格的工作簿"},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0", "另存为"},
    };
    for (const auto& one : cases) {
        const Outcome outcome = import(write("bad.csv", one.bytes));
        EXPECT_EQ(outcome.exitCode, exitCannotRun);
        EXPECT_NE(outcome.message.find(one.said), std::string::npos) << outcome.message;
        // All cases share this contact file, so it also shows that no earlier case made one.
        EXPECT_FALSE(std::filesystem::exists(path("ming.edb")));
    }
}

// One charset per file: a guess is named in the summary, --encoding reads the file as asked, and
// a file with one bad byte keeps its card, the line told in the summary and in the dry run.
TEST_F(ExchangeTest, TheFilesCharsetIsNamedWhenGuessedAndCanBeAskedFor) {
    // The literal is split after \x8E because a hex escape takes in every hex digit that follows,
    // and d, e and c are hex digits. The l after the first \x8E is not one, so no split is needed
    // there.
    const std::string macRoman =
        "BEGIN:VCARD\nVERSION:2.1\nFN:T\x8El\x8E"
        "dec\nEND:VCARD\n";  // Télédec
    const std::string input = write("organiser.vcf", macRoman);
    const struct {
        // An empty encoding leaves the choice to the import. The same byte 8E then shows which
        // charset was used: é as Mac Roman, Ž as windows-1252.
        const char* encoding;
        const char* name;
        const char* said;  // empty: no word of the charset
    } cases[] = {
        {"", "Télédec", "没有注明文字编码，看来是 Mac Roman，已按它读取"},
        {"windows-1252", "TŽlŽdec", ""},
        {"MacRoman", "Télédec", ""},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.encoding);
        // The check below looks at the first card of the file, which would otherwise still be the
        // one from the case before.
        std::filesystem::remove(path("ming.edb"));
        ImportOptions options;
        options.contactFile = path("ming.edb");
        options.inputs = {input};
        options.encoding = one.encoding;
        const Outcome outcome = importContacts(options);
        ASSERT_EQ(outcome.exitCode, exitDone) << outcome.message;
        EXPECT_EQ(cardsIn(path("ming.edb"))[0][0], one.name);
        // The summary points to --encoding exactly when the charset was guessed. Both sides are
        // compared as bools, so a hint given after an explicit choice fails as surely as one left
        // out after a guess.
        EXPECT_EQ(outcome.message.find("--encoding") != std::string::npos, *one.said != '\0')
            << outcome.message;
        // With an empty text find gives 0 and this holds for any message; for those cases the
        // comparison above does the checking.
        EXPECT_NE(outcome.message.find(one.said), std::string::npos) << outcome.message;
    }
    // The charset's name must be consumed as the option's value. Were it left among the arguments,
    // inputs would hold gb18030 as well as a.vcf.
    const CommandLine line =
        parseCommandLine({"import", "--encoding", "gb18030", "a.vcf"}, path("ming.edb"));
    EXPECT_EQ(line.error, "");
    EXPECT_EQ(line.import.encoding, "gb18030");
    EXPECT_EQ(line.import.inputs, std::vector<std::string>{"a.vcf"});
    // An unknown charset name has to stop the run before a contact file is made, so this part uses
    // a name that no case above has created.
    ImportOptions unknown;
    unknown.contactFile = path("other.edb");
    unknown.inputs = {input};
    unknown.encoding = "klingon";
    const Outcome refused = importContacts(unknown);
    EXPECT_EQ(refused.exitCode, exitCannotRun);
    EXPECT_NE(refused.message.find("不认识文字编码“klingon”"), std::string::npos)
        << refused.message;
    EXPECT_FALSE(std::filesystem::exists(path("other.edb")));

    // A phone's ORG ending in a lone 0x80: the card comes in, the line is told.
    const std::string phone =
        write("phone.vcf",
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:张三\r\nORG:甲公司\x80\r\nEND:VCARD\r\n"
              "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:李四\r\nEND:VCARD\r\n");
    const std::string told =
        "以下 1 位联系人有无法识别的字节，已经用 � 代替，其余照常导入：\n"
        "  文件“" +
        phone + "”第 1 行，“张三”：第 4 行有无法识别的字节，已经用 � 代替\n";
    // The dry run goes first and the real import last, because the check after the loop reads the
    // contact file that the last pass leaves behind.
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "import");
        std::filesystem::remove(path("ming.edb"));
        const Outcome outcome = import(phone, "", false, false, dryRun);
        ASSERT_EQ(outcome.exitCode, exitDone) << outcome.message;
        EXPECT_NE(outcome.message.find(told), std::string::npos) << outcome.message;
        // One bad byte must not push the whole file into the charset guess, which would turn the
        // well-formed Chinese names into other characters.
        EXPECT_EQ(outcome.message.find("没有注明文字编码"), std::string::npos) << outcome.message;
    }
    // The three bytes after the company's name are U+FFFD in UTF-8, the replacement character that
    // the message shows. The text before the bad byte is kept.
    EXPECT_EQ(cardsIn(path("ming.edb"))[0][2], "甲公司\xEF\xBF\xBD");
}

// UTF-16 without a byte order mark, as a desktop address book exports it, told by its NUL bytes.
TEST_F(ExchangeTest, Utf16WithoutAByteOrderMarkIsRead) {
    // Every character here fits in a single 16-bit unit, so the loop below can write unit by unit
    // without thinking of surrogate pairs.
    const std::u16string text =
        u"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:王小明\r\nTEL:139\r\nEND:VCARD\r\n";
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "LE" : "BE");
        std::string bytes;
        for (const char16_t unit : text) {
            const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
            // 王 is U+738B, so it becomes 8B 73 in little-endian order and 73 8B in big-endian. An
            // ASCII letter such as B becomes 42 00 or 00 42, and the side the NUL falls on is what
            // tells the two orders apart.
            bytes += little ? std::string{low, high} : std::string{high, low};
        }
        // Without this the second pass would find the card of the first already in the file, and
        // the comparison could succeed although the big-endian text was read wrongly.
        std::filesystem::remove(path("ming.edb"));
        const Outcome outcome = import(write("book.vcf", bytes));
        ASSERT_EQ(outcome.exitCode, exitDone) << outcome.message;
        const std::vector<Fields> expected = {{"王小明", "", "", "", "", "139", ""}};
        EXPECT_EQ(cardsIn(path("ming.edb")), expected);
    }
}

// The records are stored through the engine itself, exported three ways, and each export is
// imported into a contact file of its own. Comparing whole lists checks the order and number of
// the cards along with their texts.
TEST_F(ExchangeTest, RoundTripKeepsEveryTextInBothFormats) {
    // Among these are texts that look like vCard or quoted-printable syntax, a card without a
    // name, fields of spaces or tabs alone, and two cards of the same name. Several fields are
    // exactly 60 characters long, the most that is kept: 长名字 and 57 times 拾 make 60 characters but
    // 180 bytes, so a limit counted in bytes would cut it.
    const std::vector<Fields> awkward = {
        {"逗号,分号;引号\"反斜杠\\冒号:", " 前后空格 ", "\\n 不是换行", "BEGIN:VCARD", "END:VCARD",
         "=0D=0A", "a,b;c"},
        {"😀 emoji 表情 👍🏽", "", "", "", "", "", ""},
        {"", "only a title", "", "", "", "tel:+1-555", "  "},
        {std::string(60, 'x'), std::string(60, 'y'), "",
         std::string(20, '\\') + std::string(40, ';'), "", "", ""},
        {"长名字" + repeated("拾", 57), "", "", "", "", "", "\"\""},
        {"重复", "1", "", "", "", "", ""},
        {"重复", "2", "", "", "", "", ""},
        {"制表\t符", "\t前导", "末尾\t", "\t", "", "a\t\tb", ""},
    };
    contacts::RecordEngine engine;
    const auto fields = contacts::contactFields();
    ASSERT_TRUE(engine.createFile(path("source.edb"), fields));
    ASSERT_TRUE(engine.openFile(path("source.edb")));
    std::vector<std::vector<std::string>> records;
    for (const Fields& card : awkward) {
        records.emplace_back(card.begin(), card.end());
    }
    ASSERT_TRUE(engine.addRecords(records)) << engine.lastErrorText();
    // The export refuses a contact file that an engine still holds open, so it has to be closed
    // first.
    engine.closeFile();

    for (const char* output : {"out.csv", "out.vcf", "out4.vcf"}) {
        SCOPED_TRACE(output);
        ExportOptions options;
        options.contactFile = path("source.edb");
        options.output = path(output);
        // The format is not set, so it follows from the output's name. The two .vcf outputs differ
        // in the vCard version alone.
        options.version = std::string(output) == "out4.vcf" ? VCardVersion::v40 : VCardVersion::v30;
        const Outcome exported = exportContacts(options);
        ASSERT_EQ(exported.exitCode, exitDone) << exported.message;
        const std::string target = path(std::string(output) + ".edb");
        // Duplicate names are kept here; otherwise the second 重复 would not come in as a card of
        // its own and the lists would differ.
        const Outcome imported = import(options.output, target, true);
        ASSERT_EQ(imported.exitCode, exitDone) << imported.message;
        EXPECT_EQ(cardsIn(target), awkward);
    }
    // Folded at 75 octets, never inside a character.
    const std::string vcard = read(path("out.vcf"));
    // Walks the file from one CR LF to the next. The line's length is end - start, which leaves
    // out the CR LF itself, as the 75-octet limit does.
    for (std::size_t start = 0, end; (end = vcard.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        EXPECT_LE(end - start, 75u);
        EXPECT_NE(static_cast<unsigned char>(vcard[start]) & 0xC0, 0x80);
    }
    // The CSV export starts with UTF-8's byte order mark, by which a spreadsheet program can tell
    // the file from one in a local code page.
    EXPECT_EQ(read(path("out.csv")).substr(0, 3), "\xEF\xBB\xBF");
}

// A cell a spreadsheet would run as a formula is exported as text behind one apostrophe, as is a
// cell that already begins with one; reading our own header drops exactly one again, so every
// value comes back as it was.
TEST_F(ExchangeTest, FormulaCellsAreExportedAsTextAndComeBackAsTheyWere) {
    // The apostrophe depends on the first character alone: " =前导空格" begins with a space and gets
    // none. Quoting is decided separately. A tab, a CR, a comma, a quote or a leading space puts
    // the cell in quotes, and the apostrophe then stands inside them, as in "'=HYPERLINK(…)".
    const struct {
        std::string value;
        std::string cell;  // as the export writes it
    } cases[] = {
        {"=HYPERLINK(\"http://x.cn\",\"点我\")",
         "\"'=HYPERLINK(\"\"http://x.cn\"\",\"\"点我\"\")\""},
        {"+86 139 0000", "'+86 139 0000"},
        {"-1+2", "'-1+2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "\"'\t=1\""},
        {"\r=1", "\"'\r=1\""},
        {"'已有撇号", "''已有撇号"},
        {"''两个", "'''两个"},
        {"中间=不算'", "中间=不算'"},
        {" =前导空格", "\" =前导空格\""},
    };
    std::vector<std::vector<std::string>> records;
    for (const auto& one : cases) {
        SCOPED_TRACE(one.value);
        std::string row;
        // The second field shows that the separator and the line end stay outside whatever quoting
        // the first one needs.
        const std::string_view fields[] = {one.value, "x"};
        appendCsvRow(row, fields);
        EXPECT_EQ(row, one.cell + ",x\r\n");
        if (one.value.front() != '\r') {  // a record holds no CR
            // The value goes into the job title and into the e-mail, the last column, so it is
            // tried both in the middle and at the end of a row. The number in the name keeps the
            // cards' names distinct.
            records.push_back(
                {"名" + std::to_string(records.size()), one.value, "", "", "", "", one.value});
        }
    }
    // A name that already begins with an apostrophe is written with two and must come back with
    // one, so the rule is tried in the first column as well.
    records.push_back({"'=撇号在姓名里", "", "", "", "", "", ""});

    contacts::RecordEngine engine;
    ASSERT_TRUE(engine.createFile(path("source.edb"), contacts::contactFields()));
    ASSERT_TRUE(engine.openFile(path("source.edb")));
    ASSERT_TRUE(engine.addRecords(records)) << engine.lastErrorText();
    engine.closeFile();
    ExportOptions options;
    options.contactFile = path("source.edb");
    options.output = path("out.csv");
    ASSERT_EQ(exportContacts(options).exitCode, exitDone);
    ASSERT_EQ(import(options.output, path("back.edb"), true).exitCode, exitDone);
    // Built from the records themselves and not from a second table, so a value added to the cases
    // above is checked on the way back without further change.
    std::vector<Fields> expected;
    for (const auto& record : records) {
        Fields card;
        std::copy(record.begin(), record.end(), card.begin());
        expected.push_back(card);
    }
    EXPECT_EQ(cardsIn(path("back.edb")), expected);

    // Only our own header drops an apostrophe, and only one, only in front.
    const struct {
        // The first file has exactly our seven captions: '=x becomes =x, ''y becomes 'y, z' keeps
        // its apostrophe, and a cell of two apostrophes becomes one. The second has two of our
        // captions and the third a webmail header; neither counts as our own header, so their
        // apostrophes stay.
        const char* bytes;
        Fields card;
    } files[] = {
        {"姓名,职务,单位,地址,QQ号,电话,邮箱\n'=x,''y,z',,,'',\n",
         {"=x", "'y", "z'", "", "", "'", ""}},
        {"姓名,电话\n'=x,''1\n", {"'=x", "", "", "", "", "''1", ""}},
        {"Name,Phone 1 - Value\n'=x,'1\n", {"'=x", "", "", "", "", "'1", ""}},
    };
    for (const auto& one : files) {
        SCOPED_TRACE(one.bytes);
        // The comparison expects exactly one card, so the contact file must not carry over the
        // card of the file before.
        std::filesystem::remove(path("read.edb"));
        ASSERT_EQ(import(write("in.csv", one.bytes), path("read.edb")).exitCode, exitDone);
        EXPECT_EQ(cardsIn(path("read.edb")), std::vector<Fields>{one.card});
    }
}

// Files read in pieces: a line break split between two reads still counts once, so the cards
// after it keep their line numbers.
TEST_F(ExchangeTest, LinesAcrossTheReadBufferKeepTheirNumbers) {
    // The test depends on this being the amount the reader takes in at a time. If the reader's
    // buffer changes, this has to follow, or the CR and LF will fall into the same read and the
    // case will no longer be tried.
    constexpr std::size_t readSize = 1 << 16;
    const struct {
        const char* name;
        std::string start;  // up to the long line's text
        std::string rest;   // from the long line's CR LF on, ending with a card refused
        std::size_t refusedLine;
    } cases[] = {
        {"in.csv", "姓名,备注\r\n甲,", "\r\n乙,\r\n\"未完,\r\n", 4},
        {"in.vcf", "BEGIN:VCARD\r\nFN:甲\r\nNOTE:",
         "\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:乙\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:未完\r\n", 8},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.name);
        std::filesystem::remove(path("ming.edb"));
        // The long line's CR is the last byte of the first read, its LF the first of the next.
        const std::string bytes =
            one.start + std::string(readSize - 1 - one.start.size(), 'x') + one.rest;
        // Guards the arithmetic above. The CSV's start is 19 bytes, so 65516 filler bytes follow
        // it and the CR lands at index 65535, the last of the read.
        ASSERT_EQ(bytes[readSize - 1], '\r');
        const std::string input = write(one.name, bytes);
        const Outcome refused = import(input);
        EXPECT_EQ(refused.exitCode, exitRefused);
        EXPECT_NE(refused.message.find("第 " + std::to_string(one.refusedLine) + " 行"),
                  std::string::npos)
            << refused.message;
        EXPECT_FALSE(std::filesystem::exists(path("ming.edb"))) << "made for the cards before";
        // The run without skipping has taken its new contact file away again, so this one starts
        // afresh. With skipping the two whole cards go in, yet the exit code still reports the
        // refused one.
        EXPECT_EQ(import(input, "", false, true).exitCode, exitRefused);
        const auto cards = cardsIn(path("ming.edb"));
        ASSERT_EQ(cards.size(), 2u);
        EXPECT_EQ(cards[0][0], "甲");
        EXPECT_EQ(cards[1][0], "乙");
    }
}

// The command itself: an export to standard output is the cards alone, its report on stderr.
TEST_F(ExchangeTest, ExportToStandardOutputHoldsOnlyTheCards) {
    import(write("seed.csv", "姓名,电话\n甲,1\n乙,2\n"));
    ExportOptions options;
    options.contactFile = path("ming.edb");
    options.output = path("out.csv");
    ASSERT_EQ(exportContacts(options).exitCode, exitDone);
    // An output of "-" has no ending to tell the format by, so --format names it. The paths go to
    // the shell unquoted, so the scratch folder's path must hold no spaces or other characters the
    // shell would interpret.
    const std::string command = std::string(LINGKABU_CONTACTS) + " export --file " +
                                path("ming.edb") + " --format csv - > " + path("piped.csv") +
                                " 2> " + path("said.txt");
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Compared with an export to a file from the same contacts, so a report line, or any other
    // stray byte on standard output, would show.
    EXPECT_EQ(read(path("piped.csv")), read(path("out.csv")));
    EXPECT_EQ(read(path("said.txt")), "已导出 2 位联系人。\n");
}

// find for scripts: the matches on standard output, best first, and the exit code says whether
// there were any.
TEST_F(ExchangeTest, FindPrintsTheMatchesAndSaysByItsExitWhetherThereWereAny) {
    import(write("seed.csv",
                 "姓名,电话,邮箱\n张伟明,138 0013 8000,zwm@example.cn\n李四,2,\n"
                 "张伟,139,zw@example.cn\n"));
    // Gives the command's exit code, or -1 if it did not exit by itself, which no expectation
    // below accepts. Each call overwrites found.txt and said.txt, so they have to be read before
    // the next call.
    const auto run = [&](const std::string& arguments) {
        const std::string command = std::string(LINGKABU_CONTACTS) + " find --file " +
                                    path("ming.edb") + " " + arguments + " > " + path("found.txt") +
                                    " 2> " + path("said.txt");
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Both names begin with 张伟, but the card whose whole name matches comes before the longer one,
    // although it is the third record. The number at the start of a line is the record's place in
    // the file, not its rank.
    EXPECT_EQ(run("张伟"), 0);
    EXPECT_EQ(read(path("found.txt")),
              "3\t张伟\t139\tzw@example.cn\n1\t张伟明\t138 0013 8000\tzwm@example.cn\n");
    // Both e-mail addresses begin with zw, so it is the limit that leaves a single line.
    EXPECT_EQ(run("--limit 1 zw"), 0);
    EXPECT_EQ(read(path("found.txt")), "1\t张伟明\t138 0013 8000\tzwm@example.cn\n");
    // The last digits of a telephone number are enough to find it.
    EXPECT_EQ(run("8000"), 0);
    EXPECT_EQ(read(path("found.txt")), "1\t张伟明\t138 0013 8000\tzwm@example.cn\n");
    // Exit code 1 means nothing matched: standard output stays empty for the script, and the
    // message goes to standard error.
    EXPECT_EQ(run("王五"), 1);
    EXPECT_EQ(read(path("found.txt")), "");
    EXPECT_EQ(read(path("said.txt")), "没有匹配的联系人。\n");
    EXPECT_EQ(run("--limit 0 张"), 2) << "a limit must be a count";
    // An empty search is a wrong call, exit code 2, and so is distinct from a search without
    // matches.
    EXPECT_EQ(run(""), 2);
}

// A disk that fills as the export writes (a file-size limit, in a child): the run tells the cause
// of the write that failed and leaves no file behind. Fewer cards than one buffer are written at
// the end; more are written while the contact file is still being read.
TEST_F(ExchangeTest, AnExportOntoAFullDiskSaysSoAndLeavesNothing) {
    const struct {
        int cards;
        bool toStandardOutput;
    } cases[] = {{200, false}, {3000, false}, {3000, true}};
    for (const auto& one : cases) {
        SCOPED_TRACE(std::to_string(one.cards) + (one.toStandardOutput ? " to -" : " to a file"));
        const std::string contactFile = path(std::to_string(one.cards) + ".edb");
        // The two cases of 3000 cards share one contact file, so the import runs once for both.
        if (!std::filesystem::exists(contactFile)) {
            std::string csv = "姓名,电话,邮箱\n";
            for (int k = 0; k < one.cards; ++k) {
                csv += "联系人" + std::to_string(k) + ",1380013" + std::to_string(k) + ",k" +
                       std::to_string(k) + "@example.com\n";
            }
            ASSERT_EQ(import(write("seed.csv", csv), contactFile).exitCode, exitDone);
        }
        ExportOptions options;
        options.contactFile = contactFile;
        options.output = one.toStandardOutput ? "-" : path("out.vcf");
        options.format = ExportFormat::vcard;
        // The file-size limit, the ignored signal and the redirected standard output hold for a
        // whole process, and the lowered hard limit could not be raised again by an ordinary user.
        // In a child they end with it and leave the other tests alone.
        const support::ChildResult child = support::runInChild([&] {
            if (one.toStandardOutput) {
                const int fd =
                    ::open(path("piped.vcf").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
                    ::_exit(2);
                }
            }
            ::signal(SIGXFSZ, SIG_IGN);
            // Beyond 8 KiB a write would raise SIGXFSZ, which ends the process by default. With
            // the signal ignored the write fails with EFBIG instead, and the export can handle the
            // error. Even the 200 cards take more than 8 KiB as vCards, so that case fails too.
            const rlimit full{8 * 1024, 8 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &full);
            const Outcome outcome = exportContacts(options);
            // The code and message travel to the parent as one string, where a single comparison
            // checks both. The child then leaves by _exit, which skips the cleanup of the test
            // program it was copied from.
            support::reportToParent(std::to_string(outcome.exitCode) + " " + outcome.message);
            ::_exit(0);
        });
        ASSERT_TRUE(child.exited && child.exitCode == 0);
        EXPECT_EQ(child.output,
                  "2 无法写入" + (one.toStandardOutput ? "标准输出" : "“" + options.output + "”") +
                      "。磁盘已满。（File too large）\n\n");
        EXPECT_FALSE(std::filesystem::exists(path("out.vcf")));
        // Looks for any name that continues after "out.vcf.", since the file written before the
        // export is complete would not be found under the output's own name.
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            EXPECT_EQ(entry.path().filename().string().find("out.vcf."), std::string::npos)
                << "a temporary file is left: " << entry.path();
        }
    }
}

// A row over the line limit is refused wherever it is in the file: without --skip-refused the
// whole import goes back, the file byte for byte as it was; with it the others go in and the run
// still ends with 1. The dry run says what the real run does.
TEST_F(ExchangeTest, RefusedCardsImportNothingUnlessSkipped) {
    setLineLimitForTesting(100);
    const std::string input =
        write("in.csv", "姓名,备注\n甲,1\n乙," + std::string(120, 'n') + "\n丙\x01丁,3\n");
    import(write("seed.csv", "姓名\n已有\n"));
    const std::string before = read(path("ming.edb"));
    const struct {
        // The order of the cases matters: the first three must leave the contact file untouched,
        // and the last is the one that changes it. Moving it up would break the comparisons of
        // those after it.
        bool skip, dryRun;
        const char* said;
        std::vector<std::string> names;
    } cases[] = {
        {false,
         true,
         "没有导入任何联系人。要导入其余的联系人，请加上 --skip-refused。\n",
         {"已有"}},
        {false,
         false,
         "没有导入任何联系人。要导入其余的联系人，请加上 --skip-refused。\n",
         {"已有"}},
        {true, true, "试运行，没有写入任何内容。将导入 2 位联系人。\n", {"已有"}},
        {true, false, "已导入 2 位联系人。\n", {"已有", "甲", "丙 丁"}},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(std::string(one.skip ? "skip" : "refuse") + (one.dryRun ? ", dry" : ""));
        const Outcome outcome = import(input, "", false, one.skip, one.dryRun);
        // All four runs report the refused card in the exit code, including the one that imports
        // the other two and the one that writes nothing.
        EXPECT_EQ(outcome.exitCode, exitRefused);
        EXPECT_NE(outcome.message.find("以下 1 位联系人无法导入：\n  文件“" + input +
                                       "”第 3 行：这一行超过"),
                  std::string::npos)
            << outcome.message;
        EXPECT_NE(outcome.message.find(one.said), std::string::npos) << outcome.message;
        // In the last case 丙 and 丁 come back with a space between them: the control character in
        // the input is not stored as it was.
        std::vector<std::string> names;
        for (const Fields& card : cardsIn(path("ming.edb"))) {
            names.push_back(card[0]);
        }
        EXPECT_EQ(names, one.names);
        // One name means that the seed card alone is expected, and then the bytes are compared
        // too, as a rewritten file could hold the same card and still differ.
        if (one.names.size() == 1) {
            EXPECT_EQ(read(path("ming.edb")), before);
        }
    }
}

// The screen lists the first 20 of each list; --list has them all, and may never be the
// contact file.
TEST_F(ExchangeTest, ListingsAreCappedAndTheListFileHoldsThemAll) {
    setLineLimitForTesting(100);
    std::string csv = "姓名,备注\n";
    for (int k = 0; k < 25; ++k) {
        csv += "名" + std::to_string(k) + "," + std::string(120, 'n') + "\n";
    }
    ImportOptions options;
    options.contactFile = path("ming.edb");
    options.inputs = {write("in.csv", csv)};
    options.listFile = path("list.txt");
    const Outcome outcome = importContacts(options);
    EXPECT_EQ(outcome.exitCode, exitRefused);
    EXPECT_NE(outcome.message.find("以下 25 位联系人无法导入：\n"), std::string::npos);
    EXPECT_NE(outcome.message.find("第 21 行："), std::string::npos) << outcome.message;
    EXPECT_EQ(outcome.message.find("第 22 行"), std::string::npos) << outcome.message;
    EXPECT_NE(outcome.message.find("\n  还有 5 位…\n"), std::string::npos) << outcome.message;
    EXPECT_NE(outcome.message.find("完整的名单在文件“" + options.listFile + "”里。"),
              std::string::npos)
        << outcome.message;
    const std::string list = read(options.listFile);
    // One line for each refused card and no heading or closing line, so counting the line ends
    // counts the cards.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 25) << list;
    EXPECT_NE(list.find("文件“" + options.inputs[0] + "”第 26 行：这一行超过"), std::string::npos)
        << list;

    import(write("seed.csv", "姓名\n甲\n"));
    const std::string before = read(path("ming.edb"));
    // The list file would overwrite the contacts it reports on. The same options as before are
    // used but for this path, so the refusal comes from the path, and the bytes below show that
    // nothing was written first.
    options.listFile = path("ming.edb");
    EXPECT_EQ(importContacts(options).exitCode, exitCannotRun);
    EXPECT_EQ(read(path("ming.edb")), before);
}

// Duplicates against the file and within the input, an empty card, a field over 60 characters,
// properties kept aside: the dry run on a copy tells exactly what the import then does, and
// leaves the file as it was.
TEST_F(ExchangeTest, ADryRunTellsWhatTheImportDoes) {
    import(write("seed.csv", "姓名\n甲\n"));
    const std::string before = read(path("ming.edb"));
    const std::string address(70, 'a');
    ImportOptions options;
    options.contactFile = path("ming.edb");
    // Traced through: 乙 goes in with its address cut, and 甲 is already in the file. In the second
    // input the card without content is skipped, 乙 repeats a card of the first input, and 丙 goes
    // in. That makes 2 imported, 2 duplicates and 1 empty, and shows that duplicates are tracked
    // across inputs.
    options.inputs = {
        write("in.csv", "姓名,地址\n乙," + address + "\n甲,\n"),
        write("in.vcf",
              "BEGIN:VCARD\nVERSION:3.0\nEND:VCARD\n"
              "BEGIN:VCARD\nVERSION:3.0\nFN:乙\nEND:VCARD\n"
              "BEGIN:VCARD\nVERSION:3.0\nFN:丙\nNOTE:x\nBDAY:2000-01-01\nEND:VCARD\n")};
    options.dryRun = true;
    // The dry run has to come first: after the real import every name would be a duplicate and the
    // two reports could not agree.
    const Outcome dry = importContacts(options);
    EXPECT_EQ(read(path("ming.edb")), before);
    options.dryRun = false;
    const Outcome real = importContacts(options);
    EXPECT_EQ(dry.exitCode, exitDone) << dry.message;
    EXPECT_EQ(real.exitCode, exitDone) << real.message;

    const std::string summary = "导入 2 位联系人。\n跳过 2 张重复的名片\n";
    // A result of 0 means that the message begins with this text, so nothing may be said before
    // the summary.
    EXPECT_EQ(dry.message.find("试运行，没有写入任何内容。将" + summary), 0u) << dry.message;
    ASSERT_EQ(real.message.find("已" + summary), 0u) << real.message;
    // The two reports open with different words. With those cut off the rest must be equal to the
    // byte, which also covers lines that no expectation here names.
    EXPECT_EQ(dry.message.substr(std::string("试运行，没有写入任何内容。将").size()),
              real.message.substr(std::string("已").size()));
    for (const std::string& said : {
             "跳过 1 张空名片（没有可以导入的内容）：\n  文件“" + options.inputs[1] +
                 "”第 1 行：没有可以导入的内容\n",
             "以下 1 位联系人的字段太长，只保留了前 60 个字，完整的内容保存在名片里：\n  文件“" +
                 options.inputs[0] + "”第 2 行，“乙”：地址超过 60 个字，只保留了前 60 个字\n",
         }) {
        EXPECT_NE(real.message.find(said), std::string::npos) << said << real.message;
    }
    // The two entries are the NOTE and BDAY of 丙, for which the contact file has no field.
    EXPECT_NE(real.message.find("另有 2 项（"), std::string::npos) << real.message;
    EXPECT_NE(real.message.find("）保存在名片里，导出时一并导出。\n"), std::string::npos);
    // The card without a name must be told by its line alone and not with a pair of empty
    // quotation marks.
    EXPECT_EQ(real.message.find("“”"), std::string::npos) << real.message;
    EXPECT_EQ(cardsIn(path("ming.edb")),
              (std::vector<Fields>{{"甲", "", "", "", "", "", ""},
                                   {"乙", "", "", address.substr(0, 60), "", "", ""},
                                   {"丙", "", "", "", "", "", ""}}));
}

// The progress hook sees the cards and bytes go by and the end once; answering false cancels.
TEST_F(ExchangeTest, ProgressIsReportedAndCancellingImportsNothing) {
    import(write("seed.csv", "姓名\n甲\n"));
    const std::string before = read(path("ming.edb"));
    std::string csv = "姓名,电话\n";
    // Enough cards for progress to be reported before the end; with a handful the first report
    // could be the last one, and there would be nothing to cancel.
    for (int k = 0; k < 10000; ++k) {
        csv += "联系人" + std::to_string(k) + ",1380013" + std::to_string(k) + "\n";
    }
    ImportOptions options;
    options.contactFile = path("ming.edb");
    options.inputs = {write("in.csv", csv)};
    // Gives false for any report that is not the final one, so the import is cancelled at the
    // first report along the way.
    options.progress = [](const ImportProgress& progress) { return progress.done; };
    const Outcome cancelled = importContacts(options);
    EXPECT_EQ(cancelled.exitCode, exitRefused);
    EXPECT_EQ(cancelled.message, "导入已取消，没有导入任何联系人。\n");
    EXPECT_EQ(read(path("ming.edb")), before);

    std::vector<ImportProgress> seen;
    options.progress = [&](const ImportProgress& progress) {
        seen.push_back(progress);
        return true;
    };
    EXPECT_EQ(importContacts(options).exitCode, exitDone);
    ASSERT_GE(seen.size(), 2u);
    // Compares neighbouring reports, the last pair included. The number of cards must grow from
    // one to the next, while the bytes may stand still. That done is false for all but the last
    // shows that the end is told once.
    for (std::size_t k = 0; k + 1 < seen.size(); ++k) {
        EXPECT_FALSE(seen[k].done);
        EXPECT_LT(seen[k].cards, seen[k + 1].cards);
        EXPECT_LE(seen[k].bytesRead, seen[k + 1].bytesRead);
    }
    EXPECT_TRUE(seen.back().done);
    EXPECT_EQ(seen.back().cards, 10000);
    // The bytes read end at the full size of the input, so a progress bar drawn from the two
    // figures comes to its end.
    EXPECT_EQ(seen.back().bytesRead, csv.size());
    EXPECT_EQ(seen.back().totalBytes, csv.size());
    EXPECT_EQ(cardsIn(path("ming.edb")).size(), 10001u);
}

// Runs the same input four times: dry, for real, again, and with duplicates kept. Each step builds
// on the file the one before it left.
TEST_F(ExchangeTest, DuplicateNamesAreSkippedAndDryRunWritesNothing) {
    const std::string input = write("in.vcf",
                                    "BEGIN:VCARD\nFN:甲\nEND:VCARD\nBEGIN:VCARD\nFN:乙\nEND:VCARD\n"
                                    "BEGIN:VCARD\nFN:甲\nTITLE:again\nEND:VCARD\n");
    const Outcome dry = import(input, "", false, false, true);
    EXPECT_EQ(dry.exitCode, exitDone);
    // The third card repeats the first and adds a title: the first takes it.
    EXPECT_NE(dry.message.find("将导入 2 位联系人。\n补全了 1 位联系人\n"), std::string::npos)
        << dry.message;
    EXPECT_FALSE(std::filesystem::exists(path("ming.edb")));

    EXPECT_EQ(import(input).exitCode, exitDone);
    const Outcome again = import(input);
    // The title was added to 甲 the first time, so now the third card has nothing new to give and
    // counts as a duplicate like the other two.
    EXPECT_NE(again.message.find("已导入 0 位联系人。\n跳过 3 张重复的名片\n"), std::string::npos)
        << again.message;
    EXPECT_EQ(cardsIn(path("ming.edb")).size(), 2u);
    // With duplicates kept, all three cards go in as they are, without being merged: 2 already
    // there and 3 more make 5.
    EXPECT_EQ(import(input, "", true).exitCode, exitDone);
    EXPECT_EQ(cardsIn(path("ming.edb")).size(), 5u);
}

// Counts that disagree with the rows in a way only the full recount sees (a REPLACE in an
// earlier block): the import mends them before it walks the names, and says so once.
TEST_F(ExchangeTest, ImportMendsWrongCountsFirst) {
    EXPECT_EQ(import(write("seed.csv", "姓名\n甲\n乙\n丙\n")).exitCode, exitDone);
    // The rows are changed through SQLite directly, past the engine, to bring about a state that
    // the engine's own calls are not meant to leave.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path("ming.edb").c_str(), &db), SQLITE_OK);
    // Row 100 is new, while the REPLACE puts 乙 where row 2 already was. The file therefore really
    // holds four cards, in rows 1, 2, 3 and 100.
    EXPECT_EQ(sqlite3_exec(db,
                           "INSERT INTO records (rowid, f1, f2, f3, f4, f5, f6, f7)"
                           " VALUES (100, '丁', '', '', '', '', '', '');"
                           "INSERT OR REPLACE INTO records (rowid, f1, f2, f3, f4, f5, f6, f7)"
                           " VALUES (2, '乙', '', '', '', '', '', '');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const Outcome imported = import(write("more.csv", "姓名\n丁\n戊\n"));
    EXPECT_EQ(imported.exitCode, exitDone);
    // The notice has to come first in the message. Finding 丁 as a duplicate below shows that the
    // walk over the names reached row 100.
    EXPECT_EQ(imported.message.find("联系人文件里的记录计数不对，已经重新计算。\n"), 0u)
        << imported.message;
    EXPECT_NE(imported.message.find("已导入 1 位联系人。\n跳过 1 张重复的名片\n"),
              std::string::npos)
        << imported.message;
    contacts::RecordEngine engine;
    ASSERT_TRUE(engine.openFile(path("ming.edb")));
    ASSERT_TRUE(engine.verifyCounts());
    // No notice after a full check means that the import stored the corrected counts and did not
    // merely work with them. Four cards and the new 戊 make the 5 below.
    EXPECT_EQ(engine.takeRepairNotice(), "");
    EXPECT_EQ(engine.recordCount(), 5);
}

TEST_F(ExchangeTest, TheRunningProgramsFileIsLeftAlone) {
    import(write("seed.csv", "姓名\n甲\n"));
    // An engine held open in this process plays the part of the running program. Export, import
    // and dry run all have to stop at its lock.
    contacts::RecordEngine program;
    ASSERT_TRUE(program.openFile(path("ming.edb")));
    const std::string before = read(path("ming.edb"));

    ExportOptions options;
    options.contactFile = path("ming.edb");
    options.output = path("out.vcf");
    const Outcome exported = exportContacts(options);
    EXPECT_EQ(exported.exitCode, exitCannotRun);
    EXPECT_NE(exported.message.find("请先关闭翎卡簿"), std::string::npos) << exported.message;
    EXPECT_FALSE(std::filesystem::exists(path("out.vcf")));
    for (const bool dryRun : {false, true}) {
        const Outcome imported = import(path("seed.csv"), "", true, false, dryRun);
        EXPECT_EQ(imported.exitCode, exitCannotRun);
        EXPECT_NE(imported.message.find("请先关闭翎卡簿"), std::string::npos) << imported.message;
    }
    EXPECT_EQ(read(path("ming.edb")), before);
    // The two entries are seed.csv and ming.edb. A refused run must not leave a journal, a copy
    // for the dry run or an unfinished output beside them.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
}

// Each failure told by its true cause: a change left half done beside the file, a file held by
// another run or made by one meanwhile, and the system's errors in Chinese, its text after.
TEST_F(ExchangeTest, FailuresNameTheirTrueCause) {
    import(write("seed.csv", "姓名\n甲\n"));
    ExportOptions toCsv;
    toCsv.contactFile = path("ming.edb");
    toCsv.output = path("out.csv");

    // A journal as a change cut off after its first pages reached the file leaves it: the
    // small cache spills, which syncs the journal first.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path("ming.edb").c_str(), &db), SQLITE_OK);
        // 500 rows of 200 hex digits come to about 100,000 bytes, far more than two cached pages
        // hold. SQLite has to write changed pages to the file before the commit, and it makes the
        // journal durable before that.
        ASSERT_EQ(sqlite3_exec(db,
                               "PRAGMA cache_size = 2; BEGIN; UPDATE records SET f2 = 'x';"
                               "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k "
                               "WHERE n < 500) INSERT INTO records (f1) SELECT hex(randomblob("
                               "100)) FROM k;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // Has to be read while the change is still open, because the rollback below removes the
        // journal. Written back after the connection is closed, the copy looks to the next reader
        // like the trace of a run that was cut off.
        const std::string journal = read(path("ming.edb-journal"));
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ASSERT_FALSE(journal.empty());
        write("ming.edb-journal", journal);
    }
    // The export does not undo the change itself, so it has to stop and say why. The import after
    // it opens the file for writing and rolls the journal back, and then the same export succeeds;
    // the order of these three calls is the test.
    Outcome outcome = exportContacts(toCsv);
    EXPECT_EQ(outcome.exitCode, exitCannotRun);
    EXPECT_NE(outcome.message.find("有一次被中断的修改，要先把它撤销才能读取"), std::string::npos)
        << outcome.message;
    EXPECT_EQ(outcome.message.find("权限"), std::string::npos) << outcome.message;
    ASSERT_EQ(import(write("more.csv", "姓名\n乙\n")).exitCode, exitDone)
        << "the import rolls back";
    EXPECT_EQ(exportContacts(toCsv).exitCode, exitDone);

    // Held by another run of the command, which SQLite cannot tell from the program.
    {
        contacts::RecordEngine another;
        ASSERT_TRUE(another.openFile(path("ming.edb")));
        outcome = import(path("seed.csv"));
        EXPECT_EQ(outcome.exitCode, exitCannotRun);
        // The message has to name both possible holders, as the lock does not tell which of them
        // has the file.
        EXPECT_NE(outcome.message.find("也可能是另一个正在运行的 lingkabu-contacts"),
                  std::string::npos)
            << outcome.message;
    }

    // A missing file is made before the first card and held until the end: the program cannot
    // take it while the import asks about a refused card.
    contacts::RecordEngine program;
    ImportOptions options;
    options.contactFile = path("new.edb");
    options.inputs = {write("refused.csv", "姓名\n丙\n\"未完\n")};
    // Creating and opening must both fail while the import waits for its answer, and isInUse makes
    // sure that they fail because of the lock and not for some other reason. Answering true lets
    // the import go on without the refused card.
    outcome = importContacts(options, [&](const std::string&) {
        EXPECT_FALSE(program.createFile(options.contactFile, contacts::contactFields()));
        EXPECT_FALSE(program.openFile(options.contactFile));
        EXPECT_TRUE(isInUse(program.lastError())) << program.lastErrorText();
        return true;
    });
    EXPECT_EQ(outcome.exitCode, exitRefused) << outcome.message;
    // skipRefused is not set, so 丙 can be in the file only because the callback was asked and
    // agreed. This is what shows that the expectations inside it were run.
    EXPECT_EQ(cardsIn(options.contactFile), (std::vector<Fields>{{"丙", "", "", "", "", "", ""}}));

    // The system's errors: its own words only in brackets.
    write("plain", "x");
    ::symlink("loop", path("loop").c_str());
    // "plain" is an ordinary file, so a path through it fails with ENOTDIR, once for the input and
    // once for the contact file. "loop" is a link to itself, and a name of 300 letters is over the
    // usual limit of 255 bytes. An empty contactFile again means ming.edb.
    const struct {
        std::string input, contactFile;
        const char* said;
    } cases[] = {
        {path("plain/in.csv"), "", "路径中有一部分不是文件夹。（"},
        {path("seed.csv"), path("plain/ming.edb"), "路径中有一部分不是文件夹。（"},
        {path("loop"), "", "符号链接太多，可能绕成了圈。（"},
        {path(std::string(300, 'n')), "", "文件名或路径太长。（"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.input + " " + one.contactFile);
        outcome = import(one.input, one.contactFile);
        EXPECT_EQ(outcome.exitCode, exitCannotRun);
        EXPECT_NE(outcome.message.find(one.said), std::string::npos) << outcome.message;
    }
    for (const int error : {EISDIR, ENOTDIR, ELOOP, ENAMETOOLONG, EMFILE, ENFILE, EFBIG, EXDEV}) {
        const std::string text = contacts::systemFailureText("无法写入。", error);
        // The first "。（" must open the closing bracket, so that the system's own words stand there
        // and nowhere before. For EFBIG the tail is 6 bytes for "。（", 14 for "File too large" and
        // 3 for "）", 23 in all, and the position must be the text's size less 23.
        EXPECT_EQ(text.find("。（"), text.size() - std::string("。（").size() -
                                         std::strlen(std::strerror(error)) -
                                         std::string("）").size())
            << text;
        // "无法写入。" takes 15 bytes. A bracket that begins later than that leaves room for a cause in
        // Chinese between the two; with no cause known for the error, the text would fail here.
        EXPECT_GT(text.find("。（"), std::string("无法写入。").size()) << text;
    }
}

}  // namespace
