// An import compares each card with the record of its UID and the records of its name: the
// person's own card and a repeat are skipped, a repeat with more completes the record, and a
// card whose shared field differs comes in as a namesake. The dry run, the file and the engine
// the program holds tell the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "contacts/record_file_reader.h"
#include "door/card_destination.h"
#include "door/import_contacts.h"
#include "formats/whole_card.h"
#include "tests/exchange/scratch_folder.h"

namespace {

using namespace exchange;

class NamesakeImportTest : public exchangetest::ScratchFolder {
  protected:
    // 李强 with a number and an address; 王芳 the manager, with a landline.
    void seed(const std::string& file) {
        contacts::RecordEngine engine;
        ASSERT_TRUE(engine.createFile(file, contacts::contactFields()));
        ASSERT_TRUE(engine.openFile(file));
        ASSERT_TRUE(engine.addRecord(
            std::vector<std::string>{"李强", "", "", "", "", "13800138000", "lq@example.com"}));
        ASSERT_TRUE(engine.addRecord(
            std::vector<std::string>{"王芳", "经理", "", "", "", "010-60000001", ""}));
    }

    std::string cards() const {
        return write("in.vcf",
                     // The same 李强, his number and address written otherwise: a repeat.
                     "BEGIN:VCARD\nVERSION:3.0\nFN:李强\nTEL:+86 138 0013 8000\n"
                     "EMAIL:LQ@Example.com\nEND:VCARD\n"
                     // The same again, with a second number and a note: it completes him.
                     "BEGIN:VCARD\nVERSION:3.0\nFN:李强\nTEL;TYPE=CELL:138-0013-8000\n"
                     "TEL;TYPE=WORK:010-12345678\nNOTE:大学同学\nEND:VCARD\n"
                     // Another 王芳: another number.
                     "BEGIN:VCARD\nVERSION:3.0\nFN:王芳\nTEL:13900139000\nEND:VCARD\n"
                     // 王芳 the manager with the e-mail she lacked.
                     "BEGIN:VCARD\nVERSION:3.0\nFN:王芳\nTITLE:经理\nEMAIL:wf@example.com\n"
                     "END:VCARD\n"
                     // A new card, then its UID again under another name: the person's own.
                     "BEGIN:VCARD\nVERSION:3.0\nUID:u-1\nFN:张伟\nEND:VCARD\n"
                     "BEGIN:VCARD\nVERSION:3.0\nUID:u-1\nFN:张伟（公司）\nEND:VCARD\n"
                     // Another name for 李强's number: a probable duplicate, not a repeat.
                     "BEGIN:VCARD\nVERSION:3.0\nFN:强哥\nTEL:13800138000\nEND:VCARD\n");
    }

