/*
 * Process and file helpers: ending the program, reporting a fatal error in a message box before
 * exiting with its number, and finding the program's directory.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "toolkit/toolkit.h"

namespace toolkit {

void endProgram(int exitCode) {
    // _Exit need not flush stdio buffers, so they are written out first.
    std::fflush(nullptr);
    // At once: no window runs its handlers. The record engine keeps every change durable.
    std::_Exit(exitCode);
}

void runtimeError(int errorNumber) {
    const std::string report = errorNumber == 5
                                   ? "运行时错误 5：\n\n数据类型不符：字段的值不是文本。"
                                   : "运行时错误 " + intToText(errorNumber);
    messageBox(report, styleIconStop);
    endProgram(errorNumber);
}

std::string programDirectory() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    // Falls back to the current directory when the link cannot be read.
    return error ? std::string(".") : program.parent_path().string();
}

bool fileExists(std::string_view path) {
    std::error_code error;
    // Does not follow a final symbolic link, so a dangling one counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::string intToText(std::int64_t value) {
    return std::to_string(value);
}

}  // namespace toolkit
