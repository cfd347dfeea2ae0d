// import: every card read and checked in turn, then the accepted ones added in one transaction.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <unordered_set>

#include "contacts/contact_record.h"
#include "contacts/failure_text.h"
#include "contacts/record_engine.h"
#include "contacts/record_file_reader.h"
#include "exchange/card_text.h"
#include "exchange/commands.h"
#include "exchange/csv_reader.h"
#include "exchange/input_file.h"
#include "exchange/leftover_files.h"
#include "exchange/outcome_texts.h"
#include "exchange/vcard_reader.h"

namespace exchange {

namespace {

struct Listed {
    std::string name;
    std::string place;
    std::string reason;
};

// A contact file made only to check cards against, for a dry run on a file that is missing or
// that must not be opened for writing: the engine's own checks, the user's file untouched.
class ScratchFile {
  public:
    // Locked while in use, so that the next one can remove those a killed dry run left.
    ScratchFile() {
        removeStaleScratchFolders();
        directory_ = makeScratchFolder(lock_);
    }
    ~ScratchFile() {
        if (!directory_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(directory_, ignored);
            ::close(lock_);
        }
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    bool open(contacts::RecordEngine& engine, std::span<const contacts::FieldInfo> fields) {
        const std::string path = directory_ + "/check.edb";
        return !directory_.empty() && engine.createFile(path, fields) && engine.openFile(path);
    }

  private:
    std::string directory_;
    int lock_ = -1;
};

// The contact file was missing at the start and another program made it since. Not probed:
// even a moment's lock could make the program that made it fail to open it.
std::string madeMeanwhileText(const std::string& path) {
    return "导入期间，另一个程序刚刚建立了联系人文件" + inQuotes(path) +
           "，多半正在使用它（翎卡簿，或者另一个 lingkabu-contacts）。没有导入任何联系人。"
           "请先关闭翎卡簿，或者等那个命令结束后，再运行一次导入。\n";
}

std::string listOf(const std::vector<Listed>& cards) {
    std::string list;
    for (const Listed& card : cards) {
        list += "  " + card.place + "，" + inShortQuotes(card.name) + "：" + card.reason + "\n";
    }
    return list;
}

}  // namespace

Outcome importContacts(const ImportOptions& options, const AskToSkip& askToSkip) {
    // Every input opened and its format told first: a file that cannot be used stops the run
    // before anything else.
    std::vector<InputFile> inputs;
    for (const std::string& path : options.inputs) {
        inputs.push_back(openInputFile(path));
        if (!inputs.back().error.empty()) {
            return {exitCannotRun, inputs.back().error + "\n"};
        }
    }

    // The names already in the file, and an engine to check the cards with.
    const bool checkNames = !options.keepDuplicateNames;
    contacts::RecordEngine engine;
    std::unordered_set<std::string> names;
    std::string repaired;  // what the open or the recount mended in the file, told once
    const bool exists = std::filesystem::exists(options.contactFile);
    ScratchFile scratch;
    if (options.dryRun || !exists) {
        std::vector<contacts::FieldInfo> fields;
        contacts::EngineError error;
        if (exists && !contacts::readRecordFile(
                          options.contactFile, fields,
                          [&](std::span<const std::string_view> texts) {
                              if (checkNames) {
                                  names.emplace(texts[0]);
                              }
                          },
                          error)) {
            return {exitCannotRun, failureMessage(error)};
        }
        const auto contactFields = contacts::contactFields();
        if (!exists) {
            fields.assign(contactFields.begin(), contactFields.end());
        }
        if (!scratch.open(engine, fields)) {
            return {exitCannotRun, failureMessage(engine.lastError())};
        }
    } else {
        if (!engine.openFile(options.contactFile)) {
            return {exitCannotRun, failureMessage(engine.lastError())};
        }
        // Counts that disagree with the rows would make the walk below endless.
        if (!engine.verifyCounts()) {
            return {exitCannotRun, failureMessage(engine.lastError())};
        }
        if (const std::string notice = engine.takeRepairNotice(); !notice.empty()) {
            repaired = notice + "\n";
        }
        engine.goFirst();
        for (std::int64_t k = 0; checkNames && k < engine.recordCount(); ++k) {
            names.emplace(engine.readFieldView(contacts::fieldName).text);
            engine.skipRecords(1);
        }
    }

    // Card by card: only the accepted cards' texts are kept, for the one transaction.
    std::vector<std::vector<std::string>> accepted;
    std::vector<Listed> skipped, refused;
    const auto classify = [&](ContactCard&& card) {
        std::vector<std::string> texts(std::make_move_iterator(card.fields.begin()),
                                       std::make_move_iterator(card.fields.end()));
        const std::string& name = texts[contacts::fieldName - 1];
        if (!card.problem.empty()) {
            refused.push_back({name, card.place, card.problem});
        } else if (!engine.checkRecord(texts)) {
            refused.push_back({name, card.place, engine.lastErrorText()});
        } else if (checkNames && !names.insert(name).second) {
            skipped.push_back({name, card.place, "已有同名记录"});
        } else {
            accepted.push_back(std::move(texts));
        }
    };
    std::string notes = repaired;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        InputFile& input = inputs[k];
        const std::string path = inputName(options.inputs[k]);
        const ReadResult read = input.format == InputFormat::vcard
                                    ? readVCards(input.text, path, classify)
                                    : readCsv(input.text, path, input.utf16, classify);
        // A text that could not be read explains whatever the reader made of it.
        if (input.text.failed()) {
            return {exitCannotRun, input.text.failureText(options.inputs[k]) + "\n"};
        }
        if (!read.error.empty()) {
            return {exitCannotRun, read.error + "\n"};
        }
        for (const std::string& note : read.notes) {
            notes += note + "\n";
        }
    }

