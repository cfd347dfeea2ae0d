/*
 * Builds contact records from a tag, replays a list of changes on a plain vector of them, and
 * reads a record file back through the engine into the same form, so that a test can compare the
 * two lists. The same tag gives the same seven texts on every call, which makes that comparison
 * possible. reopen first walks the file with the engine, then has integrityCheck examine it.
 */
#include "tests/support/change_log.h"

#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "tests/support/integrity_check.h"

namespace support {

Record recordFor(unsigned tag) {
    const std::string t = std::to_string(tag);
    // The filler varies the record's length: tag 41 adds one 'x', tag 80 adds nothing, tag 39 adds
    // 39.
    const std::string filler(tag % 40, tag % 2 ? 'x' : 'y');
    return {"姓名" + t, "职务" + t + filler,     "单位" + t, "地址" + t + "号" + filler, "QQ" + t,
            "电话" + t, "u" + t + "@example.com"};
}

// Record numbers start at 1, so 'M' with number 3 replaces index 2. The deletion is unchecked: its
// number must name an existing record.
void applyChange(Records& records, const Change& change) {
    switch (change.kind) {
        case 'A':
            records.push_back(recordFor(change.tag));
            break;
        case 'M':
            records.at(change.number - 1) = recordFor(change.tag);
            break;
        case 'D':
            records.erase(records.begin() + (change.number - 1));
            break;
        case 'I':
            // Number 3 with tag 7 appends the records for 7, 8 and 9.
            for (std::int64_t k = 0; k < change.number; ++k) {
                records.push_back(recordFor(change.tag + static_cast<unsigned>(k)));
            }
            break;
    }
}

Outcome reopen(const std::string& path) {
    Outcome outcome;
    {
        // The engine lives in this block so that it is gone before SQLite opens the file below.
        contacts::RecordEngine engine;
        if (!engine.openFile(path)) {
            outcome.error = engine.lastErrorText();
            return outcome;
        }
        outcome.opened = true;
        // A change cut short by a kill leaves the index with its records: none is mended.
        outcome.findIndexMended = engine.takeRepairNotice().find("查找索引") != std::string::npos;
        engine.goFirst();
        // A wrong record number ends the walk early, leaving fewer records than recordCount, which
        // walkMatchesCount then reports.
        for (std::int64_t expected = 1; expected <= engine.recordCount(); ++expected) {
            if (engine.recordNumber() != expected) {
                break;
            }
            Record record;
            for (int field = 1; field <= contacts::contactFieldCount; ++field) {
                const auto value = engine.readField(field);
                record.push_back(value.isText ? value.text : "<not text>");
            }
            outcome.records.push_back(record);
            engine.skipRecords(1);
        }
        outcome.walkMatchesCount =
            static_cast<std::int64_t>(outcome.records.size()) == engine.recordCount();
    }
    const std::string integrity = integrityCheck(path);
    outcome.integrityOk = integrity == "ok" && !outcome.findIndexMended;
    if (!outcome.integrityOk) {
        outcome.error = outcome.findIndexMended ? "the find index was mended at the open"
                                                : "integrity_check: " + integrity;
    }
    return outcome;
}

}  // namespace support
