// Shared pieces of the record engine suites: a scratch directory, contact files and child
// processes.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "contacts/contact_record.h"
#include "contacts/field_info.h"
#include "contacts/record_engine.h"

namespace engine_test {

// A fresh directory under /tmp, removed with everything in it at the end.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::set<std::string> names() const;

  private:
    std::string path_;
};

std::vector<std::string> sampleRecord(int k);

// A copy of the file the engine of version 1 made (张三, 李四 deleted, 张三 again, 王五, 赵六,
// 孙七), as ming.edb in dir.
std::string versionOneCopy(const ScratchDirectory& dir);
// The same records in a file of version 2, as ming.edb in dir.
std::string versionTwoCopy(const ScratchDirectory& dir);
// The same records in a file of version 3, without cards, as ming.edb in dir.
std::string versionThreeCopy(const ScratchDirectory& dir);
// Field 1 of every record in file order, each record reached by paging with its number
// checked on the way and read without failure.
std::vector<std::string> namesInOrder(contacts::RecordEngine& engine);
std::string readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::string& bytes);
// Runs SQL on a file directly, as another tool would.
void runSql(const std::string& path, const std::string& sql);
// The one integer a query answers, read directly; -1 when it answers none.
std::int64_t queryInt(const std::string& path, const std::string& sql);

// Runs body in a forked child and answers its exit code (or 128 + signal). The child may send
// one text back through report.
struct ChildResult {
    int exitCode = -1;
    std::string report;
};
ChildResult runInChild(const std::function<int(int reportFd)>& body);
void sendReport(int reportFd, const std::string& text);

// In the child: as root, become the user nobody so that file permissions apply.
void dropPrivilegesIfRoot();
bool runningAsRoot();

}  // namespace engine_test
