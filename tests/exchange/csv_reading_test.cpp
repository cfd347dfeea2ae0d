// CSV files as mail programs, webmail and a business network write them: where the header is,
// which column gives each field, what stays on the card, and the card written back out.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "formats/card_writers.h"
#include "formats/contact_card.h"
#include "formats/csv_reader.h"
#include "formats/input_file.h"
#include "formats/stored_card.h"
#include "formats/vcard_property.h"
#include "formats/vcard_reader.h"
#include "formats/whole_card.h"

namespace {

using namespace exchange;
using Fields = std::array<std::string, 7>;

struct Read {
    ReadResult result;
    std::vector<ContactCard> cards;
};

Read readFixture(const std::string& name) {
    Read read;
    InputFile input = openInputFile(std::string(CSV_FIXTURES) + "/" + name);
    EXPECT_EQ(input.error, "");
    read.result = readCsv(input.text, name, input.utf16, [&](ContactCard&& card) {
        read.cards.push_back(std::move(card));
        return true;
    });
    return read;
}

// The record's card as the export writes it, read again by our own reader.
Fields readBack(const ContactCard& card, VCardVersion version) {
    const contacts::StoredCard stored = storedCardOf(card);
    const std::array<std::string_view, 7> views = {card.fields[0], card.fields[1], card.fields[2],
                                                   card.fields[3], card.fields[4], card.fields[5],
                                                   card.fields[6]};
    std::string out;
    appendRecordVCard(out, views, stored.vcard, stored.derived, version);
    InputText text{out};
    std::vector<ContactCard> cards;
    readVCards(text, "export", [&](ContactCard&& again) {
        cards.push_back(std::move(again));
        return true;
    });
    EXPECT_EQ(cards.size(), 1u) << out;
    return cards.empty() ? Fields{} : cards.front().fields;
}

struct Expected {
    Fields fields;
    std::vector<std::string> properties;  // as the contact file keeps them
};

TEST(CsvReading, RealFilesGiveTheirFieldsAndKeepTheRest) {
    const struct {
        const char* file;
        std::vector<Expected> cards;
        std::string note;  // a part of the notes; empty: none
    } cases[] = {
        // Three lines of notes above the header; a placeholder without @ is no e-mail; Position
        // is the job title; N from the name columns.
        {"connections_notes_above.csv",
         {{{"Andy Kor", "Engineer", "Example Ltd", "", "", "", ""},
           {"N:Kor;Andy;;;", "URL:https://www.example.com/in/andy-kor",
            "X-EMAIL-ADDRESS:urn:li:member:1234567", "X-CONNECTED-ON:11 Nov 2020"}},
          {{"Mei Lin", "Product Manager", "Sample Co", "", "", "", "mei.lin@example.com"},
           {"N:Lin;Mei;;;", "URL:https://www.example.com/in/mei-lin",
            "X-CONNECTED-ON:02 Jan 2021"}}},
         "“connections_notes_above.csv”第 4 行是表头，前面第 1 至 3 行不是联系人，没有导入。"},
        // Names under 中文称谓, a nickname before the telephone, a row with a gallery alone.
        {"mail_zh_salutation.csv",
         {{{"王芳", "", "", "", "", "13800000001", "wangfang@example.cn"}, {}},
          {{"小李", "", "", "", "", "13900000002", ""}, {"NICKNAME:小李"}},
          {{"风景相册", "", "", "", "", "", ""}, {"X-LINGKABU-COLUMN;X-COLUMN=相册:风景相册"}},
          {{"20000003", "", "", "", "20000003", "", ""}, {}}},
         ""},
        // 称谓 names a card only when no name column does, and before its telephone.
        {"mail_zh_outlook.csv",
         {{{"李雷", "", "甲公司", "", "", "010-1", "li@example.cn"},
           {"N:李;雷;;;", "X-LINGKABU-COLUMN;X-COLUMN=称谓:先生"}},
          {{"老王", "", "", "", "", "010-2", ""}, {"X-LINGKABU-COLUMN;X-COLUMN=称谓:老王"}}},
         ""},
        // 名字 beside 姓氏 is the given name; 岗位 the job title; dates as vCard dates.
        {"mail_zh_family_given.csv",
         {{{"王芳", "会计", "甲公司", "", "", "", "wf@example.cn"},
           {"N:王;芳;;;", "BDAY:1999-11-11"}},
          {{"欧阳明", "", "乙公司", "", "", "", ""}, {"N:欧阳;明;;;", "BDAY:2010-05-01"}}},
         ""},
        // Two e-mail columns: the first non-empty in column order; a fax's kind as a list.
        {"webmail_same_meaning.csv",
         {{{"Zhao Liu", "", "", "", "", "139 0000 0004", "zl@example.cn"},
           {"EMAIL:zhao@example.com", "X-PHONE-1---TYPE:Mobile",
            "TEL;TYPE=home,fax:010 5555 0004"}},
          {{"Qian Qi", "", "", "", "", "139 0000 0005", "qian@example.com"},
           {"X-PHONE-1---TYPE:Mobile"}}},
         "“E-mail Address”"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.file);
        Read read = readFixture(one.file);
        ASSERT_EQ(read.result.error, "");
        ASSERT_EQ(read.cards.size(), one.cards.size());
        for (std::size_t k = 0; k < one.cards.size(); ++k) {
            SCOPED_TRACE("card " + std::to_string(k + 1));
            ContactCard& card = read.cards[k];
            EXPECT_EQ(card.problem, "");
            EXPECT_EQ(card.fields, one.cards[k].fields);
            std::vector<std::string> properties;
            for (const CardProperty& property : card.whole.properties) {
                properties.push_back(propertyLine(property));
            }
            EXPECT_EQ(properties, one.cards[k].properties);
            shortenFields(card);
            EXPECT_EQ(readBack(card, VCardVersion::v30), card.fields);
            EXPECT_EQ(readBack(card, VCardVersion::v40), card.fields);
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

}  // namespace
