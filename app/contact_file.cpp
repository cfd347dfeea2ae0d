#include "app/contact_file.h"

#include <string>

#include "app/card_sync.h"
#include "app/count_check.h"
#include "app/door_server.h"
#include "app/main_window.h"
#include "app/opened_files.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "toolkit/toolkit.h"

namespace app {

using contacts::RecordEngine;
using contacts::recordEngine;

namespace {

// Started at the same moment as another copy, with no file: one of the two made the file and
// the other one holds it.
const std::string lostTheRaceText = "另一个同时启动的翎卡簿刚刚建立了联系人文件，正在使用它。";

std::string openFailureMessage(const contacts::EngineError& error, bool foundMissing) {
    return foundMissing && error.kind == contacts::ErrorKind::inUse ? lostTheRaceText
                                                                    : error.text + "22222222222";
}

// Once the counts are checked the file is the program's for good: others may bring their work,
// and the files it was started with go in.
void takeUpTheFile() {
    if (!recordEngine().isOpen()) {
        return;
    }
    openDoor(contacts::contactFilePath(toolkit::programDirectory()));
    importOpenedFiles();
    startCardSync();
}

}  // namespace

void openContactFile() {
    const std::string path = contacts::contactFilePath(toolkit::programDirectory());
    RecordEngine& engine = recordEngine();

    // The field descriptions are made only when the file has to be created.
    const bool foundMissing = !toolkit::fileExists(path);
    if (foundMissing) {
        // A copy started at the same moment may have made it meanwhile: then open that one.
        if (!engine.createFile(path, contacts::contactFields()) && !toolkit::fileExists(path)) {
            toolkit::messageBox(engine.lastErrorText(), toolkit::styleOk);
            toolkit::endProgram(0);
        }
    }
    // The blocks' counts are compared in the check's slices after the first card, before any
    // change relies on them.
    if (!engine.openFile(path, RecordEngine::CountCheck::slices)) {
        if (engine.lastError().kind == contacts::ErrorKind::inUse) {
            // Another copy started at the same moment holds it: it takes the files, if any.
            handOpenedFilesOver(path);
        }
        toolkit::messageBox(openFailureMessage(engine.lastError(), foundMissing), toolkit::styleOk);
        toolkit::endProgram(0);
    }
    engine.goFirst();
    beginCountCheck();
    showCurrentRecord();
    toolkit::afterFirstPaint(*toolkit::findWindow(mainWindowName),
                             [] { continueCountCheck(takeUpTheFile); });
}

void closeContactFile() {
    dropCountCheck();
    stopCardSync();
    closeDoor();
    recordEngine().closeFile();
}

}  // namespace app