    static std::vector<std::vector<std::string>> recordsIn(const std::string& file) {
        std::vector<std::vector<std::string>> records;
        std::vector<contacts::FieldInfo> fields;
        std::string error;
        EXPECT_TRUE(contacts::readRecordFile(
            file, fields,
            [&](std::span<const std::string_view> texts) {
                records.emplace_back(texts.begin(), texts.end());
            },
            error))
            << error;
        return records;
    }
};

TEST_F(NamesakeImportTest, EachRuleTellsItsLineThroughTheFileAndTheHeldEngine) {
    const struct {
        const char* label;
        bool dryRun, skipSameNames, keepDuplicateNames;
        std::vector<std::string> said;
        std::vector<std::string> names;  // in the file afterwards
    } cases[] = {
        {"by default",
         false,
         false,
         false,
         {"已导入 3 位联系人。\n", "跳过 1 张已有的名片（同一个 UID）\n", "跳过 1 张重复的名片\n",
          "补全了 2 位联系人\n", "另有 1 位与已有联系人同名，已经作为新联系人导入：\n  文件",
          "第 14 行，“王芳”：与已有联系人同名，作为新联系人导入\n",
          "联系人文件里有 1 组联系人可能是同一个人。要合并它们，请用 lingkabu-contacts duplicates "
          "--gui。\n"},
         {"李强", "王芳", "王芳", "张伟", "强哥"}},
        {"a dry run",
         true,
         false,
         false,
         {"试运行，没有写入任何内容。将导入 3 位联系人。\n", "跳过 1 张重复的名片\n",
          "补全了 2 位联系人\n", "联系人文件里有 1 组联系人可能是同一个人。"},
         {"李强", "王芳"}},
        {"--skip-same-names",
         false,
         true,
         false,
         {"已导入 3 位联系人，跳过 4 位（已有同名记录）。\n"},
         {"李强", "王芳", "张伟", "张伟（公司）", "强哥"}},
        {"--keep-duplicate-names",
         false,
         false,
         true,
         {"已导入 7 位联系人。\n"},
         {"李强", "王芳", "李强", "李强", "王芳", "王芳", "张伟", "张伟（公司）", "强哥"}},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.label);
        const std::string own = path(std::string(one.label) + "-own.edb");
        const std::string held = path(std::string(one.label) + "-held.edb");
        seed(own);
        seed(held);
        ImportOptions options;
        options.inputs = {cards()};
        options.dryRun = one.dryRun;
        options.skipSameNames = one.skipSameNames;
        options.keepDuplicateNames = one.keepDuplicateNames;
        options.contactFile = own;
        const Outcome viaFile = importContacts(options);
        EXPECT_EQ(viaFile.exitCode, exitDone) << viaFile.message;
        for (const std::string& said : one.said) {
            EXPECT_NE(viaFile.message.find(said), std::string::npos) << said << viaFile.message;
        }
        {
            contacts::RecordEngine engine;
            ASSERT_TRUE(engine.openFile(held));
            const auto destination = heldDestination(engine);
            options.contactFile = held;
            options.destination = destination.get();
            const Outcome viaHeld = importContacts(options);
            EXPECT_EQ(viaHeld.message, viaFile.message);
            EXPECT_EQ(engine.phoneRegion(), "CN") << "the card's own adds read numbers as before";
        }
        std::vector<std::string> names;
        for (const auto& record : recordsIn(own)) {
            names.push_back(record[0]);
        }
        EXPECT_EQ(names, one.names);
        EXPECT_EQ(recordsIn(held), recordsIn(own));
    }
}

// A completed record keeps its own values, takes the fields it lacked, and its card gains what
// else the card held: the export gives back the second number and the note.
TEST_F(NamesakeImportTest, ACompletedRecordKeepsTheCardsOtherProperties) {
    const std::string file = path("ming.edb");
    seed(file);
    ImportOptions options;
    options.contactFile = file;
    options.inputs = {cards()};
    ASSERT_EQ(importContacts(options).exitCode, exitDone);
    const auto records = recordsIn(file);
    EXPECT_EQ(records[0],
              (std::vector<std::string>{"李强", "", "", "", "", "13800138000", "lq@example.com"}));
    EXPECT_EQ(records[1], (std::vector<std::string>{"王芳", "经理", "", "", "", "010-60000001",
                                                    "wf@example.com"}));

    contacts::RecordEngine engine;
    ASSERT_TRUE(engine.openFile(file));
    engine.goFirst();
    contacts::StoredCard card;
    ASSERT_TRUE(engine.readCard(card));
    std::vector<std::string_view> fields;
    for (int k = 1; k <= contacts::contactFieldCount; ++k) {
        fields.push_back(records[0][k - 1]);
    }
    std::string exported;
    appendRecordVCard(exported, fields, card.vcard, card.derived, VCardVersion::v30);
    for (const char* part : {"NOTE:大学同学", "010-12345678", "13800138000", "FN:李强"}) {
        EXPECT_NE(exported.find(part), std::string::npos) << part << "\n" << exported;
    }
}

}  // namespace
