// export: every card in file order, read from one snapshot, written to a temporary file beside
// the target and renamed into place only when complete and synced; never to a target that
// checkOutputPath or checkStandardOutput refuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "contacts/contact_record.h"
#include "contacts/failure_text.h"
#include "contacts/record_file.h"
#include "contacts/record_file_reader.h"
#include "exchange/card_text.h"
#include "exchange/commands.h"
#include "exchange/file_descriptor.h"
#include "exchange/outcome_texts.h"
#include "exchange/output_target.h"

namespace exchange {

namespace {

constexpr std::size_t flushAt = 1 << 16;

// Answers 0 or the cause, taken at the write that failed.
int writeAll(int fd, std::string& buffer) {
    std::size_t written = 0;
    while (written < buffer.size()) {
        const ssize_t n = ::write(fd, buffer.data() + written, buffer.size() - written);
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

// The temporary file beside the target; unlinked unless committed.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::string& target) : target_(target), path_(target + ".XXXXXX") {
        const int fd = ::mkstemp(path_.data());
        error_ = fd < 0 ? errno : 0;
        file_.reset(fd);
    }
    ~TemporaryFile() {
        if (file_.isOpen()) {
            file_.reset();
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return file_.get(); }
    // Why it could not be made; 0 when it was.
    int error() const { return error_; }

    // Synced, given the usual permissions, renamed over the target, the directory synced.
    // Answers 0 or the cause, taken at the call that failed.
    int commit() {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(file_.get(), 0666 & ~mask) != 0 || ::fsync(file_.get()) != 0) {
            return errno;  // the file goes with the destructor
        }
        if (const int closeError = file_.close(); closeError != 0) {
            ::unlink(path_.c_str());
            return closeError;
        }
        if (::rename(path_.c_str(), target_.c_str()) != 0) {
            const int renameError = errno;
            ::unlink(path_.c_str());
            return renameError;
        }
        const FileDescriptor dir(
            ::open(contacts::directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir.isOpen() || ::fsync(dir.get()) != 0) {
            return errno;
        }
        return 0;
    }

  private:
    std::string target_;
    std::string path_;
    FileDescriptor file_;
    int error_ = 0;
};

std::string cannotWrite(const ExportOptions& options, int cause) {
    return contacts::systemFailureText("无法写入" + inQuotes(options.output) + "。", cause) + "\n";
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
    std::vector<contacts::FieldInfo> fields;
    contacts::EngineError error;
    const bool read = contacts::readRecordFile(
        options.contactFile, fields,
        [&](std::span<const std::string_view> texts) {
            if (texts.size() != contacts::contactFieldCount) {
                return;
            }
            if (*format == ExportFormat::csv) {
                appendCsvRow(buffer, texts);
            } else {
                appendVCard(buffer, texts, options.version);
            }
            ++count;
            if (buffer.size() >= flushAt && writeError == 0) {
                writeError = writeAll(fd, buffer);
            }
        },
        error);
    if (!read) {
        return {exitCannotRun, failureMessage(error)};
    }
    if (fields.size() != contacts::contactFieldCount) {
        return {exitCannotRun,
                "联系人文件" + inQuotes(options.contactFile) + "不是七个字段的联系人文件。\n"};
    }
    if (writeError == 0) {
        writeError = writeAll(fd, buffer);
    }
    if (writeError == 0 && temporary) {
        writeError = temporary->commit();
    }
    if (writeError != 0) {
        return {exitCannotRun, cannotWrite(options, writeError)};
    }
    return {exitDone, "已导出 " + std::to_string(count) + " 位联系人" +
                          (toStandardOutput ? std::string() : "到" + inQuotes(options.output)) +
                          "。\n"};
}

}  // namespace exchange
