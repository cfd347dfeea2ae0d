// The cards an import leaves out or changes, by list: the first few of each kept for the
// summary, and, with --list, every one written to a file as it comes, so that memory stays flat
// however many there are.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace exchange {

// replaced: imported with bytes that were no text in their charset as U+FFFD. skipped: a record
// has the card's name (--skip-same-names); sameUid, repeat, completed and namesake: what the
// comparison with the records of its UID and name made of it.
enum class Listed {
    skipped,
    empty,
    shortened,
    refused,
    replaced,
    sameUid,
    repeat,
    completed,
    namesake
};

class ImportListing {
  public:
    // The cards of each list the summary shows by name; the rest are counted.
    static constexpr std::size_t shownPerList = 20;

    ImportListing() = default;
    ~ImportListing();
    ImportListing(const ImportListing&) = delete;
    ImportListing& operator=(const ImportListing&) = delete;

    // Writes every listed card to path (a temporary file beside it, renamed into place by
    // finishFile), checked as an export's target is. False with the reason in error.
    bool openFile(const std::string& path, const std::string& contactFile,
                  std::span<const std::string> inputs, std::string& error);

    // One card: where it was found, its name (may be empty) and what became of it.
    void add(Listed list, const std::string& place, const std::string& name,
             const std::string& reason);

    std::int64_t count(Listed list) const { return lists_[index(list)].count; }
    // The list's first cards, one indented line each, then "还有 N 位…" for the rest.
    std::string shownLines(Listed list) const;

    // Puts the list file in place; empty, or what went wrong, ending with a line break. Without
    // a list file, empty.
    std::string finishFile();
    // The file as the person named it; empty without one.
    const std::string& fileName() const { return fileName_; }

  private:
    struct List {
        std::int64_t count = 0;
        std::vector<std::string> shown;
    };
    static std::size_t index(Listed list) { return static_cast<std::size_t>(list); }
    void flush();

    std::array<List, 9> lists_;
    std::string fileName_;
    std::string target_;    // the checked path the file is renamed to
    std::string tempPath_;  // written as the cards come
    int fd_ = -1;
    int writeError_ = 0;  // the first write that failed
    std::string buffer_;
};

}  // namespace exchange