    const std::string refusals = refused.empty() ? std::string()
                                                 : "以下 " + std::to_string(refused.size()) +
                                                       " 位联系人无法导入：\n" + listOf(refused);
    if (!refused.empty() && !options.skipRefused && !(askToSkip && askToSkip(refusals))) {
        // Asked and answered no, the person needs no hint at the command line.
        const std::string hint = askToSkip ? "" : "要导入其余的联系人，请加上 --skip-refused。";
        return {exitRefused, notes + refusals + "没有导入任何联系人。" + hint + "\n"};
    }
    if (!options.dryRun) {
        if (!exists) {
            engine.closeFile();
            const auto fields = contacts::contactFields();
            if (!engine.createFile(options.contactFile, fields)) {
                // Made by another since the start: its cards were not checked against.
                return {exitCannotRun, std::filesystem::exists(options.contactFile)
                                           ? madeMeanwhileText(options.contactFile)
                                           : failureMessage(engine.lastError())};
            }
            if (!engine.openFile(options.contactFile)) {
                return {exitCannotRun, failureMessage(engine.lastError())};
            }
        }
        // An import is one step the card window cannot undo: a copy of the file goes first.
        std::string copy;
        if (exists && !accepted.empty() && !engine.backupFile("import", copy)) {
            return {exitCannotRun, "导入前" + engine.lastErrorText() + "没有导入任何联系人。\n"};
        }
        if (!engine.addRecords(accepted)) {
            return {exitCannotRun, failureMessage(engine.lastError())};
        }
    }
    std::string message = notes;
    message += options.dryRun ? "试运行，没有写入任何内容。将导入 " : "已导入 ";
    message += std::to_string(accepted.size()) + " 位联系人，跳过 " +
               std::to_string(skipped.size()) + " 位（已有同名记录）。\n";
    message += listOf(skipped) + refusals;
    if (!engine.diskWarningText().empty()) {
        message += engine.diskWarningText() + "\n";
    }
    return {exitDone, message};
}

}  // namespace exchange
