// The streamed import and the whole cards: one transaction across the calls, committed as one
// change with the counts filled for the new rows only, or rolled back leaving everything as it
// was; the name index answers for the open import's rows; a card goes with its record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "contacts/record_file.h"
#include "contacts/record_file_reader.h"
#include "tests/engine/engine_test_support.h"

namespace {

using contacts::RecordEngine;
using contacts::StoredCard;
using engine_test::namesInOrder;
using engine_test::queryInt;
using engine_test::sampleRecord;

// These tests drive one engine through beginImport, importRecord and then commitImport,
// rollbackImport or a close, and judge the outcome from two sides. The first is the engine's own
// cursor, counts and cards. The second is plain SQL, run on the file while the engine has it
// closed. Every fixture helper that goes to SQL therefore closes and reopens the engine, which
// puts the cursor back on the first record, so tests that care about position check it earlier or
// move again afterwards.
std::string recordsAddedText() {
    // Name and definition are both compared, so a trigger that was put back with different text
    // gives 0, the same as a missing one. The definition goes between single quotes just as it
    // comes and has to be usable inside an SQL literal.
    return "SELECT count(*) FROM sqlite_schema WHERE name = 'records_added' AND sql = '" +
           contacts::schemaObjectSql(contacts::recordsAddedTrigger) + "'";
}

// Both parts carry the number, so a card attached to the wrong record shows up in a comparison:
// cardFor(2) has 张伟2 in its vcard and "derived 2" beside it.
StoredCard cardFor(int k) {
    return {"BEGIN:VCARD\r\nFN:张伟" + std::to_string(k) + "\r\nEND:VCARD\r\n",
            "derived " + std::to_string(k)};
}

// Each test starts with an empty file that is already open. The directory is declared before the
// engine, so the engine is destroyed first, while the directory object still exists.
class ImportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.file("ming.edb");
        ASSERT_TRUE(engine.createFile(path, contacts::contactFields())) << engine.lastErrorText();
        ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    }
    // Records first..last, each with its card when withCards.
    void import(int first, int last, bool withCards) {
        for (int k = first; k <= last; ++k) {
            // An empty StoredCard stands for a record without a card. The assertion ends only this
            // helper when it fails, not the test that called it.
            ASSERT_TRUE(engine.importRecord(sampleRecord(k), withCards ? cardFor(k) : StoredCard{}))
                << engine.lastErrorText();
        }
    }
    // Element 0 of a sample is what readField(1) returns, because fields count from 1 and the
    // texts from 0. {1, 2, 4} gives 张伟1, 张伟2 and 张伟4.
    std::vector<std::string> expectedNames(const std::vector<int>& numbers) const {
        std::vector<std::string> names;
        for (const int k : numbers) {
            names.push_back(sampleRecord(k)[0]);
        }
        return names;
    }
    // The numbers, the counts and the trigger as a commit must leave them.
    void expectNumberedAndCounted(const std::vector<std::string>& names) {
        // At least one name is needed, since the last one is read with back(). The middle record
        // is reached by a skip of half the size: with three names the skip is 1, which lands on
        // names[1], record 2.
        EXPECT_EQ(engine.recordCount(), static_cast<std::int64_t>(names.size()));
        EXPECT_EQ(namesInOrder(engine), names);
        engine.goLast();
        EXPECT_EQ(engine.recordNumber(), static_cast<std::int64_t>(names.size()));
        EXPECT_EQ(engine.readField(1).text, names.back());
        engine.goFirst();
        engine.skipRecords(static_cast<std::int64_t>(names.size()) / 2);
        EXPECT_EQ(engine.readField(1).text, names[names.size() / 2]);
        // The notice has to be taken after the check. A true result alone does not show that the
        // counts were right beforehand; the empty notice does.
        ASSERT_TRUE(engine.verifyCounts()) << engine.lastErrorText();
        EXPECT_EQ(engine.takeRepairNotice(), "") << "the counts needed a repair";
        // This comes last because it closes and reopens the engine, which loses the cursor
        // position.
        EXPECT_EQ(queryClosed(recordsAddedText()), 1) << "the trigger is not back as it was";
    }
    // The engine holds the file: asked between a close and an open.
    std::int64_t queryClosed(const std::string& sql) {
        // The cursor stands on the first record afterwards. The reopen is checked with EXPECT
        // because a fatal assertion cannot be used in a function that returns a value.
        engine.closeFile();
        const std::int64_t value = queryInt(path, sql);
        EXPECT_TRUE(engine.openFile(path)) << engine.lastErrorText();
        return value;
    }

    engine_test::ScratchDirectory dir;
    std::string path;
    RecordEngine engine;
};

