// The readers on small hand-written files, one per case: where each of the seven fields comes
// from, the whole card kept beside them in vCard 3.0, our own files read exactly, and charsets
// told by what the bytes are.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "contacts/utf8_text.h"
#include "formats/card_text.h"
#include "formats/contact_card.h"
#include "formats/csv_reader.h"
#include "formats/input_file.h"
#include "formats/vcard_property.h"
#include "formats/vcard_reader.h"

namespace {

using namespace exchange;
using Fields = std::array<std::string, 7>;
using Sources = std::array<int, 7>;

// -1 stands for a field that no single property gives. Most CSV rows use it because their fields
// come straight from columns; an address put together from several columns is the exception, since
// it becomes an ADR that the field points to.
constexpr Sources noSources = {-1, -1, -1, -1, -1, -1, -1};

// What one file gave, kept apart by stage: openError when it could not be opened, result with the
// reader's own error and notes, and the cards in the order they were handed over. When openError
// is set, the other two are left as constructed.
struct Read {
    std::string openError;
    ReadResult result;
    std::vector<ContactCard> cards;
};

// Goes the way of an import up to the cards: openInputFile settles the format, the matching reader
// parses the text, and the sink collects what it finds. The name is what the reader is told the
// file is called, and may differ from the path.
Read readPath(const std::string& path, const std::string& name) {
    Read read;
    InputFile input = openInputFile(path);
    read.openError = input.error;
    if (!input.error.empty()) {
        return read;
    }
    // The reader hands over one card at a time; moving it into read.cards keeps it after the
    // reader has returned.
    const CardSink take = [&](ContactCard&& card) {
        read.cards.push_back(std::move(card));
        return true;
    };
    // The format comes from openInputFile, so the tests can give bytes without a telling file
    // name. Only the CSV reader is told whether the input was UTF-16.
    read.result = input.format == InputFormat::vcard ? readVCards(input.text, name, take)
                                                     : readCsv(input.text, name, input.utf16, take);
    // Asked once the reader is done, so that a failure partway through the text counts too and is
    // not taken for a short file.
    EXPECT_FALSE(input.text.failed()) << input.text.failureText(path);
    return read;
}

Read readFixture(const std::string& name) {
    return readPath(std::string(READING_FIXTURES) + "/" + name, name);
}

// Bytes made here, in a file of their own that goes when the test ends.
Read readBytes(const std::string& bytes) {
    // mkstemp fills in the X's inside this string, so path is the real name afterwards. The
    // descriptor is not used for writing: the stream below opens the file again by its path.
    std::string path = (std::filesystem::temp_directory_path() / "reading.XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    EXPECT_GE(fd, 0);
    ::close(fd);
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // bytes are in the file before readPath opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    Read read = readPath(path, "bytes");
    std::filesystem::remove(path);
    return read;
}

struct Card {
    Card(Fields fields, Sources sources, std::vector<std::string> properties,
         std::string problem = "", bool ours = false, std::string repaired = "")
        : fields(std::move(fields)),
          sources(sources),
          properties(std::move(properties)),
          problem(std::move(problem)),
          ours(ours),
          repaired(std::move(repaired)) {}
    Fields fields;
    Sources sources;
    std::vector<std::string> properties;  // as 3.0 content lines
    std::string problem;                  // a part of it; empty: none
    bool ours;
    std::string repaired;  // a part of what the listing says of bytes replaced; empty: none
};

const std::string replaced4 = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";

// One fixture with its cards in file order. The number of cards has to match exactly, while a note
// is looked for by a part of its text.
struct FileCase {
    FileCase(const char* file, std::vector<Card> cards, std::string note = "")
        : file(file), cards(std::move(cards)), note(std::move(note)) {}
    const char* file;
    std::vector<Card> cards;
    std::string note;  // a part of one note; empty: none expected
};

std::vector<FileCase> files() {
    return {
        {"v21_qp_agent.vcf",  // after blank lines: still a vCard
         {{{"张三", "", "", "北京中关村大街", "", "010-1234", "zhang@example.cn"},
           {-1, -1, -1, 3, -1, 2, 7},
           {"N:张;三", "TEL;TYPE=CELL;TYPE=VOICE:139-0000-1111", "TEL;TYPE=WORK;TYPE=PREF:010-1234",
            "ADR;TYPE=HOME:;;中关村大街;北京;;;中国", "NOTE:line\\ntwo",
            "X-PATH:C:\\\\dir\\, g\\;h",
            "AGENT:BEGIN:VCARD\\nVERSION:3.0\\nFN:Sec Retary\\nTEL:1\\nEND:VCARD",
            "item1.EMAIL;TYPE=INTERNET: zhang@example.cn ",
            "PHOTO;TYPE=JPEG;ENCODING=b:/9j/4AAQSkZJRg=="}}}},
        // A 2.1 photo whose base64 lines are not indented runs on to its blank line.
        {"v21_photo_unindented.vcf",
         {{{"Photo Test", "", "", "", "", "", "p@example.com"},
           {-1, -1, -1, -1, -1, -1, 2},
           {"N:Test;Photo",
            "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAAD/"
            "2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4n",
            "EMAIL:p@example.com"}}}},
        {"v30_group_photo_label.vcf",
         {{{"Jane Doe", "Head, Sales", "Acme; Co", "1 Main St Springfield, IL", "", "",
            "jane@example.org"},
           {1, 3, 4, 8, -1, -1, 5},
           {"PRODID:-//other//x//EN", "FN: Jane Doe ", "N:Doe;Jane;;;", "TITLE:Head\\, Sales",
            "ORG:Acme\\; Co;Research", "item1.EMAIL;TYPE=INTERNET:jane@example.org",
            "item1.X-ABLABEL:_$!<Other>!$_",
            "ADR;TYPE=WORK:;;1 Main Street;Springfield;IL;62701;USA",
            "LABEL;TYPE=WORK:1 Main St\\nSpringfield\\, IL",
            "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRg==", "NOTE:你好\\, world",
            "BDAY:1980-01-02"}}}},
        {"v40_label_parameter.vcf",
         {{{"Li Lei", "", "", "上海市浦东新区世纪大道 1 号", "30003", "+86-139-0000", "a@x.cn"},
           {0, -1, -1, 3, 4, 2, 6},
           {"FN:Li Lei", "TEL;VALUE=uri;TYPE=home:tel:+86-10-5555",
            "TEL;VALUE=uri;PREF=1;TYPE=cell:tel:+86-139-0000",
            "ADR;LABEL=上海市浦东新区^n世纪大道 1 号;TYPE=home:;;世纪大道 1 号;浦东新区;上海市;"
            "200120;中国",
            "IMPP:qq:30003", "EMAIL;PREF=2:b@x.cn", "EMAIL;PREF=1:a@x.cn"}}}},
        {"name_chain.vcf",
         {{{"王小明", "", "", "", "", "", ""}, noSources, {"N:王;小明;;;"}},
          {{"John Q. Smith", "", "", "", "", "", ""}, noSources, {"N:Smith;John;Q.;Dr.;"}},
          {{"甲公司", "", "甲公司", "", "", "123", ""},
           {-1, -1, 0, -1, -1, 1, -1},
           {"ORG:甲公司;销售部", "TEL:123"}},
          {{"only@example.cn", "", "", "", "", "139", "only@example.cn"},
           {-1, -1, -1, -1, -1, 0, 1},
           {"TEL:139", "EMAIL:only@example.cn"}},
          {{"138", "", "", "", "", "138", ""}, {-1, -1, -1, -1, -1, 0, -1}, {"TEL:  138  "}},
          // Nothing to show: seven empty fields, no problem; the import skips it.
          {{"", "", "", "", "", "", ""}, noSources, {"NOTE:nothing to show"}}}},
        // 2.1 cards nested without an AGENT: each a card of its own, of the version around it.
        {"v21_nested.vcf",
         {{{"钱二", "", "", "", "", "13800000002", ""},
           {-1, -1, -1, -1, -1, 1, -1},
           {"N:钱;二", "TEL;TYPE=CELL:13800000002"}},
          {{"孙三", "", "", "", "", "", ""}, noSources, {"N:孙;三"}},
          {{"赵一", "", "", "", "", "13800000001", ""},
           {-1, -1, -1, -1, -1, 1, -1},
           {"N:赵;一", "TEL;TYPE=CELL:13800000001"}}}},
        {"qq_forms.vcf",
         {{{"甲", "", "", "", "10001", "", ""},
           {0, -1, -1, -1, 1, -1, -1},
           {"FN:甲", "IMPP;TYPE=QQ:10001"}},
          {{"乙", "", "", "", "10002", "", ""},
           {0, -1, -1, -1, 1, -1, -1},
           {"FN:乙", "IMPP:tencent:10002"}},
          {{"丙", "", "", "", "10003", "", ""},
           {0, -1, -1, -1, 1, -1, -1},
           {"FN:丙", "IMPP;X-SERVICE-TYPE=QQ:x-apple:10003"}},
          {{"丁", "", "", "", "10004", "", ""},
           {0, -1, -1, -1, 1, -1, -1},
           {"FN:丁", "IMPP:tencent://message/?uin=10004&Site=x"}},
          {{"戊", "", "", "", "10005", "", ""},
           {0, -1, -1, -1, 2, -1, -1},
           {"FN:戊", "IMPP:qq:99", "X-QQ:10005"}}}},
        {"label_escaped.vcf",  // a LABEL parameter unescaped as the LABEL property is
         {{{"Ann", "", "", "100 Main St Springfield", "", "", ""},
           {0, -1, -1, 1, -1, -1, -1},
           {"FN:Ann", "ADR;TYPE=work;LABEL=100 Main St\\nSpringfield:;;100 Main St;;;;"}}}},
        {"address_forms.vcf",
         {{{"甲", "", "", "北京市海淀区中关村大街 1 号", "", "", ""},
           {0, -1, -1, 1, -1, -1, -1},
           {"FN:甲", "ADR:;;海淀区中关村大街 1 号;北京市;北京市;100080;中国"}},
          {{"乙", "", "", "北京市海淀区中关村大街 1 号", "", "", ""},
           {0, -1, -1, 1, -1, -1, -1},
           {"FN:乙", "ADR:;;中关村大街 1 号;海淀区;北京市;;中华人民共和国"}},
          {{"丙", "", "", "北京市海淀区中关村大街 1 号", "", "", ""},
           {0, -1, -1, 1, -1, -1, -1},
           {"FN:丙", "ADR:;;北京市海淀区中关村大街 1 号;海淀区;北京市;;"}},
          // An ADR without a street is not complete: its LABEL gives the address.
          {{"丁", "", "", "742 Evergreen Terrace Springfield", "", "", ""},
           {0, -1, -1, 2, -1, -1, -1},
           {"FN:丁", "ADR;TYPE=home:;;;Springfield;;;",
            "LABEL;TYPE=home:742 Evergreen Terrace\\nSpringfield"}},
          {{"戊", "", "", "Flat 2, 10 Downing St London", "", "", ""},
           {0, -1, -1, 1, -1, -1, -1},
           {"FN:戊", "LABEL:Flat 2\\, 10 Downing St\\nLondon"}}}},
        {"long_values.vcf",  // whole: cutting to 60 is the import's
         {{{"Alexandra Konstantinopoulou-Vanderbilt", "", "",
            "4500 North Lake Shore Drive Extension, Suite 1200, Building C, Chicago, Illinois, "
            "60640, United States of America",
            "", "", ""},
           {0, -1, -1, 1, -1, -1, -1},
           {"FN:Alexandra Konstantinopoulou-Vanderbilt",
            "ADR;TYPE=work:;Suite 1200, Building C;4500 North Lake Shore Drive Extension;Chicago;"
            "Illinois;60640;United States of America"}}}},
        {"charset_labels.vcf",
         {{{"张三", "", "", "", "", "", ""}, {0, -1, -1, -1, -1, -1, -1}, {"FN:张三"}},
          {{"José", "", "", "", "", "", ""}, {0, -1, -1, -1, -1, -1, -1}, {"FN:José"}},
          {{"Müller", "", "", "", "", "", ""}, {0, -1, -1, -1, -1, -1, -1}, {"FN:Müller"}},
          {{"日本", "", "", "", "", "", ""}, {0, -1, -1, -1, -1, -1, -1}, {"FN:日本"}},
          {{"中文", "", "", "", "", "", ""}, {0, -1, -1, -1, -1, -1, -1}, {"FN:中文"}}}},
        {"gbk_undeclared.vcf",
         {{{"张三", "", "", "", "", "1", ""}, {0, -1, -1, -1, -1, 1, -1}, {"FN:张三", "TEL:1"}}}},
        {"mixed_utf8.vcf",  // one line of GBK in UTF-8: kept, its bytes replaced and told
         {{{"张三", "", "", "", "", "", ""}, {0, -1, -1, -1, -1, -1, -1}, {"FN:张三"}},
          {{replaced4, "", "", "", "", "", ""},
           {0, -1, -1, -1, -1, -1, -1},
           {"FN:" + replaced4},
           "",
           false,
           "第 7 行有无法识别的字节，已经用 � 代替"},
          {{"王五", "", "", "", "", "", ""}, {0, -1, -1, -1, -1, -1, -1}, {"FN:王五"}}}},
        // No CHARSET anywhere: each file in its one charset, from its bytes.
        {"mac_roman.vcf",
         {{{"Anne Télédec", "", "Société Générale", "", "", "+33 6 12 34 56 78", ""},
           {1, -1, 2, -1, -1, 3, -1},
           {"N:Télédec;Anne", "FN:Anne Télédec", "ORG:Société Générale",
            "TEL;TYPE=CELL:+33 6 12 34 56 78"}},
          {{"Jürgen Müller", "", "", "Königstraße 5, München, 80331, Deutschland", "", "", ""},
           {1, -1, -1, 2, -1, -1, -1},
           {"N:Müller;Jürgen", "FN:Jürgen Müller",
            "ADR;TYPE=HOME:;;Königstraße 5;München;;80331;Deutschland", "NOTE:Grüße aus Köln"}}}},
        {"western_1252.vcf",
         {{{"José Núñez", "", "Café “Olé”", "", "", "", "jose@example.es"},
           {0, -1, 1, -1, -1, -1, 3},
           {"FN:José Núñez", "ORG:Café “Olé”", "NOTE:l’été à Paris – à bientôt",
            "EMAIL:jose@example.es"}}}},
        {"gbk_organiser.vcf",
         {{{"王小明", "经理", "北京甲科技有限公司", "北京市海淀区中关村大街 27 号", "",
            "13900001111", ""},
           {1, 3, 2, 4, -1, 5, -1},
           {"N:王;小明", "FN:王小明", "ORG:北京甲科技有限公司", "TITLE:经理",
            "ADR;TYPE=WORK:;;中关村大街 27 号;海淀区;北京市;100080;中国",
            "TEL;TYPE=CELL:13900001111"}}}},
        {"ours.vcf",  // read exactly as our writer wrote it
         {{{" 前后空格 ", "", "", "北京市 北京市", "", "  ", ""},
           {1, -1, -1, 3, -1, 4, -1},
           {"PRODID:-//lingkabu//lingkabu-contacts//ZH", "FN: 前后空格 ", "N: 前后空格 ;;;;",
            "ADR;TYPE=HOME:;;北京市 北京市;;;;", "TEL;TYPE=CELL:  "},
           "",
           true}}},
        {"unterminated.vcf",
         {{{"甲", "", "", "", "", "", ""}, {0, -1, -1, -1, -1, -1, -1}, {"FN:甲"}},
          {{"乙", "", "", "", "", "", ""},
           {0, -1, -1, -1, -1, -1, -1},
           {"FN:乙"},
           "没有以 END:VCARD 结束"}}},
        {"webmail.csv",
         {{{"John Smith", "Engineer", "Globex", "1 Main St Springfield", "", "555-1", "j@x.com"},
           noSources,
           {"TEL;TYPE=cell:555-3", "EMAIL:js@y.com", "N:Smith;John;;;", "TEL;TYPE=work:555-2",
            "BDAY:1980-01-02", "NOTE:hello", "X-SPOUSE:Jane",
            "X-LINGKABU-COLUMN;X-COLUMN=配偶:李"}}},
         "“Phone 2 - Value”"},
        {"mail_program_zh.csv",  // separated by semicolons, a header with spaces
         {{{"张三", "经理", "甲公司", "", "", "13900001111", "zhang@example.cn"},
           noSources,
           {"TEL;TYPE=work:010-1234", "NOTE:a\\;b"}}},
         "“商务电话”"},
        {"mail_program_en.csv",  // the first telephone column is empty: the next gives it
         {{{"Li Lei", "Boss", "Acme", "", "", "010-5555", "li@example.cn"},
           noSources,
           {"X-E-MAIL-DISPLAY-NAME:Li Lei (li@example.cn)", "X-PHONETIC-FIRST-NAME:lee"}}},
         "“Work Phone”"},
        {"sheet_zh_tabs.csv",  // no name column: the work unit names the card
         {{{"乙公司", "工程师", "乙公司", "北京市海淀区", "10001", "13800000000", ""},
           noSources,
           {}}}},
        {"no_name_column.csv",
         {{{"139", "", "", "", "", "139", ""}, noSources, {"NOTE:call me", "TEL:138"}}},
         "“Tel 2”"},
        {"address_columns.csv",  // an address in columns: an ADR, which gives the field
         {{{"Anna Smith", "", "", "1 Main St, Springfield, IL, 62701, USA", "", "", ""},
           {-1, -1, -1, 1, -1, -1, -1},
           {"N:Smith;Anna;;;", "ADR;TYPE=home:;;1 Main St;Springfield;IL;62701;USA",
            "ADR;TYPE=work:;;2 Work Rd;Chicago;;;"}}}},
        {"address_columns_zh.csv",
         {{{"张三", "", "", "北京市海淀区中关村大街 1 号", "", "", ""},
           {-1, -1, -1, 0, -1, -1, -1},
           {"ADR;TYPE=home:;;中关村大街 1 号;海淀区;北京市;;中国"}}}},
        {"ours.csv", {{{" 赵六 ", "", "", "", "", "+86 1", ""}, noSources, {}, "", true}}},
        {"separator_line.csv", {{{"Anne", "", "", "", "", "1", ""}, noSources, {}}}},
        {"utf16_commas.csv", {{{"Anne", "", "", "", "", "1", ""}, noSources, {}}}},
        {"gbk.csv", {{{"张三", "", "", "", "", "13900001111", ""}, noSources, {}}}},
        {"mac_roman.csv",
         {{{"Anne Télédec", "", "Société Générale", "", "", "+33 6 12", ""}, noSources, {}},
          {{"Jürgen Müller", "", "Bäckerei Köhler", "", "", "+49 30 1", ""}, noSources, {}}}},
        {"western_1252.csv",
         {{{"José", "", "", "", "", "", "jose@example.es"}, noSources, {}},
          {{"Müller", "", "", "", "", "", "m@example.de"}, noSources, {}}}},
        {"mixed_utf8.csv",  // UTF-8 but for one line: that row is kept, its bytes replaced
         {{{"张三", "", "", "", "", "1", ""}, noSources, {}},
          {{replaced4, "", "", "", "", "2", ""},
           noSources,
           {},
           "",
           false,
           "第 3 行有无法识别的字节"},
          {{"王五", "", "", "", "", "3", ""}, noSources, {}}}},
    };
}

TEST(CardReading, EachFileGivesItsFieldsAndKeepsTheWholeCard) {
    for (const FileCase& one : files()) {
        SCOPED_TRACE(one.file);
        const Read read = readFixture(one.file);
        ASSERT_EQ(read.openError, "");
        ASSERT_EQ(read.result.error, "");
        ASSERT_EQ(read.cards.size(), one.cards.size());
        for (std::size_t k = 0; k < one.cards.size(); ++k) {
            SCOPED_TRACE("card " + std::to_string(k + 1));
            const ContactCard& card = read.cards[k];
            const Card& expected = one.cards[k];
            EXPECT_EQ(card.fields, expected.fields);
            Sources sources;
            std::vector<std::string> properties;
            for (std::size_t n = 0; n < sources.size(); ++n) {
                sources[n] = card.whole.sources[n].property;
                EXPECT_EQ(card.whole.sources[n].whole, "");
            }
            for (const CardProperty& property : card.whole.properties) {
                properties.push_back(contentLine(property));
            }
            EXPECT_EQ(sources, expected.sources);
            if (card.problem.empty()) {
                EXPECT_EQ(properties, expected.properties);
            }
            EXPECT_EQ(card.ours, expected.ours);
            if (expected.repaired.empty()) {
                EXPECT_EQ(card.repaired, "");
            } else {
                EXPECT_NE(card.repaired.find(expected.repaired), std::string::npos)
                    << card.repaired;
            }
            if (expected.problem.empty()) {
                EXPECT_EQ(card.problem, "");
            } else {
                EXPECT_NE(card.problem.find(expected.problem), std::string::npos) << card.problem;
            }
        }
        std::string notes;
        for (const std::string& note : read.result.notes) {
            notes += note + "\n";
        }
        if (one.note.empty()) {
            EXPECT_EQ(notes, "");
        } else {
            EXPECT_NE(notes.find(one.note), std::string::npos) << notes;
        }
    }
}

// The file opens, but none of its headers names a field, so the reader gives an error instead of
// cards. The message lists the headers it found, which lets the user see what was read.
TEST(CardReading, AHeaderWithNothingToPlaceStopsTheFile) {
    const Read read = readFixture("no_known_column.csv");
    EXPECT_TRUE(read.cards.empty());
    EXPECT_NE(read.result.error.find("找到的列：“Foo”、“Bar”"), std::string::npos)
        << read.result.error;
}

// A file is read in one charset, settled from its start: a UTF-8 file with a few lines of GBK
// keeps those rows, their bytes replaced and told by their lines; a GBK file with a line that is
// UTF-8 in form stays GBK; Western bytes without a label are windows-1252, however many.
TEST(CardReading, AFileIsReadInOneCharset) {
    const std::string gbkRow = "\xD5\xC5\xC8\xFD,1\n";              // 张三
    const std::string utf8InForm = "\xE4\xB8\xAD\xE6\x96\x87,2\n";  // 中文 in UTF-8, 涓… in GBK
    std::string utf8File = "姓名,电话\n", gbkFile = "\xD0\xD5\xC3\xFB,\xB5\xE7\xBB\xB0\n";
    for (int k = 0; k < 150; ++k) {
        utf8File += (k == 40 || k == 120 ? gbkRow : "王五,3\n");
        gbkFile += k == 75 ? utf8InForm : gbkRow;
    }
    const Read utf8 = readBytes(utf8File);
    ASSERT_EQ(utf8.cards.size(), 150u);
    std::vector<std::string> repaired;
    for (const ContactCard& card : utf8.cards) {
        EXPECT_EQ(card.problem, "");
        if (!card.repaired.empty()) {
            repaired.push_back(card.repaired.substr(0, card.repaired.find("有")));
            EXPECT_EQ(card.fields[0], replaced4);
        } else {
            EXPECT_EQ(card.fields[0], "王五");
        }
    }
    EXPECT_EQ(repaired, (std::vector<std::string>{"第 42 行", "第 122 行"}));

    const Read gbk = readBytes(gbkFile);
    ASSERT_EQ(gbk.cards.size(), 150u);
    EXPECT_EQ(gbk.cards[0].fields[0], "张三");
    EXPECT_TRUE(gbk.cards[75].fields[0].starts_with("涓")) << gbk.cards[75].fields[0];
    EXPECT_EQ(gbk.cards[75].problem, "");

    // Two lines of GBK, the second UTF-8 in form by chance (钱一 is C7AE D2BB): still GBK.
    const Read tiny = readBytes("\xD0\xD5\xC3\xFB,\xCA\xD6\xBB\xFA\n\xC7\xAE\xD2\xBB,130\n");
    ASSERT_EQ(tiny.cards.size(), 1u) << tiny.result.error;
    EXPECT_EQ(tiny.cards[0].fields[0], "钱一");
    EXPECT_EQ(tiny.cards[0].fields[5], "130");
    // And Western UTF-8 with one line of windows-1252 stays UTF-8, that line's byte replaced.
    const Read latin = readBytes(
        "Name,Phone\nJos\xC3\xA9,1\nM\xFCller,2\nRen\xC3\xA9"
        "e,3\n");
    ASSERT_EQ(latin.cards.size(), 3u) << latin.result.error;
    EXPECT_EQ(latin.cards[0].fields[0], "José");
    EXPECT_EQ(latin.cards[1].fields[0], "M\xEF\xBF\xBDller");
    EXPECT_NE(latin.cards[1].repaired, "");
    EXPECT_EQ(latin.cards[2].fields[0], "Renée");

    // Values labelled with no charset known (ANSI: the writer's code page) are in the file's.
    const Read western = readBytes(
        "BEGIN:VCARD\nVERSION:2.1\nFN:M\xFCller\nEND:VCARD\nBEGIN:VCARD\nFN:Fran\xE7ois\n"
        "ORG;CHARSET=x-unknown:Soci\xE9t\xE9\nTITLE;CHARSET=ANSI:Ing\xE9nieur\nEND:VCARD\n");
    ASSERT_EQ(western.cards.size(), 2u);
    EXPECT_EQ(western.cards[0].fields[0], "Müller");
    EXPECT_EQ(western.cards[1].fields[0], "François");
    EXPECT_EQ(western.cards[1].fields[2], "Société");
    EXPECT_EQ(western.cards[1].fields[1], "Ingénieur");
}

}  // namespace

namespace {

// What the readers make of a text, as one line each: every card's place, fields, problem and
// properties.
std::vector<std::string> shapeOf(const std::vector<ContactCard>& cards) {
    std::vector<std::string> shape;
    for (const ContactCard& card : cards) {
        std::string line = card.place + "|" + card.problem + "|" + card.repaired;
        for (const std::string& field : card.fields) {
            line += "|" + field;
        }
        for (const CardProperty& property : card.whole.properties) {
            line += "|" + contentLine(property);
        }
        shape.push_back(line);
    }
    return shape;
}

std::vector<ContactCard> readInMemory(const std::string& bytes, bool vcard) {
    InputText text(bytes);
    std::vector<ContactCard> cards;
    const CardSink take = [&](ContactCard&& card) {
        cards.push_back(std::move(card));
        return true;
    };
    if (vcard) {
        readVCards(text, "bytes", take);
    } else {
        readCsv(text, "bytes", false, take);
    }
    return cards;
}

}  // namespace

// A file is read 64 KiB at a time: a line break, a fold, a soft line break or a character cut
// at the end of a piece reads as it does from one text in memory, whichever byte of it falls
// there, in LF, CR and CR LF alike.
TEST(CardReading, LinesCutAtTheEndOfAPieceReadAsWhole) {
    constexpr std::size_t piece = std::size_t(1) << 16;
    const struct {
        const char* label;
        bool vcard;
        std::string tail;  // placed so that each of its first bytes in turn ends a piece
    } cases[] = {
        {"CR LF", true, "FN:Ann Lee\r\nTEL:1\r\n"},
        {"LF", true, "FN:Ann Lee\nTEL:1\n"},
        {"CR", true, "FN:Ann Lee\rTEL:1\r"},
        {"CR then CR LF", true, "FN:Ann\r\r\nTEL:1\r\n"},
        {"LF then CR", true, "FN:Ann\n\rTEL:1\n"},
        {"fold", true, "NOTE:ab\r\n cd\r\n\tef\r\nFN:Ann\r\n"},
        {"fold after LF", true, "NOTE:ab\n cd\nFN:Ann\n"},
        {"soft line break", true, "NOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nb=3D=\r\nc\r\nFN:Ann\r\n"},
        {"a character cut", true, "FN:张三李四\r\nORG:北京\r\n"},
        {"2.1 base64 without indent", true,
         "PHOTO;ENCODING=BASE64;TYPE=JPEG:/9j/4AAQ\r\nSkZJRgAB\r\n\r\nFN:Ann\r\n"},
        {"header cut before its colon", true, "item1.EMAIL;TYPE=INTERNET:a@b.cn\r\nFN:Ann\r\n"},
        {"CSV rows", false, "甲,1\r\n乙,2\n丙,3\r丁,4\r\n"},
        {"CSV quoted line break", false, "\"甲\r\n乙\",1\r\n丙,2\n"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.label);
        const std::string head =
            one.vcard ? "BEGIN:VCARD\r\nVERSION:2.1\r\nNOTE:" : "姓名,电话\r\n\"";
        const std::string close = one.vcard ? "\r\n" : "\",0\r\n";
        const std::string end = one.vcard ? "END:VCARD\r\n" : "";
        for (std::size_t shift = 0; shift < 56; ++shift) {
            SCOPED_TRACE("shift " + std::to_string(shift));
            // The tail starts 48 bytes before the end of the first piece, plus shift.
            const std::size_t padding = piece - 48 + shift - head.size() - close.size();
            const std::string bytes = head + std::string(padding, 'x') + close + one.tail + end;
            const Read file = readBytes(bytes);
            ASSERT_EQ(file.openError, "");
            EXPECT_EQ(shapeOf(file.cards), shapeOf(readInMemory(bytes, one.vcard)));
        }
    }
    // And the cases read as they should, not only alike.
    const std::string folded =
        "BEGIN:VCARD\r\nVERSION:3.0\r\nNOTE:ab\r\n cd\r\nFN:Ann\r\nEND:VCARD\r\n";
    const std::vector<ContactCard> cards = readInMemory(folded, true);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].fields[0], "Ann");
    EXPECT_EQ(contentLine(cards[0].whole.properties[0]), "NOTE:abcd");
}

