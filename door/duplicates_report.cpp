/*
 * Turns the engine's groups of probable duplicates into text with an exit code. duplicatesReportOn
 * writes a heading for each group, then recordLine for its records and differingLine for what sets
 * them apart, and ends with mergeHint. duplicatesHint needs just a count and closes with the same
 * mergeHint, so both texts point to one way of merging.
 */
#include "door/duplicates_report.h"

#include "contacts/contact_record.h"
#include "contacts/record_matching.h"
#include "door/outcome_texts.h"

namespace exchange {

namespace {

std::string recordLine(contacts::RecordEngine& engine, const contacts::KeyedRecord& record) {
    std::int64_t number = 0;
    std::string line = engine.numberOfRecord(record.rowid, number)
                           ? "  第 " + std::to_string(number) + " 条："
                           : std::string("  ");
    bool first = true;
    // Bounded by both sizes, since a field past contactFieldCount has no name to print.
    for (std::size_t k = 0; k < record.fields.size() && k < contacts::contactFieldCount; ++k) {
        if (record.fields[k].empty()) {
            continue;
        }
        line += (first ? "" : "，") + std::string(contacts::contactFieldNames[k]) + " " +
                record.fields[k];
        first = false;
    }
    return line + "\n";
}

std::string differingLine(const contacts::DuplicateGroup& group) {
    if (group.differing.empty()) {
        return "  各项都相同（电话号码按号码比较）\n";
    }
    std::string names;
    for (const int number : group.differing) {
        // Field numbers count from 1, so number 1 names contactFieldNames[0].
        names += (names.empty() ? "" : "、") + std::string(contacts::contactFieldNames[number - 1]);
    }
    return "  不同的是：" + names + "\n";
}

constexpr const char* mergeHint = "要合并它们，请用 lingkabu-contacts duplicates --gui。";

}  // namespace

Outcome duplicatesReportOn(contacts::RecordEngine& engine, const std::string& region) {
    engine.setPhoneRegion(region);
    std::vector<contacts::DuplicateGroup> groups;
    const bool found = engine.findDuplicateGroups(groups);
    // The region is engine state that outlasts this call, so it goes back to the default before
    // the result is looked at; a failed search would otherwise leave the caller's region in force
    // for later matching.
    engine.setPhoneRegion(contacts::defaultPhoneRegion);
    if (!found) {
        return {exitCannotRun, failureMessage(engine.lastError())};
    }
    if (groups.empty()) {
        return {exitDone, "没有找到可能是同一个人的联系人。\n"};
    }
    std::string message =
        "有 " + std::to_string(groups.size()) + " 组联系人可能是同一个人，最有把握的在前：\n";
    for (std::size_t k = 0; k < groups.size(); ++k) {
        message += "第 " + std::to_string(k + 1) + " 组：\n";
        for (const contacts::KeyedRecord& record : groups[k].records) {
            message += recordLine(engine, record);
        }
        message += differingLine(groups[k]);
    }
    return {exitRefused, message + mergeHint + "\n"};
}

std::string duplicatesHint(std::int64_t groups) {
    // Zero or a negative count gives an empty text, which a summary can append unconditionally.
    if (groups <= 0) {
        return {};
    }
    return "联系人文件里有 " + std::to_string(groups) + " 组联系人可能是同一个人。" + mergeHint +
           "\n";
}

std::string duplicatesHintOn(contacts::RecordEngine& engine) {
    std::int64_t groups = 0;
    return engine.duplicateGroupCount(groups) ? duplicatesHint(groups) : std::string();
}

}  // namespace exchange
