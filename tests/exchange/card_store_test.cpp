// The import's file half on its own: each card's verdict and the copy made before the first one
// stored; the program's own engine as a destination, its cursor kept; and the import through
// that destination telling exactly what it tells through the file, so that the two cannot drift.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "contacts/contact_record.h"
#include "contacts/record_backup.h"
#include "contacts/record_engine.h"
#include "contacts/record_file_reader.h"
#include "door/card_destination.h"
#include "door/card_store.h"
#include "tests/exchange/scratch_folder.h"

namespace {

using namespace exchange;
using Kind = CardVerdict::Kind;

// Texts stand in the file's field order, name first and title second. The name decides whether a
// card repeats one in the file, and the title gives badText a place for bytes the engine refuses.
std::vector<std::string> recordOf(const std::string& name, const std::string& title = "") {
    return {name, title, "", "", "", "", ""};
}

// The engine's file, made and open already.
class OpenFile : public StoreFile {
  public:
    // Counts the call and creates nothing, since seed has already made and opened the file. The
    // store is told yes as long as the engine still holds it.
    bool make(contacts::RecordEngine& engine, std::string&) override {
        ++made;
        return engine.isOpen();
    }
    // Left out of the count, so that made tells apart an import that began from one whose cards
    // were merely checked.
    bool openForCheck(contacts::RecordEngine& engine, std::string&) override {
        return engine.isOpen();
    }
    bool existed() const override { return true; }
    int made = 0;
};

// Scratch files live in the base's folder. The cases start from the same three records, so the
// expected names, counts and cursor positions below all rest on what seed writes; only the
// empty-file test makes its own.
class CardStoreTest : public exchangetest::ScratchFolder {
  protected:
    // A file holding 甲, 乙 and 丙, open in engine.
    void seed(contacts::RecordEngine& engine, const std::string& file) const {
        // ASSERT_* needs a function returning void and leaves seed alone, not the test that called
        // it. The engine stays open on the file afterwards.
        const auto fields = contacts::contactFields();
        ASSERT_TRUE(engine.createFile(file, fields));
        ASSERT_TRUE(engine.openFile(file));
        for (const char* name : {"甲", "乙", "丙"}) {
            ASSERT_TRUE(engine.addRecord(recordOf(name))) << engine.lastErrorText();
        }
    }