// The check every value goes through agrees with the engine's on bytes of every kind.
TEST(CardReading, Utf8IsCheckedAsTheEngineChecksIt) {
    const std::vector<std::string> samples = {"",
                                              "abc",
                                              "张三",
                                              "\xC3\xA9",
                                              "\xC0\xAF",
                                              "\xE0\x80\xAF",
                                              "\xED\xA0\x80",
                                              "\xF4\x90\x80\x80",
                                              "\xF0\x9F\x98\x80",
                                              "\xE4\xB8",
                                              "abcdefgh\xE4\xB8\xAD",
                                              "abcdefg\x80",
                                              "\xFF",
                                              "\xC2"};
    for (const std::string& sample : samples) {
        EXPECT_EQ(isUtf8(sample), contacts::countCharacters(sample).has_value()) << sample;
    }
    // And on bytes made at random, ASCII runs and all.
    unsigned seed = 1;
    for (int n = 0; n < 20000; ++n) {
        std::string bytes;
        for (int k = 0; k < 12; ++k) {
            seed = seed * 1103515245 + 12345;
            const unsigned r = (seed >> 16) & 0xFF;
            bytes += static_cast<char>(r < 96 ? 'a' : r);
        }
        EXPECT_EQ(isUtf8(bytes), contacts::countCharacters(bytes).has_value());
    }
}