// Into a file whose rowids deletions made sparse, with the last ones gone too (so the import
// takes rowids again), and across block and group boundaries.
TEST_F(ImportTest, ACommitAddsEveryRecordNumberedAndCounted) {
    // Of the 70 records, samples 21 to 30 and 68 to 70 go, which leaves 57. With the 4200 imported
    // ones the file ends at 4257 records, and samples from 1001 on cannot be confused with the
    // first 70.
    std::vector<int> kept;
    for (int k = 1; k <= 70; ++k) {
        ASSERT_TRUE(engine.addRecord(sampleRecord(k)));
        const bool removed = (k > 20 && k <= 30) || k > 67;
        if (removed) {
            // An added record becomes the current one, so this marks the record just added. The
            // marks gather until the single purge after the loop.
            engine.deleteRecord();
        } else {
            kept.push_back(k);
        }
    }
    ASSERT_TRUE(engine.purgeDeleted()) << engine.lastErrorText();
    ASSERT_TRUE(engine.beginImport()) << engine.lastErrorText();
    EXPECT_TRUE(engine.importOpen());
    import(1001, 5200, true);
    // Samples 1001 to 5200 are 4200 records. The counts are grouped by rowid shifted right by 6,
    // 12 and 18 bits, and any 4200 consecutive rowids contain a multiple of 4096, so the import
    // must cross groups at both of the lower levels.
    EXPECT_EQ(engine.importedCount(), 4200);
    ASSERT_TRUE(engine.commitImport()) << engine.lastErrorText();
    EXPECT_FALSE(engine.importOpen());
    // Asked before anything moves the cursor, because the place where the commit leaves it is part
    // of what is tested: 57 + 4200, the last record.
    EXPECT_EQ(engine.recordNumber(), static_cast<std::int64_t>(kept.size()) + 4200);
    EXPECT_EQ(engine.readField(1).text, sampleRecord(5200)[0]) << "the last one added is current";
    for (int k = 1001; k <= 5200; ++k) {
        kept.push_back(k);
    }
    expectNumberedAndCounted(expectedNames(kept));
    // A second open reads the state from the file alone and must find nothing to repair.
    engine.closeFile();
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    EXPECT_EQ(engine.takeRepairNotice(), "");
    EXPECT_EQ(engine.recordCount(), static_cast<std::int64_t>(kept.size()));
}

TEST_F(ImportTest, ARollbackLeavesTheFileCountAndCursorAsBefore) {
    for (int k = 1; k <= 3; ++k) {
        ASSERT_TRUE(engine.addRecord(sampleRecord(k)));
    }
    // The cursor is put on record 2, neither first nor last, so that a rollback which merely went
    // to one end would be noticed.
    engine.goFirst();
    engine.skipRecords(1);
    for (const bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "closed" : "rolled back");
        ASSERT_TRUE(engine.beginImport()) << engine.lastErrorText();
        import(10, 200, true);
        // Closing with the import still open must drop it just as rollbackImport does. The
        // reopened engine starts on record 1, hence the skip here. The other branch has none,
        // because rollbackImport itself has to bring the cursor back to record 2.
        if (byClose) {
            engine.closeFile();
            ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
            engine.skipRecords(1);
        } else {
            engine.rollbackImport();
        }
        EXPECT_FALSE(engine.importOpen());
        EXPECT_EQ(engine.recordNumber(), 2);
        EXPECT_EQ(engine.readField(1).text, sampleRecord(2)[0]);
        expectNumberedAndCounted(expectedNames({1, 2, 3}));
        EXPECT_EQ(queryClosed("SELECT count(*) FROM cards"), 0);
        // The query above reopened the file, so the cursor is on record 1. This restores record 2
        // for the second round.
        engine.skipRecords(1);
    }
}

