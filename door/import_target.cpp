#include "door/import_target.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "contacts/contact_record.h"
#include "contacts/failure_text.h"
#include "contacts/record_file_reader.h"
#include "door/leftover_files.h"
#include "door/outcome_texts.h"
#include "formats/card_text.h"

namespace exchange {

namespace {

// The contact file was missing at the start and another program made it since. Not probed:
// even a moment's lock could make the program that made it fail to open it.
std::string madeMeanwhileText(const std::string& path) {
    return "导入期间，另一个程序刚刚建立了联系人文件" + inQuotes(path) +
           "，多半正在使用它（翎卡簿，或者另一个 lingkabu-contacts）。没有导入任何联系人。"
           "请先关闭翎卡簿，或者等那个命令结束后，再运行一次导入。\n";
}

}  // namespace

ImportTarget::~ImportTarget() {
    if (!scratch_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(scratch_, ignored);
        ::close(lock_);
    }
}

bool ImportTarget::open(contacts::RecordEngine& engine, const std::string& contactFile, bool dryRun,
                        std::string& failure) {
    contactFile_ = contactFile;
    existed_ = std::filesystem::exists(contactFile);
    if (dryRun) {
        return openScratch(engine, contactFile, failure);
    }
    if (!existed_) {
        return true;
    }
    if (!engine.openFile(contactFile)) {
        fileHeld_ = isInUse(engine.lastError());
        failure = failureMessage(engine.lastError());
        return false;
    }
    // Counts that disagree with the rows would number the imported records wrongly.
    if (!engine.verifyCounts()) {
        failure = failureMessage(engine.lastError());
        return false;
    }
    if (const std::string notice = engine.takeRepairNotice(); !notice.empty()) {
        repaired_ = notice + "\n";
    }
    return true;
}

bool ImportTarget::make(contacts::RecordEngine& engine, std::string& failure) {
    if (engine.isOpen()) {
        return true;
    }
    const auto fields = contacts::contactFields();
    if (!engine.createFile(contactFile_, fields)) {
        // Made by another since the start: the cards so far were not checked against it.
        failure = std::filesystem::exists(contactFile_) ? madeMeanwhileText(contactFile_)
                                                        : failureMessage(engine.lastError());
        return false;
    }
    made_ = true;
    if (!engine.openFile(contactFile_)) {
        failure = failureMessage(engine.lastError());
        return false;
    }
    return true;
}

void ImportTarget::discardMade(contacts::RecordEngine& engine) {
    if (made_ && engine.isOpen() && engine.recordCount() == 0) {
        ::unlink(contactFile_.c_str());
        made_ = false;
    }
    engine.closeFile();
}

bool ImportTarget::openForCheck(contacts::RecordEngine& engine, std::string& failure) {
    return engine.isOpen() || openScratch(engine, contactFile_, failure);
}

bool ImportTarget::openScratch(contacts::RecordEngine& engine, const std::string& contactFile,
                               std::string& failure) {
    // Locked while in use, so that the next run can remove those a killed dry run left.
    removeStaleScratchFolders();
    scratch_ = makeScratchFolder(lock_);
    if (scratch_.empty()) {
        failure = contacts::systemFailureText("无法建立试运行用的临时文件夹。", errno) + "\n";
        return false;
    }
    const std::string copy = scratch_ + "/check.edb";
    if (existed_) {
        contacts::EngineError error;
        if (!contacts::copyRecordFileForCheck(contactFile, copy, error)) {
            fileHeld_ = isInUse(error);
            failure = failureMessage(error);
            return false;
        }
    } else {
        const auto fields = contacts::contactFields();
        if (!engine.createFile(copy, fields)) {
            failure = failureMessage(engine.lastError());
            return false;
        }
    }
    // The copy's repairs are not the file's: a dry run tells none.
    if (!engine.openFile(copy) || !engine.verifyCounts()) {
        failure = failureMessage(engine.lastError());
        return false;
    }
    engine.takeRepairNotice();
    return true;
}

}  // namespace exchange
