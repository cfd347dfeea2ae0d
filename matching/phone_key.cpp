#include "matching/phone_key.h"

#include <phonenumbers/phonenumberutil.h>

#include <cctype>

namespace matching {
namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The length of the space that `text` begins with (or, at its end, ends with): ASCII white space,
// the no-break space or the ideographic space; 0 for none.
std::size_t leadingSpace(std::string_view text) {
    if (!text.empty() && (text[0] == ' ' || (text[0] >= '\t' && text[0] <= '\r'))) {
        return 1;
    }
    if (text.starts_with("\xC2\xA0")) {
        return 2;
    }
    return text.starts_with("\xE3\x80\x80") ? 3 : 0;
}

std::size_t trailingSpace(std::string_view text) {
    if (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) {
        return 1;
    }
    if (text.ends_with("\xC2\xA0")) {
        return 2;
    }
    return text.ends_with("\xE3\x80\x80") ? 3 : 0;
}

std::string_view trimmed(std::string_view text) {
    while (const std::size_t length = leadingSpace(text)) {
        text.remove_prefix(length);
    }
    while (const std::size_t length = trailingSpace(text)) {
        text.remove_suffix(length);
    }
    return text;
}

// The plain forms most numbers come in, keyed without the library at a fraction of its cost:
// ASCII digits with spaces, hyphens, dots or brackets between them, and for China a mobile number
// (with or without +86) or a landline with its trunk 0 and area code. The library gives these the
// same keys; anything else answers false and goes to it.
bool plainKey(std::string_view text, std::string_view region, std::string& key) {
    if (region != "CN") {
        return false;
    }
    bool plus = false;
    std::string digits;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (isAsciiDigit(c)) {
            digits += c;
        } else if (c == '+' && at == 0) {
            plus = true;
        } else if (c != ' ' && c != '-' && c != '.' && c != '(' && c != ')') {
            return false;
        }
    }
    const auto isMobile = [](std::string_view d) {
        return d.size() == 11 && d[0] == '1' && d[1] >= '3' && d[1] <= '9';
    };
    if (plus) {
        if (digits.size() == 13 && digits.starts_with("86") && isMobile(digits.substr(2))) {
            key = "+" + digits;
            return true;
        }
        return false;
    }
    if (isMobile(digits)) {
        key = "+86" + digits;
        return true;
    }
    if (digits.size() >= 10 && digits.size() <= 12 && digits[0] == '0' && digits[1] != '0') {
        key = "+86" + digits.substr(1);
        return true;
    }
    return false;
}

std::string upperRegion(std::string_view region) {
    std::string upper(region);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

}  // namespace

std::string phoneKey(std::string_view text, std::string_view region) {
    text = trimmed(text);
    // "转" and "分机" name an extension, which the library does not read: the number before it
    // keys as a number, the extension by its digits.
    for (const std::string_view word : {std::string_view("转"), std::string_view("分机")}) {
        if (const std::size_t at = text.find(word); at != std::string_view::npos && at > 0) {
            std::string number = phoneKey(text.substr(0, at), region);
            std::string extension;
            for (const char c : text.substr(at + word.size())) {
                if (isAsciiDigit(c)) {
                    extension += c;
                }
            }
            if (!number.empty() && !number.starts_with('#')) {
                return extension.empty() ? number : number + ";ext=" + extension;
            }
        }
    }
    const std::string regionCode = upperRegion(region);
    std::string key;
    if (plainKey(text, regionCode, key)) {
        return key;
    }
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    PhoneNumber number;
    if (util.Parse(std::string(text), regionCode, &number) == PhoneNumberUtil::NO_PARSING_ERROR) {
        util.Format(number, PhoneNumberUtil::E164, &key);
        return key;
    }
    for (const char c : text) {
        if (isAsciiDigit(c)) {
            key += c;
        }
    }
    return key.empty() ? key : "#" + key;
}

std::string emailKey(std::string_view text) {
    std::string key(trimmed(text));
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return key;
}

std::string valueKey(std::string_view text) {
    return std::string(trimmed(text));
}

}  // namespace matching
