#include "matching/pinyin.h"

#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace matching {

namespace {

// Double family names, read whole as family names (单于 chanyu, 万俟 moqi, 尉迟 yuchi).
constexpr std::u32string_view doubleSurnames[] = {
    U"欧阳", U"司马", U"上官", U"诸葛", U"东方", U"皇甫", U"尉迟", U"公孙", U"慕容", U"长孙",
    U"宇文", U"司徒", U"夏侯", U"轩辕", U"令狐", U"端木", U"西门", U"南宫", U"万俟", U"闻人",
    U"独孤", U"澹台", U"单于", U"太史", U"申屠", U"公羊", U"呼延", U"赫连", U"拓跋", U"钟离",
    U"宗政", U"濮阳", U"公冶", U"太叔", U"仲孙", U"子车", U"亓官", U"司寇", U"巫马", U"公西",
    U"百里", U"东郭", U"南门", U"羊舌", U"微生", U"梁丘", U"左丘", U"第五"};

bool isHan(UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    return uscript_getScript(c, &status) == USCRIPT_HAN && U_SUCCESS(status);
}

// ICU's readings, each asked once: transliterators are slow to make and to run, while a name
// has few characters and names repeat them.
class Readings {
  public:
    Readings() {
        UErrorCode status = U_ZERO_ERROR;
        names_.reset(icu::Transliterator::createInstance("Han-Latin/Names; Latin-ASCII; Lower",
                                                         UTRANS_FORWARD, status));
        status = U_ZERO_ERROR;
        common_.reset(icu::Transliterator::createInstance("Han-Latin; Latin-ASCII; Lower",
                                                          UTRANS_FORWARD, status));
    }

    // The syllables of text (one or two Han characters), as family name or as common word.
    std::string read(const std::u32string& text, bool asFamilyName) {
        std::lock_guard lock(mutex_);
        auto& cache = asFamilyName ? familyCache_ : commonCache_;
        if (const auto found = cache.find(text); found != cache.end()) {
            return found->second;
        }
        icu::Transliterator* transliterator = asFamilyName ? names_.get() : common_.get();
        std::string reading;
        if (transliterator != nullptr) {
            icu::UnicodeString unicode = icu::UnicodeString::fromUTF32(
                reinterpret_cast<const UChar32*>(text.data()), static_cast<int32_t>(text.size()));
            transliterator->transliterate(unicode);
            std::string utf8;
            unicode.toUTF8String(utf8);
            for (const char c : utf8) {
                if ((c >= 'a' && c <= 'z') || c == ' ') {
                    reading += c;
                }
            }
        }
        cache.emplace(text, reading);
        return reading;
    }

  private:
    std::mutex mutex_;
    std::unique_ptr<icu::Transliterator> names_;
    std::unique_ptr<icu::Transliterator> common_;
    std::unordered_map<std::u32string, std::string> familyCache_;
    std::unordered_map<std::u32string, std::string> commonCache_;
};

// Never destroyed: prepareReadings may still be making them on its own thread when the
// program ends.
Readings& readings() {
    static Readings* const instance = new Readings;
    return *instance;
}

// What typedPinyin folds a typed text with, made once.
struct TypedReading {
    std::mutex mutex;
    std::unique_ptr<icu::Transliterator> plain;
    TypedReading() {
        UErrorCode status = U_ZERO_ERROR;
        plain.reset(
            icu::Transliterator::createInstance("Latin-ASCII; Lower", UTRANS_FORWARD, status));
    }
};

TypedReading& typedReading() {
    static TypedReading* const instance = new TypedReading;
    return *instance;
}

std::u32string codePoints(std::string_view text) {
    std::u32string points;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t at = 0; at < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c >= 0) {
            points.push_back(static_cast<char32_t>(c));
        }
    }
    return points;
}

// Adds a reading's syllables: letters to whole, the first letter of each to initials.
void addSyllables(const std::string& reading, NamePinyin& pinyin) {
    bool atStart = true;
    for (const char c : reading) {
        if (c == ' ') {
            atStart = true;
            continue;
        }
        pinyin.whole += c;
        if (atStart) {
            pinyin.initials += c;
            atStart = false;
        }
    }
}

}  // namespace

NamePinyin namePinyin(std::string_view name) {
    const std::u32string points = codePoints(name);
    NamePinyin pinyin;
    bool anyHan = false;
    for (std::size_t at = 0; at < points.size(); ++at) {
        const auto c = static_cast<UChar32>(points[at]);
        if (!isHan(c)) {
            continue;  // found by the name itself
        }
        anyHan = true;
        // The family name: the first character, or the first two when they are a double one.
        const bool asFamilyName = at == 0;
        std::size_t length = 1;
        if (asFamilyName && points.size() >= 2) {
            const std::u32string_view pair(points.data(), 2);
            for (const auto surname : doubleSurnames) {
                length = pair == surname ? 2 : length;
            }
        }
        addSyllables(readings().read(points.substr(at, length), asFamilyName), pinyin);
        at += length - 1;
    }
    return anyHan ? pinyin : NamePinyin{};
}

std::string typedPinyin(std::string_view typed) {
    TypedReading& reading = typedReading();
    std::string ascii;
    {
        std::lock_guard lock(reading.mutex);
        icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
            icu::StringPiece(typed.data(), static_cast<int32_t>(typed.size())));
        for (int32_t at = 0; at < unicode.length();) {
            const UChar32 c = unicode.char32At(at);
            if (u_getIntPropertyValue(c, UCHAR_SCRIPT) != USCRIPT_LATIN && c != ' ' && c != '\'' &&
                c != 0x3000 && u_charType(c) != U_NON_SPACING_MARK) {
                return {};
            }
            at += U16_LENGTH(c);
        }
        if (reading.plain != nullptr) {
            reading.plain->transliterate(unicode);
        }
        unicode.toUTF8String(ascii);
    }
    std::string key;
    for (const char c : ascii) {
        if (c >= 'a' && c <= 'z') {
            key += c;
        } else if (c != ' ' && c != '\'') {
            return {};
        }
    }
    return key;
}

void prepareReadings() {
    readings().read(U"曾", true);
    readings().read(U"曾", false);
    typedReading();
}

}  // namespace matching
