// What finds a person by what one remembers: the keys that the find index holds for a record,
// the index's queries for a typed text, and the rank of a record's match, best first.
#pragma once

#include <sqlite3.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace contacts {

// The seven fields of a contact as the find index reads them: a value that is not text is
// empty.
using FindFields = std::array<std::string_view, 7>;

// The ranks of a match, best first; a record counts once, at its best rank.
enum class FindRank {
    wholeName = 1,
    nameStart,
    namePart,
    pinyin,
    number,
    otherField,
};
inline constexpr int findRankCount = 6;

// The index's keys of one record, separated by spaces: tokens of ASCII letters and digits
// alone, so that SQLite's ascii tokenizer splits them and no other reading is needed.
std::string findKeysOf(const FindFields& fields);

// Makes find_keys(f1, …, f7) known to the connection; the triggers that keep the index call it,
// so that no program without it can change the records and leave the index behind.
int registerFindKeys(sqlite3* db);

class FindQuery {
  public:
    explicit FindQuery(std::string_view typed);
    bool empty() const { return folded_.empty(); }
    // The index's query whose rows hold every record of this rank (and perhaps others); empty
    // when no record can match at that rank.
    std::string candidates(FindRank rank) const;
    // The best rank at which the record matches; 0 when it does not.
    int rankOf(const FindFields& fields) const;

  private:
    std::string pinyinQuery() const;

    std::string folded_;
    std::vector<std::string_view> characters_;
    std::string pinyin_;
    std::string digits_;
};

}  // namespace contacts