    // Goes through the record file reader rather than an engine, so it shows what the file itself
    // holds. The texts come as views and are copied into strings, which outlive the callback.
    static std::vector<std::string> namesIn(const std::string& file) {
        std::vector<std::string> names;
        std::vector<contacts::FieldInfo> fields;
        std::string error;
        // EXPECT and not ASSERT, because the function returns a value. A failed read is reported
        // and the names gathered so far are returned.
        EXPECT_TRUE(contacts::readRecordFile(
            file, fields,
            [&](std::span<const std::string_view> texts) { names.emplace_back(texts[0]); }, error))
            << error;
        return names;
    }
};

// A problem stands for what a reader found wrong with the card. The store refuses such a card with
// that very text as its reason.
CardToStore card(const std::string& name, const std::string& problem = "") {
    return {recordOf(name), {}, problem};
}

// A field the engine refuses: not UTF-8.
CardToStore badText(const std::string& name) {
    // The byte FF occurs nowhere in UTF-8. The problem is left empty, so the refusal has to come
    // from the engine's check and not from the reader's word.
    return {recordOf(name, "\xff"), {}, ""};
}

TEST_F(CardStoreTest, EachCardGetsItsVerdictAndTheFileOneCopyFirst) {
    // By default one refusal dooms the whole import, a name already there is skipped, and the run
    // is a real one.
    const StoreRules refuseAll;
    // The flags in order: dry run, a refusal dooms the import, duplicate names are kept.
    const StoreRules skipRefused{false, false, false};
    const StoreRules keepNames{false, true, true};
    const StoreRules dryRun{true, true, false};
    // A verdict is given card by card, before the outcome of the import is known. In the first
    // case 丁 is stored, 甲 repeats a seeded name and 戊 is refused for its problem, which dooms the
    // import. From there 己 and 辛 are checked without being stored, 庚 is still found bad, and 丁 is
    // taken back, so imported is 0.
    const struct {
        const char* label;
        StoreRules rules;
        std::vector<CardToStore> cards;
        std::vector<Kind> verdicts;
        // In a dry run this counts the cards that would have gone in: 2 in the last case, though
        // the file keeps its three names.
        std::int64_t imported;
        std::vector<std::string> after;
        // Copies left once the import has finished. One made for an import that is then doomed is
        // removed again and counts as 0.
        std::size_t copies;
    } cases[] = {
        {"a refusal dooms the rest to be checked only",
         refuseAll,
         {card("丁"), card("甲"), card("戊", "断了"), card("己"), badText("庚"), card("辛")},
         {Kind::stored, Kind::repeat, Kind::refused, Kind::checked, Kind::refused, Kind::checked},
         0,
         {"甲", "乙", "丙"},
         0},
        {"refused by the engine while the import is open: its copy goes again",
         refuseAll,
         {card("丁"), badText("戊"), card("己")},
         {Kind::stored, Kind::refused, Kind::checked},
         0,
         {"甲", "乙", "丙"},
         0},
        {"the others stored past a refusal",
         skipRefused,
         {card("丁"), card("戊", "断了"), badText("己"), card("庚"), card("乙"), card("丁")},
         {Kind::stored, Kind::refused, Kind::refused, Kind::stored, Kind::repeat, Kind::repeat},
         2,
         {"甲", "乙", "丙", "丁", "庚"},
         1},
        {"names kept twice",
         keepNames,
         {card("甲"), card("甲")},
         {Kind::stored, Kind::stored},
         2,
         {"甲", "乙", "丙", "甲", "甲"},
         1},
        {"only duplicates: nothing begun, no copy",
         refuseAll,
         {card("甲"), card("丙")},
         {Kind::repeat, Kind::repeat},
         0,
         {"甲", "乙", "丙"},
         0},
        {"a dry run stores, rolls back, copies nothing",
         dryRun,
         {card("丁"), card("丁"), card("戊")},
         {Kind::stored, Kind::repeat, Kind::stored},
         2,
         {"甲", "乙", "丙"},
         0},
    };
    int run = 0;
    for (const auto& one : cases) {
        SCOPED_TRACE(one.label);
        // A file for each case, so that copies made in one are not counted in the next.
        const std::string file = path("case" + std::to_string(run++) + ".edb");
        // Declared outside the block because its count is read after the engine is gone.
        OpenFile open;
        {
            // Declared before the store, which refers to it, so it is destroyed after the store.
            // Both are gone before the file is read back.
            contacts::RecordEngine engine;
            seed(engine, file);
            CardStore store(engine, open, one.rules);
            std::vector<Kind> verdicts;
            for (const CardToStore& each : one.cards) {
                const CardVerdict verdict = store.store(each);
                verdicts.push_back(verdict.kind);
                // Holds both ways: a refusal must carry a reason, and the other verdicts must
                // carry none.
                EXPECT_EQ(verdict.reason.empty(), verdict.kind != Kind::refused) << verdict.reason;
            }
            EXPECT_EQ(verdicts, one.verdicts);
            const ImportFinish finish = store.finish(true);
            // A doomed import finishes without failure too. Refused cards are an outcome of the
            // import, not an error in running it.
            EXPECT_TRUE(finish.ok) << finish.failure;
            EXPECT_EQ(finish.imported, one.imported);
            EXPECT_EQ(finish.diskWarning, "");
        }
        EXPECT_EQ(namesIn(file), one.after);
        EXPECT_EQ(contacts::listBackups(file).size(), one.copies);
        // The whole chain of conditions picks 1 or 0. The test on the first verdict covers imports
        // that began and were doomed, whose copy is gone. A new doomed case that begins with a
        // repeat and stores a later card would need another condition here.
        EXPECT_EQ(open.made,
                  one.copies > 0 || one.rules.dryRun || one.verdicts[0] == Kind::stored ? 1 : 0);
    }
}

TEST_F(CardStoreTest, ARefusalCarriesItsReason) {
    contacts::RecordEngine engine;
    seed(engine, path("ming.edb"));
    OpenFile open;
    CardStore store(engine, open, StoreRules{});
    // The card's own problem comes back word for word.
    EXPECT_EQ(store.store(card("丁", "这一行超过 1 MiB")).reason, "这一行超过 1 MiB");
    EXPECT_TRUE(store.doomed());
    // The import is doomed by now, yet the engine's check still runs and names what is wrong with
    // the text.
    EXPECT_NE(store.store(badText("戊")).reason.find("不是有效的 UTF-8"), std::string::npos);
}

// The cursor stays on its record number and the count grows; a cancel where the cards go keeps
// nothing.
TEST_F(CardStoreTest, TheHeldEngineKeepsItsCursorAndCancelsWhole) {
    contacts::RecordEngine engine;
    seed(engine, path("ming.edb"));
    engine.goFirst();
    // Record 2 of 3 is neither first nor last, so a cursor reset to either end would show.
    engine.skipRecords(1);
    ASSERT_EQ(engine.recordNumber(), 2);

    std::vector<ImportProgress> seen;
    // Captured by reference in both callbacks, so changing it between two batches makes the same
    // destination cancel at the next one.
    bool goOn = true;
    const auto destination = heldDestination(engine, [&](const ImportProgress& progress) {
        seen.push_back(progress);
        return goOn;
    });
    std::string failure;
    ASSERT_TRUE(destination->open(StoreRules{}, failure)) << failure;
    std::vector<CardVerdict> verdicts;
    // Starts as true so that the check below proves that store wrote false.
    bool cancelled = true;
    ImportProgress progress;
    progress.cards = 2;
    ASSERT_TRUE(
        destination->store({card("丁"), card("甲")}, progress, verdicts, cancelled, failure));
    EXPECT_FALSE(cancelled);
    ASSERT_EQ(verdicts.size(), 2u);
    EXPECT_EQ(verdicts[1].kind, Kind::repeat);
    progress.done = true;
    // An empty batch carries nothing but the progress. The two verdicts of the batch before must
    // be cleared, not left standing.
    ASSERT_TRUE(destination->store({}, progress, verdicts, cancelled, failure));
    EXPECT_TRUE(verdicts.empty());
    const ImportFinish finish = destination->finish(true);
    EXPECT_TRUE(finish.ok) << finish.failure;
    EXPECT_EQ(finish.imported, 1);
    // Three seeded records and 丁; 甲 was a repeat.
    EXPECT_EQ(engine.recordCount(), 4);
    EXPECT_EQ(engine.recordNumber(), 2);
    EXPECT_EQ(engine.readField(contacts::fieldName).text, "乙");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].cards, 2);
    EXPECT_TRUE(seen[1].done);

    const auto cancelling = heldDestination(engine, [&](const ImportProgress&) { return goOn; });
    ASSERT_TRUE(cancelling->open(StoreRules{}, failure));
    // This batch goes in while goOn is still true, so the cancel has a stored card to take back.
    ASSERT_TRUE(cancelling->store({card("戊")}, {}, verdicts, cancelled, failure));
    goOn = false;
    // A cancel is not a failure: store still returns true, tells of it through cancelled and gives
    // no verdicts.
    ASSERT_TRUE(cancelling->store({card("己")}, {}, verdicts, cancelled, failure));
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(verdicts.empty());
    cancelling->abandon();
    // 戊 went with the abandoned import, so the count is what the first import left.
    EXPECT_EQ(engine.recordCount(), 4);
    EXPECT_EQ(engine.recordNumber(), 2);
    EXPECT_FALSE(engine.importOpen());
}

