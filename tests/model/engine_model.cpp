/*
 * Runs byte-coded operations on a real RecordEngine and on a plain vector model, and stops at the
 * first difference. runCase starts a Runner on a fresh file, then lets it take steps until the
 * bytes run out or the two sides disagree. Each step reads an opcode through Bytes with whatever
 * operands it needs, applies the operation to both sides and compares what they then say. The
 * cursor is state that both sides must keep alike, so an operation that moves one has to move the
 * other.
 */
#include "tests/model/engine_model.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <sstream>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"

namespace model {
namespace {

using Record = std::array<std::string, contacts::contactFieldCount>;

// Few names, so that duplicates and search hits are common; the texts include the refused
// kinds (61 characters, broken UTF-8, a NUL) next to the longest accepted ones.
const std::array<std::string, 12> textPool = {
    "张三",
    "李四",
    "",
    "Li Si",
    "O'Brien; DROP TABLE records;--",
    "<b>粗</b>",
    "😀👍🏽",
    "שלום",
    [] {
        // Each 名 takes three bytes in UTF-8, so this text has 60 characters but 180 bytes: an
        // engine that counted bytes against the limit would refuse it.
        std::string sixty;
        for (int k = 0; k < 60; ++k)
            sixty += "名";
        return sixty;
    }(),
    [] {
        std::string sixtyOne;
        for (int k = 0; k < 61; ++k)
            sixtyOne += "名";
        return sixtyOne;
    }(),
    "bad\xff\xfe",
    std::string("nul\0inside", 10),
};

// Goes by position in textPool: indices 9 to 11 are the texts the engine must turn down, 0 to 8
// the ones it must take. Reordering the pool means changing this and each % 9 that picks an
// acceptable text.
bool refused(const std::string& text) {
    return text == textPool[9] || text == textPool[10] || text == textPool[11];
}

// cursor is a zero-based index that stays below records.size(), or 0 when there are no records;
// the methods rely on this when they index. number() is one higher, with 0 for an empty file.
struct Model {
    std::vector<Record> records;
    std::size_t cursor = 0;

    std::int64_t count() const { return static_cast<std::int64_t>(records.size()); }
    std::int64_t number() const {
        return records.empty() ? 0 : static_cast<std::int64_t>(cursor) + 1;
    }
    std::string field(int number) const {
        if (records.empty() || number < 1 || number > contacts::contactFieldCount) {
            return {};
        }
        return records[cursor][static_cast<std::size_t>(number - 1)];
    }
    void goFirst() { cursor = 0; }
    void goLast() { cursor = records.empty() ? 0 : records.size() - 1; }
    void skip(std::int64_t by) {
        if (records.empty())
            return;
        // A skip past an end stops on that end: with 5 records and cursor 3, by = -128 gives -125,
        // clamped to 0. The empty case has to leave earlier, because count() - 1 would be -1 and
        // std::clamp needs an upper bound no lower than the lower one.
        const auto target =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(cursor) + by, 0, count() - 1);
        cursor = static_cast<std::size_t>(target);
    }
    bool add(const Record& record) {
        // One refused field turns down the whole record and leaves records and cursor as they
        // were.
        if (std::any_of(record.begin(), record.end(), refused))
            return false;
        records.push_back(record);
        cursor = records.size() - 1;
        return true;
    }
    bool modify(const Record& record) {
        if (records.empty() || std::any_of(record.begin(), record.end(), refused))
            return false;
        records[cursor] = record;
        return true;
    }
    void deleteAndPurge() {
        if (records.empty())
            return;
        records.erase(records.begin() + static_cast<std::ptrdiff_t>(cursor));
        // The index stays, so the record after the deleted one becomes current: deleting at cursor
        // 2 of 5 shows the former fourth. Deleting the last, at cursor 4, steps back to 3.
        cursor = records.empty() ? 0 : std::min(cursor, records.size() - 1);
    }
    bool find(const std::string& name) {
        for (std::size_t k = cursor; k < records.size(); ++k) {
            if (records[k][0] == name) {
                cursor = k;
                return true;
            }
        }
        return false;
    }
};

class Bytes {
  public:
    explicit Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool empty() const { return at_ >= bytes_.size(); }
    // Past the end it yields 0, so an operation cut short still gets operands, and a record
    // missing its bytes is filled with textPool[0].
    std::uint8_t next() { return empty() ? 0 : bytes_[at_++]; }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

Record recordFrom(Bytes& in) {
    Record record;
    // Mostly acceptable texts, so that the file grows; a refused one now and then.
    for (std::string& text : record) {
        // The high bit opens up the whole pool: 0x81 is 129, and 129 % 12 = 9 picks the
        // 61-character text. Below 0x80 only the nine acceptable texts come up: 0x7f is 127, and
        // 127 % 9 = 1.
        const std::uint8_t pick = in.next();
        text = (pick & 0x80) ? textPool[pick % textPool.size()] : textPool[pick % 9];
    }
    return record;
}

std::vector<std::string> asVector(const Record& record) {
    return {record.begin(), record.end()};
}

class Runner {
  public:
    explicit Runner(const std::string& path) : path_(path) {}

