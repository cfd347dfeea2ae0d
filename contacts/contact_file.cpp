/*
 * Finds the contact file in the program's directory, creates it when absent, opens it and shows
 * its first record. A failure to create or open it is told in a message box and ends the program.
 */
#include "contacts/contact_file.h"

#include "app/main_window.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "toolkit/toolkit.h"

namespace contacts {

std::string contactFilePath() {
    return toolkit::programDirectory() + "/" + std::string(contactFileName);
}

void openContactFile() {
    const std::string path = contactFilePath();
    RecordEngine& engine = recordEngine();

    // The field descriptions are made only when the file has to be created.
    if (!toolkit::fileExists(path)) {
        if (!engine.createFile(path, contactFields())) {
            toolkit::messageBox(engine.lastErrorText(), toolkit::styleOk);
            toolkit::endProgram(0);
        }
    }
    // Reached for an old file and a new one alike: createFile is not relied on to open it.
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
