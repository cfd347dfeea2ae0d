#include "contacts/find_keys.h"

#include <algorithm>

#include "matching/pinyin.h"
#include "matching/text_keys.h"

namespace contacts {

namespace {

constexpr std::size_t nameField = 0;
constexpr std::size_t qqField = 4;
constexpr std::size_t phoneField = 5;
// Position, work unit, address and e-mail: found by any part of two characters or more, or by
// one character anywhere.
constexpr std::size_t otherFields[] = {1, 2, 3, 6};
// The pinyin and its initials are keys by each beginning up to this many letters, and whole:
// a longer typed text asks for the keys that begin with it, which few names share.
constexpr std::size_t pinyinPrefixKeys = 5;

// The bytes of a text as lower-case hex: any text becomes a token of the ascii tokenizer.
void appendHex(std::string& out, std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    const std::size_t at = out.size();
    out.resize(at + 2 * bytes.size());
    char* next = out.data() + at;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *next++ = digits[b >> 4];
        *next++ = digits[b & 15];
    }
}

std::string hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    appendHex(out, bytes);
    return out;
}

std::string_view joinedPieces(const std::vector<std::string_view>& pieces, std::size_t from,
                              std::size_t count) {
    const char* begin = pieces[from].data();
    const char* end = pieces[from + count - 1].data() + pieces[from + count - 1].size();
    return {begin, static_cast<std::size_t>(end - begin)};
}

// The keys of a record, written one after another: a key met twice is given twice, which FTS5
// keeps once for the row, so that no set of them is needed.
class KeyWriter {
  public:
    void hexKey(char mark, std::string_view bytes) {
        start(mark);
        appendHex(text_, bytes);
    }
    void plainKey(char mark, std::string_view text) {
        start(mark);
        text_ += text;
    }
    // The characters and pairs of characters of a text, each as a key with its mark.
    void grams(char mark, const std::vector<std::string_view>& chars, bool singles) {
        for (std::size_t at = 0; at < chars.size(); ++at) {
            if (singles) {
                hexKey(mark, chars[at]);
            }
            if (at + 1 < chars.size()) {
                hexKey(mark, joinedPieces(chars, at, 2));
            }
        }
    }
    void prefixes(char mark, const std::string& text) {
        const std::size_t shortOnes = std::min(text.size(), pinyinPrefixKeys);
        for (std::size_t length = 1; length <= shortOnes; ++length) {
            plainKey(mark, std::string_view(text).substr(0, length));
        }
        if (text.size() > shortOnes) {
            plainKey(mark, text);
        }
    }
    void digitTriples(const std::string& digits) {
        for (std::size_t at = 0; at + 3 <= digits.size(); ++at) {
            plainKey('d', std::string_view(digits).substr(at, 3));
        }
    }
    std::string take() { return std::move(text_); }

  private:
    void start(char mark) {
        if (!text_.empty()) {
            text_ += ' ';
        }
        text_ += mark;
    }
    std::string text_;
};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// "a AND b AND …" of the marked pairs of a typed text of two characters or more, or its one
// character (as a prefix of the pairs when prefix is set).
std::string allGrams(char mark, const std::vector<std::string_view>& chars, bool prefix) {
    if (chars.size() == 1) {
        return mark + hex(chars[0]) + (prefix ? "*" : "");
    }
    std::string query;
    for (std::size_t at = 0; at + 1 < chars.size(); ++at) {
        query += (query.empty() ? "" : " AND ") + (mark + hex(joinedPieces(chars, at, 2)));
    }
    return query;
}

std::string digitQuery(const std::string& digits) {
    std::string query;
    for (std::size_t at = 0;; at += 3) {
        const std::size_t from = std::min(at, digits.size() - 3);
        query += (query.empty() ? "" : " AND ") + ("d" + digits.substr(from, 3));
        if (from + 3 >= digits.size()) {
            return query;
        }
    }
}

