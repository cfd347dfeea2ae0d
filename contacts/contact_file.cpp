#include "contacts/contact_file.h"

#include <array>

#include "app/main_window.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "toolkit/toolkit.h"

namespace contacts {

std::string contactFilePath() {
    return toolkit::programDirectory() + "/" + std::string(contactFileName);
}

void openContactFile() {
    std::array<FieldInfo, contactFieldCount> fields;
    const std::string path = contactFilePath();
    RecordEngine& engine = recordEngine();

    if (!toolkit::fileExists(path)) {
        for (int i = 0; i < contactFieldCount; ++i) {
            fields[i] = {std::string(contactFieldNames[i]), fieldTypeText, contactFieldMaxLength};
        }
        if (!engine.createFile(path, fields)) {
            toolkit::messageBox(engine.lastErrorText(), toolkit::styleOk);
            toolkit::endProgram(0);
        }
    }
    if (!engine.openFile(path)) {
        toolkit::messageBox(engine.lastErrorText() + "22222222222", toolkit::styleOk);
        toolkit::endProgram(0);
    }
    engine.goFirst();
    app::showCurrentRecord();
}

void closeContactFile() {
    recordEngine().closeFile();
}

}  // namespace contacts
