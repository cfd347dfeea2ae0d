// Cutting fields to their length, and what a card keeps besides its seven fields.
#include "formats/whole_card.h"

#include <algorithm>
#include <map>
#include <optional>

#include "formats/card_text.h"
#include "formats/stored_card.h"
#include "formats/vcard_property.h"

namespace exchange {

namespace {

// The first count characters of UTF-8 text (all of it when shorter).
std::string firstCharacters(const std::string& text, std::size_t count) {
    // Counts the bytes that begin a character and stops at the one after the last wanted, so no
    // character is split. For count 2 and "a中b", k stops at 4, the start of "b", and "a中" is
    // returned.
    std::size_t k = 0;
    for (std::size_t seen = 0; k < text.size(); ++k) {
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80 && seen++ == count) {
            break;
        }
    }
    return text.substr(0, k);
}

// Properties that say something about the card rather than the person (X-ABLABEL names the
// property of its group, and goes with it).
bool isBookkeeping(const std::string& name) {
    static const char* const names[] = {
        "FN",           "N",      "VERSION", "PRODID",  "UID",      "REV",
        "KIND",         "CLASS",  "NAME",    "PROFILE", "SOURCE",   "SORT-STRING",
        "CLIENTPIDMAP", "MAILER", "BEGIN",   "END",     "X-ABLABEL"};
    // The match is exact, so names are expected in upper case.
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

std::string kindOf(const std::string& name) {
    static const std::map<std::string, std::string> kinds = {
        {"EMAIL", "另一个邮箱"}, {"ADR", "另一个地址"}, {"LABEL", "另一个地址"},
        {"NOTE", "备注"},        {"BDAY", "生日"},      {"ANNIVERSARY", "纪念日"},
        {"PHOTO", "照片"},       {"LOGO", "标志"},      {"SOUND", "声音"},
        {"URL", "网址"},         {"NICKNAME", "昵称"},  {"ORG", "另一个单位"},
        {"TITLE", "另一个职务"}, {"ROLE", "角色"},      {"IMPP", "即时通讯账号"},
        {"X-QQ", "另一个QQ号"},  {"GEO", "地理位置"},   {"TZ", "时区"},
        {"CATEGORIES", "分类"},  {"AGENT", "代理人"},   {"RELATED", "相关的人"},
        {"MEMBER", "成员"},      {"GENDER", "性别"},    {"LANG", "语言"},
        {"KEY", "密钥"},         {"FBURL", "日程"},     {"CALURI", "日程"},
        {"CALADRURI", "日程"},
    };
    // A property missing from the table still gets a kind, so it is reported rather than dropped.
    const auto kind = kinds.find(name);
    return kind == kinds.end() ? "其他信息" : kind->second;
}

}  // namespace

// Answers nothing for a property that holds no QQ number, which lets keptAside use it both to test
// a property and to compare numbers.
std::optional<std::string> qqNumberOf(const CardProperty& property) {
    if (property.name == "X-QQ") {
        return unescaped(property.value);
    }
    if (property.name != "IMPP") {
        return std::nullopt;
    }
    // Either sign is enough for an IMPP: the value's scheme or the service parameter, both in any
    // letter case.
    const bool qqScheme = lowerAscii(property.value.substr(0, 3)) == "qq:";
    bool qqService = false;
    for (const auto& [name, value] : property.parameters) {
        qqService = qqService || (name == "X-SERVICE-TYPE" && lowerAscii(value) == "qq");
    }
    if (!qqScheme && !qqService) {
        return std::nullopt;
    }
    // Both "qq:10001" and a bare "10001" marked by its service type give 10001, so they compare
    // equal to an X-QQ of that number.
    const std::size_t colon = property.value.find(':');
    return unescaped(colon == std::string::npos ? property.value
                                                : property.value.substr(colon + 1));
}

std::vector<int> shortenFields(ContactCard& card) {
    std::vector<int> cut;
    for (std::size_t k = 0; k < card.fields.size(); ++k) {
        std::string& field = card.fields[k];
        const std::string shortened = firstCharacters(field, contacts::contactFieldMaxLength);
        // The shortened text is a prefix of the field, so equal sizes mean nothing was cut. In
        // that case the source's whole value is left as it was.
        if (shortened.size() != field.size()) {
            // The full text has to be saved before the next line overwrites it.
            card.whole.sources[k].whole = field;
            field = shortened;
            cut.push_back(static_cast<int>(k + 1));
        }
    }
    return cut;
}

std::vector<std::string> keptAside(const WholeCard& whole) {
    using contacts::ContactField;
    const std::vector<CardProperty>& properties = whole.properties;
    // One flag per property, by its index in the card. A source that is negative or past the end
    // marks nothing.
    std::vector<bool> shown(properties.size(), false);
    for (const FieldSource& source : whole.sources) {
        if (source.property >= 0 && static_cast<std::size_t>(source.property) < shown.size()) {
            shown[static_cast<std::size_t>(source.property)] = true;
        }
    }
    // The QQ number written both ways is one number shown.
    const int qqSource = whole.sources[ContactField::fieldQq - 1].property;
    if (qqSource >= 0 && static_cast<std::size_t>(qqSource) < properties.size()) {
        const auto number = qqNumberOf(properties[static_cast<std::size_t>(qqSource)]);
        for (std::size_t k = 0; k < properties.size(); ++k) {
            // Two absent numbers would compare equal, so without the test of number a source that
            // is no QQ property would mark every other non-QQ property as shown. A different QQ
            // number stays unmarked and is reported.
            shown[k] = shown[k] || (number && qqNumberOf(properties[k]) == number);
        }
    }
    // An address and its label are one address: a LABEL beside an ADR is not counted, nor the
    // first ADR when the field took the address from a LABEL.
    const int addressSource = whole.sources[ContactField::fieldAddress - 1].property;
    const bool fromLabel = addressSource >= 0 &&
                           static_cast<std::size_t>(addressSource) < properties.size() &&
                           properties[static_cast<std::size_t>(addressSource)].name == "LABEL";
    const bool hasAdr = std::any_of(properties.begin(), properties.end(),
                                    [](const CardProperty& p) { return p.name == "ADR"; });
    // True until the loop has passed an ADR, so only the first can be the companion of the LABEL
    // the address came from.
    bool firstAdr = true;
    int telephones = 0;
    std::vector<std::string> kinds;
    for (std::size_t k = 0; k < properties.size(); ++k) {
        const std::string& name = properties[k].name;
        const bool companion = name == "ADR" && fromLabel && firstAdr;
        // Updated after companion is worked out and before the skip below, so that an ADR that is
        // skipped counts as the first one too.
        firstAdr = firstAdr && name != "ADR";
        // Any ADR in the card, before or after, silences its LABELs; without one, a LABEL that is
        // not the field's source is reported as another address.
        if (shown[k] || companion || isBookkeeping(name) || (name == "LABEL" && hasAdr)) {
            continue;
        }
        if (name == "TEL") {
            // Only numbers not already shown are counted: of three TEL with the first in the
            // field, the second gives 第二个电话 and the third 另一个电话.
            kinds.push_back(telephones++ == 0 ? "第二个电话" : "另一个电话");
        } else if (qqNumberOf(properties[k])) {
            // Reached by X-QQ and by an IMPP for QQ; an IMPP of another service falls through to
            // kindOf.
            kinds.push_back("另一个QQ号");
        } else {
            kinds.push_back(kindOf(name));
        }
    }
    return kinds;
}

}  // namespace exchange