void findKeysFunction(sqlite3_context* context, int count, sqlite3_value** values) {
    FindFields fields;
    for (int k = 0; k < count && k < static_cast<int>(fields.size()); ++k) {
        if (sqlite3_value_type(values[k]) == SQLITE_TEXT) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[k]));
            fields[static_cast<std::size_t>(k)] = {
                text, static_cast<std::size_t>(sqlite3_value_bytes(values[k]))};
        }
    }
    std::string keys;
    try {
        keys = findKeysOf(fields);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
        return;
    }
    sqlite3_result_text64(context, keys.data(), keys.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

std::string findKeysOf(const FindFields& fields) {
    KeyWriter keys;
    const std::string name = matching::foldText(fields[nameField]);
    const auto nameChars = matching::characters(name);
    if (!nameChars.empty()) {
        keys.hexKey('e', name);
        keys.hexKey('s', nameChars[0]);
        if (nameChars.size() > 1) {
            keys.hexKey('s', joinedPieces(nameChars, 0, 2));
        }
        keys.grams('n', nameChars, true);
        const matching::NamePinyin pinyin = matching::namePinyin(fields[nameField]);
        keys.prefixes('p', pinyin.whole);
        keys.prefixes('i', pinyin.initials);
    }
    keys.digitTriples(matching::numberDigits(fields[qqField]));
    keys.digitTriples(matching::numberDigits(fields[phoneField]));
    for (const std::size_t field : otherFields) {
        const std::string folded = matching::foldText(fields[field]);
        const auto chars = matching::characters(folded);
        keys.grams('w', chars, false);
        if (!chars.empty()) {
            keys.hexKey('w', chars.back());  // the last one, which starts no pair
        }
    }
    return keys.take();
}

int registerFindKeys(sqlite3* db) {
    return sqlite3_create_function_v2(db, "find_keys", -1,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                      nullptr, findKeysFunction, nullptr, nullptr, nullptr);
}

FindQuery::FindQuery(std::string_view typed) {
    // Spaces around what was typed are not part of it.
    while (!typed.empty() && (typed.front() == ' ' || typed.front() == '\t')) {
        typed.remove_prefix(1);
    }
    while (!typed.empty() && (typed.back() == ' ' || typed.back() == '\t')) {
        typed.remove_suffix(1);
    }
    folded_ = matching::foldText(typed);
    characters_ = matching::characters(folded_);
    pinyin_ = matching::typedPinyin(typed);
    digits_ = matching::typedDigits(typed);
}

std::string FindQuery::candidates(FindRank rank) const {
    if (characters_.empty()) {
        return {};
    }
    switch (rank) {
        case FindRank::wholeName:
            return "e" + hex(folded_);
        case FindRank::nameStart: {
            std::string query =
                "s" +
                hex(joinedPieces(characters_, 0, std::min<std::size_t>(2, characters_.size())));
            return characters_.size() > 2 ? query + " AND " + allGrams('n', characters_, false)
                                          : query;
        }
        case FindRank::namePart:
            return allGrams('n', characters_, false);
        case FindRank::pinyin:
            return pinyinQuery();
        case FindRank::number:
            return digits_.empty() ? std::string() : digitQuery(digits_);
        case FindRank::otherField:
            return allGrams('w', characters_, true);
    }
    return {};
}

std::string FindQuery::pinyinQuery() const {
    if (pinyin_.empty()) {
        return {};
    }
    const std::string key = pinyin_.size() > pinyinPrefixKeys ? pinyin_ + "*" : pinyin_;
    return "p" + key + " OR i" + key;
}

int FindQuery::rankOf(const FindFields& fields) const {
    if (characters_.empty()) {
        return 0;
    }
    const std::string name = matching::foldText(fields[nameField]);
    if (name == folded_) {
        return static_cast<int>(FindRank::wholeName);
    }
    if (name.starts_with(folded_)) {
        return static_cast<int>(FindRank::nameStart);
    }
    if (contains(name, folded_)) {
        return static_cast<int>(FindRank::namePart);
    }
    if (!pinyin_.empty()) {
        const matching::NamePinyin pinyin = matching::namePinyin(fields[nameField]);
        if (pinyin.whole.starts_with(pinyin_) || pinyin.initials.starts_with(pinyin_)) {
            return static_cast<int>(FindRank::pinyin);
        }
    }
    if (!digits_.empty() && (contains(matching::numberDigits(fields[qqField]), digits_) ||
                             contains(matching::numberDigits(fields[phoneField]), digits_))) {
        return static_cast<int>(FindRank::number);
    }
    for (const std::size_t field : otherFields) {
        if (contains(matching::foldText(fields[field]), folded_)) {
            return static_cast<int>(FindRank::otherField);
        }
    }
    return 0;
}

}  // namespace contacts
