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
#include "exchange/output_target.h"

namespace exchange {

namespace {

constexpr std::size_t flushAt = 1 << 16;

bool writeAll(int fd, std::string& buffer) {
    std::size_t written = 0;
    while (written < buffer.size()) {
        const ssize_t n = ::write(fd, buffer.data() + written, buffer.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    buffer.clear();
    return true;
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
    explicit TemporaryFile(const std::string& target) : target_(target) {
        path_ = target + ".XXXXXX";
        fd_ = ::mkstemp(path_.data());
    }
    ~TemporaryFile() {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }

    // Synced, given the usual permissions, renamed over the target, the directory synced.
    bool commit() {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd_, 0666 & ~mask) != 0 || ::fsync(fd_) != 0 || ::close(fd_) != 0) {
            return false;
        }
        fd_ = -1;
        if (::rename(path_.c_str(), target_.c_str()) != 0) {
            ::unlink(path_.c_str());
            return false;
        }
        const int dir = ::open(contacts::directoryOf(target_).c_str(), O_RDONLY | O_DIRECTORY);
        const bool synced = dir >= 0 && ::fsync(dir) == 0;
        if (dir >= 0) {
            ::close(dir);
        }
        return synced;
    }

  private:
    std::string target_;
    std::string path_;
    int fd_ = -1;
};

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
            return {exitCannotRun,
                    contacts::systemFailureText(
                        "无法在" + inQuotes(options.output) + "旁边建立文件。", errno) +
                        "\n"};
        }
    }
    const int fd = toStandardOutput ? STDOUT_FILENO : temporary->fd();
    std::string buffer;
    bool written = true;
    std::size_t count = 0;
    if (*format == ExportFormat::csv) {
        appendCsvHeader(buffer);
    }
    std::vector<contacts::FieldInfo> fields;
    std::string error;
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
            if (buffer.size() >= flushAt && written) {
                written = writeAll(fd, buffer);
            }
        },
        error);
    if (!read) {
        return {exitCannotRun, withInUseHint(error) + "\n"};
    }
    if (fields.size() != contacts::contactFieldCount) {
        return {exitCannotRun,
                "联系人文件" + inQuotes(options.contactFile) + "不是七个字段的联系人文件。\n"};
    }
    if (!written || !writeAll(fd, buffer) || (temporary && !temporary->commit())) {
        return {exitCannotRun,
                contacts::systemFailureText("无法写入" + inQuotes(options.output) + "。", errno) +
                    "\n"};
    }
    return {exitDone, "已导出 " + std::to_string(count) + " 位联系人" +
                          (toStandardOutput ? std::string() : "到" + inQuotes(options.output)) +
                          "。\n"};
}

bool isInUse(const std::string& engineText) {
    return engineText == "联系人文件正被另一个程序使用。";
}

std::string withInUseHint(const std::string& engineText) {
    return isInUse(engineText) ? engineText + "请先关闭翎卡簿。" : engineText;
}

}  // namespace exchange