    bool start() {
        ::unlink(path_.c_str());
        ::unlink((path_ + "-journal").c_str());
        if (!engine_.createFile(path_, contacts::contactFields()) || !engine_.openFile(path_)) {
            return fail("cannot make the file: " + engine_.lastErrorText());
        }
        return compare("open");
    }

    // One operation; false at the first disagreement.
    bool step(Bytes& in) {
        const std::uint8_t op = in.next() % 12;
        switch (op) {
            case 0:
                engine_.goFirst();
                model_.goFirst();
                return compare("goFirst");
            case 1:
                engine_.goLast();
                model_.goLast();
                return compare("goLast");
            case 2:
            case 3: {
                // Mostly ±1, the program's own steps; sometimes far past either end.
                const std::int8_t raw = static_cast<std::int8_t>(in.next());
                // raw 8 skips 8 and raw -128 skips back 128, while 5 becomes 1 and -3 becomes -1;
                // raw 0 gives a skip of nothing.
                const std::int64_t by = (raw % 4 == 0) ? raw : (raw < 0 ? -1 : 1);
                engine_.skipRecords(by);
                model_.skip(by);
                return compare("skipRecords(" + std::to_string(by) + ")");
            }
            case 4:
            case 5: {
                const Record record = recordFrom(in);
                return answer("addRecord(" + record[0] + ")", engine_.addRecord(asVector(record)),
                              model_.add(record));
            }
            case 6: {
                const Record record = recordFrom(in);
                return answer("modifyRecord(" + record[0] + ")",
                              engine_.modifyRecord(asVector(record)), model_.modify(record));
            }
            case 7:
                // The model has no state for a record deleted but not yet purged, so the two
                // engine calls are compared as one operation.
                engine_.deleteRecord();
                engine_.purgeDeleted();
                model_.deleteAndPurge();
                return compare("deleteRecord+purgeDeleted");
            case 8:
            case 9: {
                // As the program searches (from the first record), and from wherever the cursor
                // stands, where a miss must put the cursor back on that record, not the first.
                const std::string& name = textPool[in.next() % 9];
                const bool fromFirst = op == 8;
                // By a scan, or through the name index, which asks only the record it finds.
                const bool byIndex = (in.next() & 1) != 0;
                if (fromFirst) {
                    engine_.goFirst();
                    model_.goFirst();
                }
                // Taken after any goFirst and before model_.find moves the cursor, since the
                // expected visits are counted from here.
                const std::size_t start = model_.cursor;
                std::size_t asked = 0;
                const auto condition = [&] {
                    ++asked;
                    return engine_.readField(1).text == name;
                };
                const bool found = byIndex ? engine_.findRecordNamed(name, condition)
                                           : engine_.findRecord(condition);
                // Built before model_.find, so that the record number in it is where the search
                // began.
                const std::string what = std::string(byIndex ? "findRecordNamed(" : "findRecord(") +
                                         name + ") from record " + std::to_string(model_.number());
                const bool modelFound = model_.find(name);
                // A hit includes the record found: starting at index 2 and finding at 4 asks 3
                // records. A miss asks all from the start on, 5 - 2 = 3 of five.
                const std::size_t scanned =
                    modelFound ? model_.cursor - start + 1 : model_.records.size() - start;
                const std::size_t visits = byIndex ? (modelFound ? 1 : 0) : scanned;
                if (asked != visits) {
                    return fail(what + " asked " + std::to_string(asked) + " records, expected " +
                                std::to_string(visits));
                }
                return answer(what, found, modelFound);
            }
            case 10: {
                const int number = in.next() % 10;  // 0 and 8, 9 are out of range
                const auto value = engine_.readField(number);
                if (!value.isText || value.text != model_.field(number)) {
                    return fail("readField(" + std::to_string(number) + ") gave \"" + value.text +
                                "\", expected \"" + model_.field(number) + "\"");
                }
                return true;
            }
            default:
                // The second call covers closing an engine that is already closed.
                engine_.closeFile();
                engine_.closeFile();
                if (!engine_.openFile(path_)) {
                    return fail("reopen failed: " + engine_.lastErrorText());
                }
                model_.goFirst();
                return compare("close+reopen");
        }
    }