TEST_F(ImportTest, ARefusedRecordLeavesTheImportOpen) {
    ASSERT_TRUE(engine.beginImport());
    import(1, 2, false);
    // One list has a single text where the file has seven fields. The other has the right number
    // of texts but 61 characters in the second one.
    const std::vector<std::string> tooFew = {"名"};
    std::vector<std::string> tooLong = sampleRecord(3);
    tooLong[1] = std::string(61, 'x');
    for (const auto& refused : {tooFew, tooLong}) {
        EXPECT_FALSE(engine.importRecord(refused, cardFor(3)));
        EXPECT_EQ(engine.lastError().kind, contacts::ErrorKind::refused);
        // A refusal concerns only its own record: the two before it stay in the transaction and
        // record 4 can still follow. The count of 3 below is made of samples 1, 2 and 4.
        EXPECT_TRUE(engine.importOpen());
    }
    import(4, 4, false);
    EXPECT_EQ(engine.importedCount(), 3);
    ASSERT_TRUE(engine.commitImport()) << engine.lastErrorText();
    expectNumberedAndCounted(expectedNames({1, 2, 4}));
    // The refused calls were the only ones that carried a card, so a row here would be a card
    // stored without its record.
    EXPECT_EQ(queryClosed("SELECT count(*) FROM cards"), 0) << "no card without a record";
}

// Nothing may come between the import's records; a commit of none writes nothing.
TEST_F(ImportTest, OtherChangesAreRefusedWhileItIsOpen) {
    ASSERT_TRUE(engine.addRecord(sampleRecord(1)));
    // The mark gives purgeDeleted something to remove, and the current record gives modifyRecord
    // something to change. Neither can then be refused merely for having nothing to do.
    engine.deleteRecord();
    const std::string before = engine_test::readBytes(path);
    ASSERT_TRUE(engine.beginImport());
    std::string made;
    RecordEngine::Discarded discarded;
    const std::vector<std::vector<std::string>> two = {sampleRecord(2), sampleRecord(3)};
    // The calls run in the order written, and the index in the failure message counts from 0, so
    // "change 4" is purgeDeleted. The error text checked after the loop is the one left by the
    // last call, verifyCounts.
    const bool refused[] = {
        !engine.beginImport(),
        !engine.addRecord(sampleRecord(2)),
        !engine.addRecords(two),
        !engine.modifyRecord(sampleRecord(2)),
        !engine.purgeDeleted(),
        !engine.backupFile("manual", made),
        !engine.restoreFromCopy(path, made),
        !engine.verifyCounts(),
    };
    for (std::size_t k = 0; k < std::size(refused); ++k) {
        EXPECT_TRUE(refused[k]) << "change " << k << " was not refused";
    }
    EXPECT_EQ(engine.lastErrorText(), "正在导入记录，要等导入结束才能进行这项操作。");
    EXPECT_TRUE(engine.importOpen());
    ASSERT_TRUE(engine.commitImport()) << engine.lastErrorText();
    EXPECT_FALSE(engine.commitImport()) << "no import is open";
    EXPECT_FALSE(engine.importRecord(sampleRecord(4)));
    // The bytes are compared after the empty commit and the two calls made without an import, so
    // none of these, nor any refused change, may have altered the file.
    EXPECT_TRUE(engine_test::readBytes(path) == before);
    EXPECT_EQ(engine.recordCount(), 1);
}

