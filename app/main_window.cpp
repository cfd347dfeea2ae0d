#include "app/main_window.h"

#include <array>
#include <string>
#include <utility>

#include "app/card_sync.h"
#include "app/contact_file.h"
#include "app/context_menu.h"
#include "app/count_check.h"
#include "app/dropped_files.h"
#include "app/find_line.h"
#include "app/navigation.h"
#include "app/status_line.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "dialogs/field_text.h"
#include "dialogs/help_window.h"
#include "dialogs/record_changed.h"
#include "dialogs/record_editor.h"
#include "dialogs/search_window.h"
#include "toolkit/toolkit.h"

namespace app {
namespace {

// The value label of each field, in field order.
constexpr std::array<const char*, contacts::contactFieldCount> valueLabels = {
    "标签10", "标签30", "标签50", "标签70", "标签110", "标签130", "标签150",
};

// Shown in the name's place when a record could not be read, the other values left empty, so
// that no blank is ever taken for the record's own text.
constexpr const char* unreadableName = "无法读出";

// The card's place for the keys: the overlay that takes the presses, over the whole card.
constexpr const char* cardOverlay = "透明标签6";

// The caption drawn before each value; the name and the position stand without one.
constexpr std::array<const char*, contacts::contactFieldCount> captionLabels = {
    nullptr, nullptr, "透明标签1", "透明标签2", "透明标签3", "透明标签4", "透明标签5",
};
constexpr std::array<const char*, 2> uncaptioned = {"姓名", "职务"};

// What a screen reader says of the card: the status line, then each caption with its value, in
// the order they are drawn.
std::string spokenCard(const toolkit::Window& card) {
    std::string spoken = "当前第 " + toolkit::getText(card, "标签3") + " 条，总计 " +
                         toolkit::getText(card, "标签2") + " 条";
    for (std::size_t field = 0; field < valueLabels.size(); ++field) {
        const std::string caption = captionLabels[field] != nullptr
                                        ? toolkit::getText(card, captionLabels[field])
                                        : std::string(uncaptioned[field]);
        const std::string value = toolkit::getText(card, valueLabels[field]);
        spoken += "；" + caption + (value.empty() ? "" : " " + value);
    }
    return spoken;
}

void showCountAndNumber(toolkit::Window& card, const contacts::RecordEngine& engine) {
    showStatusNumbers(card, engine.recordCount(), engine.recordNumber());
    toolkit::setSpokenText(card, cardOverlay, spokenCard(card));
}

void showUnreadableRecord(toolkit::Window& card, const contacts::RecordEngine& engine) {
    for (const char* label : valueLabels) {
        toolkit::setText(card, label, "");
    }
    toolkit::setText(card, valueLabels[0], unreadableName);
    showCountAndNumber(card, engine);
    toolkit::messageBox(engine.lastErrorText(), toolkit::styleOk);
}

// The card's keys, each the command of its menu entry, so that every message and rule is the
// same whichever way it came.
void bindCardKeys(toolkit::Window& card) {
    using toolkit::Key;
    const std::pair<Key, void (*)()> keys[] = {
        {Key::Right, goNextRecord},
        {Key::Down, goNextRecord},
        {Key::PageDown, goNextRecord},
        {Key::Space, goNextRecord},
        {Key::Left, goPreviousRecord},
        {Key::Up, goPreviousRecord},
        {Key::PageUp, goPreviousRecord},
        {Key::Home, goFirstRecord},
        {Key::End, goLastRecord},
        {Key::Insert, openEditorForAddChecked},
        {Key::CtrlN, openEditorForAddChecked},
        {Key::Enter, openEditorForModifyChecked},
        {Key::F2, openEditorForModifyChecked},
        {Key::Delete, deleteCurrentRecord},
        {Key::CtrlF, dialogs::openSearchWindow},
        {Key::F1, dialogs::openHelpWindow},
        {Key::CtrlQ, exitProgram},
        // For a person who does not use a mouse: the menu is the way to every command.
        {Key::ContextMenu, showContextMenuFromKeyboard},
    };
    for (const auto& [key, command] : keys) {
        card.onKeyPressed(mainWindowName, key, command);
    }
}

}  // namespace

void bindMainWindow(toolkit::Window& card) {
    // The keys go to the card from the start, before the file's messages.
    card.onCreated([&card] {
        toolkit::makeFocusHome(card, cardOverlay);
        bindFindLine(card);
    });
    card.onCreated(openContactFile);
    card.onAboutToBeDestroyed(closeContactFile);
    card.onMousePressed("标签1", toolkit::MouseButton::Left, onCloseLabelPressed);
    toolkit::exposeAsButton(card, "标签1");
    card.onMousePressed(cardOverlay, toolkit::MouseButton::Left, goNextRecord);
    card.onMousePressed(cardOverlay, toolkit::MouseButton::Right, showContextMenu);
    bindCardKeys(card);
    card.onDropped(takeDroppedFiles);
    bindContextMenu(card);
    // After a save (or a hit): the card drawn again, and a save sent to the server soon.
    dialogs::onCurrentRecordChanged([] {
        showCurrentRecord();
        syncSoon();
    });
}

void showCurrentRecord() {
    toolkit::Window& card = *toolkit::findWindow(mainWindowName);
    contacts::RecordEngine& engine = contacts::recordEngine();
    for (int field = 1; field <= contacts::contactFieldCount; ++field) {
        const std::string_view text = dialogs::readTextField(field);
        if (engine.currentReadFailed()) {
            showUnreadableRecord(card, engine);
            return;
        }
        toolkit::setText(card, valueLabels[field - 1], text);
    }
    showCountAndNumber(card, engine);
}

void onCloseLabelPressed() {
    toolkit::endProgram(0);
}

void runProgram() {
    toolkit::Window card(mainWindowName);
    bindMainWindow(card);
    toolkit::showStartWindow(card);
    toolkit::runMessageLoop();
    toolkit::endProgram(0);
}

}  // namespace app
