// The editor's seven edit boxes, in field order: 编辑框k holds field k.
#pragma once

#include <array>
#include <string>

#include "contacts/contact_record.h"

namespace toolkit {
class Window;
}

namespace dialogs {

inline constexpr std::array<const char*, contacts::contactFieldCount> editorBoxes = {
    "编辑框1", "编辑框2", "编辑框3", "编辑框4", "编辑框5", "编辑框6", "编辑框7",
};

// The boxes' contents as typed, in field order.
std::array<std::string, contacts::contactFieldCount> readEditorBoxes(const toolkit::Window& editor);

}  // namespace dialogs