TEST_F(ImportTest, HasRecordNamedSeesCommittedAndImportedRowsAndOnlyTexts) {
    ASSERT_TRUE(engine.addRecord(sampleRecord(1)));
    ASSERT_TRUE(engine.addRecord(sampleRecord(2)));
    // The engine holds the file while it is open, so it must let go before plain SQL can change
    // the names.
    engine.closeFile();
    // Names another tool stored as a number and as bytes.
    engine_test::runSql(path,
                        "UPDATE records SET f1 = 7 WHERE rowid = 2;"
                        "INSERT INTO records (f1) VALUES (CAST('张伟9' AS BLOB));");
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    ASSERT_TRUE(engine.beginImport());
    import(5, 5, false);
    // The table pairs a committed name and an imported one with near misses: 张伟 is only a prefix,
    // and 张伟10 is longer than the stored 张伟1. "7" and "张伟9" are stored, but as a number and as
    // bytes, and so do not count.
    const struct {
        const char* name;
        bool found;
    } cases[] = {{"张伟1", true}, {"张伟5", true},  {"张伟", false}, {"张伟10", false},
                 {"7", false},    {"张伟9", false}, {"", false}};
    for (const auto& c : cases) {
        // Starting from the opposite of the expected answer makes the test fail if the call
        // succeeds without setting the result.
        bool found = !c.found;
        ASSERT_TRUE(engine.hasRecordNamed(c.name, found)) << engine.lastErrorText();
        EXPECT_EQ(found, c.found) << c.name;
    }
    engine.rollbackImport();
    bool found = true;
    ASSERT_TRUE(engine.hasRecordNamed("张伟5", found));
    EXPECT_FALSE(found) << "a rolled back record is gone";
}

// A card is read with its record, kept when the record changes, and removed with it whoever
// removes it.
TEST_F(ImportTest, CardsGoWithTheirRecords) {
    ASSERT_TRUE(engine.beginImport());
    import(1, 2, true);
    import(3, 3, false);
    ASSERT_TRUE(engine.commitImport());
    StoredCard card;
    ASSERT_TRUE(engine.readCard(card));
    EXPECT_TRUE(card.empty()) << "record 3 has none";
    engine.goFirst();
    ASSERT_TRUE(engine.readCard(card));
    EXPECT_EQ(card.vcard, cardFor(1).vcard);
    EXPECT_EQ(card.derived, cardFor(1).derived);
    // The cursor is on record 1, so its fields become those of sample 9 while card 1 must stay
    // with it. The expected list further down pairs exactly these two.
    ASSERT_TRUE(engine.modifyRecord(sampleRecord(9)));
    ASSERT_TRUE(engine.readCard(card));
    EXPECT_EQ(card.derived, cardFor(1).derived) << "a change of the fields keeps the card";

    std::vector<std::pair<std::string, std::string>> read;
    std::vector<contacts::FieldInfo> fields;
    contacts::EngineError error;
    engine.closeFile();
    ASSERT_TRUE(contacts::readRecordFileWithCards(
        path, fields,
        [&](std::span<const std::string_view> texts, const contacts::StoredCardView& view) {
            // The texts arrive as views, which own nothing, so they are copied into strings that
            // outlive the callback.
            read.emplace_back(std::string(texts[0]), std::string(view.derived));
        },
        error))
        << error.text;
    const std::vector<std::pair<std::string, std::string>> expected = {
        {sampleRecord(9)[0], cardFor(1).derived},
        {sampleRecord(2)[0], cardFor(2).derived},
        {sampleRecord(3)[0], ""}};
    EXPECT_EQ(read, expected);

    ASSERT_TRUE(engine.openFile(path));
    // The open left the cursor on record 1, so this marks the record that has card 1.
    engine.deleteRecord();
    ASSERT_TRUE(engine.purgeDeleted());
    EXPECT_EQ(queryClosed("SELECT count(*) FROM cards WHERE record = 1"), 0);
    engine.closeFile();
    // No engine takes part in this delete, so the file's own schema has to remove the card. Record
    // 3 never had one, which is why no card is left in the table.
    engine_test::runSql(path, "DELETE FROM records WHERE rowid = 2");
    EXPECT_EQ(queryInt(path, "SELECT count(*) FROM cards"), 0) << "another tool's delete too";
}