TEST_F(CardStoreTest, AnEmptyHeldFileShowsItsFirstRecordAfter) {
    // Made by hand, since seed would add records. With no record to stay on, the cursor must end
    // on the first one stored, not the last.
    contacts::RecordEngine engine;
    const auto fields = contacts::contactFields();
    ASSERT_TRUE(engine.createFile(path("ming.edb"), fields));
    ASSERT_TRUE(engine.openFile(path("ming.edb")));
    const auto destination = heldDestination(engine);
    std::string failure;
    ASSERT_TRUE(destination->open(StoreRules{}, failure));
    std::vector<CardVerdict> verdicts;
    bool cancelled = false;
    ASSERT_TRUE(destination->store({card("甲"), card("乙")}, {}, verdicts, cancelled, failure));
    EXPECT_TRUE(destination->finish(true).ok);
    EXPECT_EQ(engine.recordCount(), 2);
    EXPECT_EQ(engine.recordNumber(), 1);
    EXPECT_EQ(engine.readField(contacts::fieldName).text, "甲");
}

// The same inputs imported into two copies of one file, once by the command's own open and once
// into an engine that holds it: the same report, the same exit code, the same list and records.
TEST_F(CardStoreTest, ThroughTheHeldEngineTheImportTellsWhatItTellsThroughTheFile) {
    // Names run from 人0 to 人499, so rows 500 to 699 repeat the first 200. Each seventh address is
    // 70 letters long, and a row with nothing in it follows each hundredth k, from 0 to 600. The
    // last row opens a quote that is not closed, so the refusal comes after many batches have gone
    // by.
    std::string many = "姓名,地址,备注\n";
    for (int k = 0; k < 700; ++k) {
        many += "人" + std::to_string(k % 500) + "," + std::string(k % 7 == 0 ? 70 : 3, 'a') + "," +
                (k == 699 ? "\"未完\n" : "x\n");
        if (k % 100 == 0) {
            many += ",,\n";
        }
    }
    // One card for each thing the report has to tell: 甲 is in the file already, the second card is
    // empty, 丁 has a note and a birthday beyond the seven fields, and the title of 戊 has 61
    // letters, one past the 60 the import cuts to.
    const std::string cards =
        write("in.vcf",
              "BEGIN:VCARD\nVERSION:3.0\nFN:甲\nEND:VCARD\n"
              "BEGIN:VCARD\nVERSION:3.0\nEND:VCARD\n"
              "BEGIN:VCARD\nVERSION:3.0\nFN:丁\nNOTE:x\nBDAY:2000-01-01\nEND:VCARD\n"
              "BEGIN:VCARD\nVERSION:3.0\nFN:戊\nTITLE:" +
                  std::string(61, 't') + "\nEND:VCARD\n");
    // Two good rows come before the one with the unclosed quote, so there is something to keep if
    // the refusal is skipped.
    const std::string refused = write("refused.csv", "姓名,电话\n己,1\n庚,2\n\"辛,3\n");
    const std::string big = write("many.csv", many);
    // With none, the import is handed an empty function and has nobody to ask. The other two
    // answer the question.
    enum class Ask { none, yes, no };
    const struct {
        const char* label;
        std::vector<std::string> inputs;
        bool dryRun, skip, keep;
        Ask ask;
    } cases[] = {
        {"duplicates, an empty card, a long field, kept aside",
         {cards},
         false,
         false,
         false,
         Ask::none},
        {"refusals", {cards, refused}, false, false, false, Ask::none},
        {"--skip-refused", {refused, cards}, false, true, false, Ask::none},
        {"--dry-run", {cards, refused}, true, true, false, Ask::none},
        {"keep duplicate names", {cards}, false, false, true, Ask::none},
        {"asked, yes", {refused}, false, false, false, Ask::yes},
        {"asked, no", {refused}, false, false, false, Ask::no},
        {"many batches", {big}, false, true, false, Ask::none},
        {"many batches, doomed from the first", {refused, big}, false, false, false, Ask::none},
        {"many batches, refused at the end", {big}, false, false, false, Ask::none},
    };
    int run = 0;
    for (const auto& one : cases) {
        SCOPED_TRACE(one.label);
        const std::string name = "c" + std::to_string(run++);
        const std::string own = path(name + "-own.edb");
        const std::string held = path(name + "-held.edb");
        for (const std::string& file : {own, held}) {
            // Lives for one turn of the loop, so each file is closed before an import opens it.
            contacts::RecordEngine engine;
            seed(engine, file);
        }
        ImportOptions options;
        options.inputs = one.inputs;
        options.dryRun = one.dryRun;
        options.skipRefused = one.skip;
        options.keepDuplicateNames = one.keep;
        // Both runs write their list to this one path, so the first list must be read before the
        // second import starts.
        options.listFile = path(name + ".txt");
        std::string askedOwn, askedHeld;
        const auto askWith = [&](std::string& asked) {
            // The question is kept for comparison. If it is not asked, both strings stay empty and
            // still agree.
            return one.ask == Ask::none ? AskToSkip() : AskToSkip([&](const std::string& question) {
                asked = question;
                return one.ask == Ask::yes;
            });
        };

        options.contactFile = own;
        const Outcome viaFile = importContacts(options, askWith(askedOwn));
        EXPECT_FALSE(viaFile.fileHeld);
        const std::string ownList = read(options.listFile);

        contacts::RecordEngine engine;
        ASSERT_TRUE(engine.openFile(held));
        // Record 3 is the last one seeded. Cards are added behind it in some cases, and the cursor
        // must still be on 3 afterwards.
        engine.goLast();
        const auto destination = heldDestination(engine);
        options.contactFile = held;
        // A plain pointer: the destination must live until importContacts returns. The run before
        // left it unset and so opened the file itself.
        options.destination = destination.get();
        const Outcome viaHeld = importContacts(options, askWith(askedHeld));
        EXPECT_EQ(engine.recordNumber(), 3);
        EXPECT_FALSE(engine.importOpen());
        // Closed before the names and copies of the two files are compared.
        engine.closeFile();

        EXPECT_EQ(viaHeld.exitCode, viaFile.exitCode);
        EXPECT_EQ(viaHeld.message, viaFile.message);
        EXPECT_EQ(askedHeld, askedOwn);
        EXPECT_EQ(read(options.listFile), ownList);
        EXPECT_EQ(namesIn(held), namesIn(own));
        EXPECT_EQ(contacts::listBackups(held).size(), contacts::listBackups(own).size());
    }
}

