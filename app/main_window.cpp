#include "app/main_window.h"

#include <array>

#include "app/contact_file.h"
#include "app/context_menu.h"
#include "app/navigation.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "dialogs/field_text.h"
#include "dialogs/record_changed.h"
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

void showCountAndNumber(toolkit::Window& card, const contacts::RecordEngine& engine) {
    toolkit::setText(card, "标签2", toolkit::intToText(engine.recordCount()));
    toolkit::setText(card, "标签3", toolkit::intToText(engine.recordNumber()));
}

void showUnreadableRecord(toolkit::Window& card, const contacts::RecordEngine& engine) {
    for (const char* label : valueLabels) {
        toolkit::setText(card, label, "");
    }
    toolkit::setText(card, valueLabels[0], unreadableName);
    showCountAndNumber(card, engine);
    toolkit::messageBox(engine.lastErrorText(), toolkit::styleOk);
}

}  // namespace

void bindMainWindow(toolkit::Window& card) {
    card.onCreated(openContactFile);
    card.onAboutToBeDestroyed(closeContactFile);
    card.onMousePressed("标签1", toolkit::MouseButton::Left, onCloseLabelPressed);
    card.onMousePressed("透明标签6", toolkit::MouseButton::Left, goNextRecord);
    card.onMousePressed("透明标签6", toolkit::MouseButton::Right, showContextMenu);
    // For a person who does not use a mouse: the menu is the way to every command.
    card.onKeyPressed(mainWindowName, toolkit::Key::ContextMenu, showContextMenuFromKeyboard);
    bindContextMenu(card);
    dialogs::onCurrentRecordChanged(showCurrentRecord);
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
