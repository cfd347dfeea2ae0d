// export: every card in file order, each written over the whole card kept beside it, read from
// one snapshot (through the door of the program that holds the file, when one does), written to
// a temporary file beside the target and renamed into place only when complete and synced; never
// to a target that checkOutputPath or checkStandardOutput refuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "commands/commands.h"
#include "contacts/contact_record.h"
#include "contacts/failure_text.h"
#include "contacts/record_file.h"
#include "contacts/record_file_reader.h"
#include "contacts/record_file_system_calls.h"
#include "door/holder_door.h"
#include "door/leftover_files.h"
#include "door/outcome_texts.h"
#include "door/output_target.h"
#include "formats/card_text.h"
#include "formats/whole_card.h"

namespace exchange {

namespace {

constexpr std::size_t flushAt = 1 << 16;

// Answers 0 or the cause, taken at the write that failed.
int writeAll(int fd, std::string& buffer) {
    std::size_t written = 0;
    while (written < buffer.size()) {
        const ssize_t n = contacts::creationSystemCalls().write(fd, buffer.data() + written,
                                                                buffer.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return ENOSPC;  // nothing written and no error: the file can take no more
        }
        written += static_cast<std::size_t>(n);
    }
    buffer.clear();
    return 0;
}

std::optional<ExportFormat> formatOf(const ExportOptions& options) {
    if (options.format != ExportFormat::byName) {
        return options.format;
    }
    const std::string extension =
        lowerAscii(std::filesystem::path(options.output).extension().string());
    if (extension == ".vcf" || extension == ".vcard") {
        return ExportFormat::vcard;
    }
    if (extension == ".csv") {
        return ExportFormat::csv;
    }
    return std::nullopt;
}

// The temporary file beside the target, locked while open; unlinked unless committed.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::string& target) : target_(target) {
        // A replaced export keeps its permissions; a new one gets the umask's.
        struct stat existing {};
        if (::stat(target.c_str(), &existing) == 0) {
            mode_ = existing.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode_ = 0666 & ~mask;
        }
        removeStaleExportFiles(target);
        fd_ = reserveExportFile(path_, target);
        error_ = fd_ < 0 ? errno : 0;
    }
    ~TemporaryFile() {
        if (fd_ >= 0) {
            calls().unlink(path_.c_str());
            calls().close(fd_);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    // Why it could not be made; 0 when it was.
    int error() const { return error_; }

    struct Committed {
        int error = 0;         // the cause, taken at the call that failed; 0 when all went well
        bool inPlace = false;  // renamed over the target: only its durability is in doubt
    };

    // Given its permissions, synced, renamed over the target (still locked, so that no other
    // export takes it for stale), closed, the directory synced.
    Committed commit() {
        if (::fchmod(fd_, mode_) != 0 || calls().fsync(fd_) != 0) {
            return {errno, false};  // the file goes with the destructor
        }
        if (calls().rename(path_.c_str(), target_.c_str()) != 0) {
            return {errno, false};
        }
        const int closeError = calls().close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
        const int syncError = contacts::syncDirectory(contacts::directoryOf(target_));
        return {closeError != 0 ? closeError : syncError, true};
    }

  private:
    static contacts::CreationSystemCalls& calls() { return contacts::creationSystemCalls(); }

    std::string target_;
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    mode_t mode_ = 0600;
};

std::string cannotWrite(const ExportOptions& options, int cause) {
    const std::string subject =
        options.output == "-" ? std::string("标准输出") : inQuotes(options.output);
    return contacts::systemFailureText("无法写入" + subject + "。", cause) + "\n";
}

}  // namespace

Outcome exportContacts(const ExportOptions& options) {
    const bool toStandardOutput = options.output == "-";
    // Before anything is made beside the target: the rename must not land on a file of ours.
    const TargetVerdict verdict = toStandardOutput
                                      ? checkStandardOutput(options.contactFile)
                                      : checkOutputPath(options.contactFile, options.output);
    if (!verdict.allowed()) {
        return {exitCannotRun, verdict.reason + "\n"};
    }
    const auto format = formatOf(options);
    if (!format) {
        return {exitCannotRun,
                "无法从" + inQuotes(options.output) +
                    "看出导出的格式：请用 .vcf 或 .csv 结尾，或加上 --format vcard|csv。\n"};
    }
    std::optional<TemporaryFile> temporary;
    if (!toStandardOutput) {
        temporary.emplace(verdict.path);
        if (temporary->fd() < 0) {
            return {exitCannotRun, contacts::systemFailureText(
                                       "无法在" + inQuotes(options.output) + "旁边建立文件。",
                                       temporary->error()) +
                                       "\n"};
        }
    }
    const int fd = toStandardOutput ? STDOUT_FILENO : temporary->fd();
    std::string buffer;
    int writeError = 0;  // the first write that failed; the cards are read to the end all the same
    std::size_t count = 0;
    if (*format == ExportFormat::csv) {
        appendCsvHeader(buffer);
    }
    const auto visit = [&](std::span<const std::string_view> texts,
                           const contacts::StoredCardView& card) {
        if (texts.size() != contacts::contactFieldCount) {
            return;
        }
        if (*format == ExportFormat::csv) {
            appendRecordCsvRow(buffer, texts, card.vcard, card.derived);
        } else {
            appendRecordVCard(buffer, texts, card.vcard, card.derived, options.version);
        }
        ++count;
        if (buffer.size() >= flushAt && writeError == 0) {
            writeError = writeAll(fd, buffer);
        }
    };
    std::size_t fieldCount = 0;
    if (options.holder != nullptr) {
        // The program that holds the file reads it; nothing is written when it cannot.
        if (std::string failure; !options.holder->readRecords(visit, fieldCount, failure)) {
            return {exitCannotRun, failure};
        }
    } else {
        std::vector<contacts::FieldInfo> fields;
        contacts::EngineError error;
        if (!contacts::readRecordFileWithCards(options.contactFile, fields, visit, error)) {
            return {exitCannotRun, failureMessage(error), isInUse(error)};
        }
        fieldCount = fields.size();
    }
    if (fieldCount != contacts::contactFieldCount) {
        return {exitCannotRun,
                "联系人文件" + inQuotes(options.contactFile) + "不是七个字段的联系人文件。\n"};
    }
    if (writeError == 0) {
        writeError = writeAll(fd, buffer);
    }
    const std::string exported =
        "已导出 " + std::to_string(count) + " 位联系人" +
        (toStandardOutput ? std::string() : "到" + inQuotes(options.output));
    if (writeError == 0 && temporary) {
        const TemporaryFile::Committed committed = temporary->commit();
        if (committed.inPlace && committed.error != 0) {
            // Complete and in place, but a power cut may still take it: not reported as done.
            return {
                exitCannotRun,
                contacts::systemFailureText(
                    exported + "，但磁盘没有确认已把它存妥：突然断电后它可能丢失或变回原来的内容。",
                    committed.error) +
                    "\n"};
        }
        writeError = committed.error;
    }
    if (writeError != 0) {
        return {exitCannotRun, cannotWrite(options, writeError)};
    }
    return {exitDone, exported + "。\n"};
}

}  // namespace exchange