// The dry run's copy is refused while the program holds the file, is one whole snapshot with
// its cards, and opens in the engine; a restored copy brings its cards back.
TEST_F(ImportTest, CopiesAndRestoresKeepTheCards) {
    ASSERT_TRUE(engine.beginImport());
    import(1, 2, true);
    ASSERT_TRUE(engine.commitImport());
    const std::string copy = dir.file("check.edb");
    contacts::EngineError error;
    EXPECT_FALSE(contacts::copyRecordFileForCheck(path, copy, error));
    EXPECT_EQ(error.kind, contacts::ErrorKind::inUse) << error.text;
    std::string backup;
    // The backup is made by the engine that holds the file, so unlike the copy for the check it
    // needs no close first.
    ASSERT_TRUE(engine.backupFile("manual", backup)) << engine.lastErrorText();
    engine.closeFile();
    ASSERT_TRUE(contacts::copyRecordFileForCheck(path, copy, error)) << error.text;
    // The same call succeeded one line earlier. What has changed is that the target now exists,
    // and that alone must make it fail.
    EXPECT_FALSE(contacts::copyRecordFileForCheck(path, copy, error)) << "never over a file";
    EXPECT_FALSE(contacts::copyRecordFileForCheck(dir.file("none.edb"), dir.file("c2.edb"), error));
    RecordEngine check;
    ASSERT_TRUE(check.openFile(copy)) << check.lastErrorText();
    EXPECT_EQ(check.recordCount(), 2);
    check.goLast();
    StoredCard card;
    ASSERT_TRUE(check.readCard(card));
    EXPECT_EQ(card.vcard, cardFor(2).vcard);

    ASSERT_TRUE(engine.openFile(path));
    // Record 1 is current after the open, so it is removed together with its card. The restore
    // from the earlier backup then has to bring both back.
    engine.deleteRecord();
    ASSERT_TRUE(engine.purgeDeleted());
    std::string made;
    ASSERT_TRUE(engine.restoreFromCopy(backup, made)) << engine.lastErrorText();
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    EXPECT_EQ(engine.recordCount(), 2);
    engine.goFirst();
    ASSERT_TRUE(engine.readCard(card));
    EXPECT_EQ(card.vcard, cardFor(1).vcard) << "the card came back with its record";
}

TEST(ImportCardsTest, OlderVersionsReadWithoutCardsAndUnchanged) {
    for (const auto make : {engine_test::versionOneCopy, engine_test::versionTwoCopy,
                            engine_test::versionThreeCopy}) {
        engine_test::ScratchDirectory dir;
        const std::string path = make(dir);
        SCOPED_TRACE(queryInt(path, "PRAGMA user_version"));
        // Opening such a file in the engine upgrades it in place. This reader must not, so the
        // bytes are kept here and compared after the read. The callback still receives a card for
        // each of the five records, with both parts empty.
        const std::string before = engine_test::readBytes(path);
        std::vector<contacts::FieldInfo> fields;
        contacts::EngineError error;
        int records = 0;
        ASSERT_TRUE(contacts::readRecordFileWithCards(
            path, fields,
            [&](std::span<const std::string_view>, const contacts::StoredCardView& card) {
                ++records;
                EXPECT_TRUE(card.vcard.empty() && card.derived.empty());
            },
            error))
            << error.text;
        EXPECT_EQ(records, 5);
        EXPECT_TRUE(engine_test::readBytes(path) == before);
    }
}

}  // namespace