// The local open that meets the file held by another program did nothing, and says so, so that
// the caller may take the work to that program's door.
TEST_F(CardStoreTest, AFileHeldElsewhereIsToldApart) {
    // An engine in this same process plays the other program. Having the file open is enough to
    // hold it.
    contacts::RecordEngine program;
    seed(program, path("ming.edb"));
    ImportOptions options;
    options.contactFile = path("ming.edb");
    options.inputs = {write("in.csv", "姓名\n丁\n")};
    for (const bool dryRun : {false, true}) {
        options.dryRun = dryRun;
        const Outcome outcome = importContacts(options);
        EXPECT_EQ(outcome.exitCode, exitCannotRun);
        EXPECT_TRUE(outcome.fileHeld) << outcome.message;
    }
    ExportOptions exporting;
    exporting.contactFile = path("ming.edb");
    exporting.output = path("out.vcf");
    EXPECT_TRUE(exportContacts(exporting).fileHeld);
    // The export must find the file held before it creates its output.
    EXPECT_FALSE(std::filesystem::exists(exporting.output));

    program.closeFile();
    // The loop left dryRun true. With it reset, the same options now succeed, which shows that the
    // hold alone stood in the way.
    options.dryRun = false;
    const Outcome outcome = importContacts(options);
    EXPECT_EQ(outcome.exitCode, exitDone) << outcome.message;
    EXPECT_FALSE(outcome.fileHeld);
    // The folder in this path is made as an ordinary file by the next line, so the open fails for
    // a reason other than a hold, and fileHeld must stay false.
    options.contactFile = path("plain/ming.edb");
    write("plain", "x");
    EXPECT_FALSE(importContacts(options).fileHeld);
}

}  // namespace
