/*
 * Searches for probable duplicates and takes the user through the groups in a modal window.
 * runDuplicatesWindow keeps the state in a local variable and points merging at it, because the
 * window's handlers take no arguments. showGroup fills the window for the current group;
 * mergeGroup reads the choices back, merges and moves on through nextGroup. Destroying the window
 * ends the run, and the state left behind decides the outcome.
 */
#include "dialogs/duplicates_window.h"

#include <algorithm>
#include <array>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/record_matching.h"
#include "dialogs/record_changed.h"
#include "formats/card_completion.h"
#include "toolkit/toolkit.h"

namespace dialogs {
namespace {

// Builds a control's name from two digits: column 2, field 3 of 单选框 is 单选框23. This holds while
// field stays below 10.
std::string control(const char* kind, int column, int field) {
    return kind + std::to_string(column * 10 + field);
}

struct Merging {
    contacts::RecordEngine& engine;
    std::vector<contacts::DuplicateGroup> groups;
    std::size_t at = 0;  // the group shown
    int merged = 0;
    bool backedUp = false;
    std::string failure;  // why the merging stopped; empty while it goes on
};
// Set only while runDuplicatesWindow shows its window; the functions below that read it must not
// run outside that time.
Merging* merging = nullptr;

// Dereferences the lookup unchecked, so it may be called only while the window exists.
toolkit::Window& duplicatesWindow() {
    return *toolkit::findWindow(duplicatesWindowName);
}

int shownColumns(const contacts::DuplicateGroup& group) {
    return std::min(static_cast<int>(group.records.size()), duplicatesColumns);
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so that 李雷 counts as 2 and
// not as 6, and Chinese text gains no advantage over Latin.
std::size_t characters(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The fuller value of a field: the longest, the first of equals.
int fullerColumn(const contacts::DuplicateGroup& group, int field) {
    int best = 0;
    for (int column = 1; column < shownColumns(group); ++column) {
        // The strict comparison keeps the earlier column on a tie: lengths 2, 5, 5 give column 1.
        if (characters(group.records[column].fields[field - 1]) >
            characters(group.records[best].fields[field - 1])) {
            best = column;
        }
    }
    return best;
}

void showGroup() {
    toolkit::Window& window = duplicatesWindow();
    const contacts::DuplicateGroup& group = merging->groups[merging->at];
    const int columns = shownColumns(group);
    // Runs over all the columns, not just the filled ones, so that a group of two hides what a
    // group of three left in the last column.
    for (int column = 0; column < duplicatesColumns; ++column) {
        const bool shown = column < columns;
        std::string heading;
        std::int64_t number = 0;
        // When the engine can't give the record's number, the heading stays empty.
        if (shown && merging->engine.numberOfRecord(group.records[column].rowid, number)) {
            heading = "第 " + std::to_string(number) + " 条";
        }
        // Labels are numbered one further than the radio buttons: the first record has heading 标签2
        // and values 标签21 to 标签27, beside 单选框11 to 单选框17.
        toolkit::setText(window, "标签" + std::to_string(column + 2), heading);
        for (int field = 1; field <= contacts::contactFieldCount; ++field) {
            toolkit::setVisible(window, control("单选框", column + 1, field), shown);
            toolkit::setVisible(window, control("标签", column + 2, field), shown);
            if (shown) {
                const std::string& value = group.records[column].fields[field - 1];
                toolkit::setText(window, control("标签", column + 2, field), value);
                toolkit::setSpokenText(window, control("单选框", column + 1, field),
                                       std::string(contacts::contactFieldNames[field - 1]) +
                                           "，第 " + std::to_string(column + 1) + " 位的值：" +
                                           value);
            }
        }
    }
    for (int field = 1; field <= contacts::contactFieldCount; ++field) {
        toolkit::setChecked(window, control("单选框", fullerColumn(group, field) + 1, field), true);
    }
    toolkit::setText(window, "标签5",
                     "第 " + std::to_string(merging->at + 1) + " 组，共 " +
                         std::to_string(merging->groups.size()) + " 组");
    toolkit::setFocus(window, "按钮1");
}

void nextGroup() {
    // After the last group, at equals the number of groups and indexes nothing, so the window goes
    // without another showGroup.
    if (++merging->at >= merging->groups.size()) {
        toolkit::destroyWindow(duplicatesWindow());
        return;
    }
    showGroup();
}

// The chosen values, and the union of the shown records' whole cards beside them.
void chosen(const contacts::DuplicateGroup& group, std::vector<std::string>& texts,
            contacts::StoredCard& card) {
    // A field with no button checked stays empty.
    texts.assign(contacts::contactFieldCount, {});
    for (int field = 1; field <= contacts::contactFieldCount; ++field) {
        for (int column = 0; column < shownColumns(group); ++column) {
            if (toolkit::isChecked(duplicatesWindow(), control("单选框", column + 1, field))) {
                texts[field - 1] = group.records[column].fields[field - 1];
            }
        }
    }
    // The union grows from the first record's card: each further record is compared with what has
    // been gathered so far, and the card is replaced only when that record adds something.
    card = group.records.front().card;
    for (int column = 1; column < shownColumns(group); ++column) {
        const contacts::KeyedRecord& other = group.records[column];
        const exchange::Completion union_ =
            exchange::completionOf(texts, card, other.fields, other.card);
        if (union_.more) {
            card = union_.card;
        }
    }
}

void mergeGroup() {
    const contacts::DuplicateGroup& group = merging->groups[merging->at];
    contacts::RecordEngine& engine = merging->engine;
    // One copy serves the whole run, made at the first merge, so skipping through every group
    // makes none. If it fails, nothing is merged and the run ends.
    if (!merging->backedUp) {
        std::string copy;
        if (!engine.backupFile("merge", copy)) {
            merging->failure = "合并前" + engine.lastErrorText() + "没有合并。";
            toolkit::messageBox(merging->failure, toolkit::styleOk);
            toolkit::destroyWindow(duplicatesWindow());
            return;
        }
        merging->backedUp = true;
    }
    std::vector<std::string> texts;
    contacts::StoredCard card;
    chosen(group, texts, card);
    std::vector<std::int64_t> others;
    // Only the records shown are merged away: of a group of five, the second and third go into the
    // first, and the last two are left alone.
    for (int column = 1; column < shownColumns(group); ++column) {
        others.push_back(group.records[column].rowid);
    }
    if (!engine.mergeRecords(group.records.front().rowid, texts, card, others)) {
        merging->failure = engine.lastErrorText();
        toolkit::messageBox(merging->failure, toolkit::styleOk);
        // The window behind is refreshed after a failed merge as well, before this one closes.
        currentRecordChanged();
        toolkit::destroyWindow(duplicatesWindow());
        return;
    }
    ++merging->merged;
    currentRecordChanged();
    // The merge has succeeded and is counted by now; a disk warning is only shown, and the run
    // goes on.
    if (!engine.diskWarningText().empty()) {
        toolkit::messageBox(engine.diskWarningText(), toolkit::styleOk);
    }
    nextGroup();
}

void decideLater() {
    // failure stays empty, so the groups merged before this are still reported.
    toolkit::destroyWindow(duplicatesWindow());
}

}  // namespace

exchange::Outcome runDuplicatesWindow(contacts::RecordEngine& engine, const std::string& region) {
    Merging now{engine, {}};
    engine.setPhoneRegion(region);
    const bool found = engine.findDuplicateGroups(now.groups);
    // The region applies to this search alone and is put back before either early return.
    engine.setPhoneRegion(contacts::defaultPhoneRegion);
    if (!found) {
        return {exchange::exitCannotRun, engine.lastErrorText() + "\n"};
    }
    if (now.groups.empty()) {
        return {exchange::exitDone, "没有找到可能是同一个人的联系人。\n"};
    }
    // Must be set before the window is shown, since showGroup reads it as soon as the window is
    // created.
    merging = &now;
    toolkit::Window window(duplicatesWindowName);
    window.onCreated(showGroup);
    window.onClicked("按钮1", mergeGroup);
    window.onClicked("按钮2", nextGroup);
    window.onClicked("按钮3", decideLater);
    toolkit::showWindowModal(window);
    merging = nullptr;
    if (!now.failure.empty()) {
        return {exchange::exitCannotRun, {}};  // told in its box already
    }
    return {exchange::exitDone, now.merged == 0
                                    ? std::string()
                                    : "合并了 " + std::to_string(now.merged) + " 组联系人。\n"};
}

}  // namespace dialogs