    const std::string& mismatch() const { return mismatch_; }
    const std::string& trail() const { return trail_; }

  private:
    bool answer(const std::string& what, bool engineSaid, bool modelSaid) {
        if (engineSaid != modelSaid) {
            return fail(what + " answered " + std::to_string(engineSaid) + ", expected " +
                        std::to_string(modelSaid) + " (" + engine_.lastErrorText() + ")");
        }
        // A search that finds nothing is a normal answer, but a refused add or modify must leave
        // an error text. Searches are told apart by a description that starts with "find", so the
        // wording of those strings matters here.
        if (!engineSaid && what.rfind("find", 0) != 0 && engine_.lastErrorText().empty()) {
            return fail(what + " refused without a text");
        }
        return compare(what);
    }

    bool compare(const std::string& what) {
        // Logged before checking, so a disagreeing step is the last line of the trail.
        trail_ += what + "\n";
        if (engine_.recordCount() != model_.count() || engine_.recordNumber() != model_.number()) {
            std::ostringstream out;
            out << what << ": engine at " << engine_.recordNumber() << " of "
                << engine_.recordCount() << ", model at " << model_.number() << " of "
                << model_.count();
            return fail(out.str());
        }
        // Only the current record's fields are compared; a difference in another record shows once
        // the cursor reaches it.
        for (int number = 1; number <= contacts::contactFieldCount; ++number) {
            const auto value = engine_.readField(number);
            if (!value.isText || value.text != model_.field(number)) {
                return fail(what + ": field " + std::to_string(number) + " is \"" + value.text +
                            "\", expected \"" + model_.field(number) + "\"");
            }
        }
        return true;
    }

    bool fail(const std::string& text) {
        mismatch_ = text;
        return false;
    }

    std::string path_;
    contacts::RecordEngine engine_;
    Model model_;
    std::string mismatch_;
    std::string trail_;
};

}  // namespace

CaseResult runCase(std::span<const std::uint8_t> bytes, const std::string& path) {
    CaseResult result;
    Runner runner(path);
    Bytes in(bytes);
    bool agreed = runner.start();
    while (agreed && !in.empty()) {
        agreed = runner.step(in);
        // Counts the step that disagreed too, but not the opening check in start().
        ++result.steps;
    }
    result.agreed = agreed;
    if (!agreed) {
        result.mismatch = runner.mismatch() + "\nafter:\n" + runner.trail();
    }
    return result;
}

}  // namespace model
