// Whether a card read is one our writer made of its fields alone: then the record gives it back
// and nothing needs to be kept beside it.
#include <algorithm>
#include <initializer_list>

#include "formats/card_writers.h"
#include "formats/stored_card.h"
#include "formats/whole_card.h"

namespace exchange {

namespace {

using Parameters = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Whether value is prefix + vcardEscaped(text) + suffix, without building it.
bool isEscapedText(std::string_view value, std::string_view prefix, std::string_view text,
                   std::string_view suffix) {
    if (!value.starts_with(prefix) || !value.ends_with(suffix) ||
        value.size() < prefix.size() + suffix.size()) {
        return false;
    }
    value = value.substr(prefix.size(), value.size() - prefix.size() - suffix.size());
    std::size_t k = 0;
    for (const char c : text) {
        const bool escapes = c == '\\' || c == ',' || c == ';' || c == '\n';
        if (escapes) {
            if (k + 2 > value.size() || value[k] != '\\' || value[k + 1] != (c == '\n' ? 'n' : c)) {
                return false;
            }
            k += 2;
        } else {
            if (k >= value.size() || value[k] != c) {
                return false;
            }
            ++k;
        }
    }
    return k == value.size();
}

// Walks a card's properties against those our writer makes, in its order; our PRODID aside.
// The same forms as appendOwnProperties, compared in place: this runs for every card imported.
class OwnCardMatch {
  public:
    explicit OwnCardMatch(const std::vector<CardProperty>& properties) : properties_(properties) {}

    bool take(std::string_view name, Parameters parameters, std::string_view prefix,
              std::string_view text, std::string_view suffix = {}) {
        skipProductId();
        if (next_ == properties_.size()) {
            return false;
        }
        const CardProperty& property = properties_[next_++];
        return property.group.empty() && property.name == name &&
               std::equal(property.parameters.begin(), property.parameters.end(),
                          parameters.begin(), parameters.end(),
                          [](const auto& a, const auto& b) {
                              return a.first == b.first && a.second == b.second;
                          }) &&
               isEscapedText(property.value, prefix, text, suffix);
    }
    bool atEnd() {
        skipProductId();
        return next_ == properties_.size();
    }

  private:
    const std::vector<CardProperty>& properties_;
    std::size_t next_ = 0;

    void skipProductId() {
        while (next_ < properties_.size() && properties_[next_].name == "PRODID" &&
               properties_[next_].group.empty() && properties_[next_].parameters.empty() &&
               properties_[next_].value == ownProductId) {
            ++next_;
        }
    }
};

// The card's properties are exactly those our writer makes of its fields in that version.
bool hasOwnForm(const ContactCard& card, VCardVersion version) {
    using namespace contacts;
    const bool v4 = version == VCardVersion::v40;
    const auto field = [&](int number) -> std::string_view {
        return card.fields[static_cast<std::size_t>(number - 1)];
    };
    OwnCardMatch match(card.whole.properties);
    if (!match.take("FN", {}, "", field(fieldName)) ||
        !match.take("N", {}, "", field(fieldName), ";;;;")) {
        return false;
    }
    const auto optional = [&](int number, std::string_view name, Parameters parameters,
                              std::string_view prefix = {}, std::string_view suffix = {}) {
        return field(number).empty() || match.take(name, parameters, prefix, field(number), suffix);
    };
    return optional(fieldPosition, "TITLE", {}) && optional(fieldWorkUnit, "ORG", {}) &&
           optional(fieldAddress, "ADR", {{"TYPE", v4 ? "home" : "HOME"}}, ";;", ";;;;") &&
           (v4 ? optional(fieldTelephone, "TEL", {{"VALUE", "text"}, {"TYPE", "cell"}})
               : optional(fieldTelephone, "TEL", {{"TYPE", "CELL"}})) &&
           (v4 ? optional(fieldEmail, "EMAIL", {})
               : optional(fieldEmail, "EMAIL", {{"TYPE", "INTERNET"}})) &&
           optional(fieldQq, "X-QQ", {}) &&
           optional(fieldQq, "IMPP", {{"X-SERVICE-TYPE", "QQ"}}, "qq:") && match.atEnd();
}

}  // namespace

bool isOwnCard(const ContactCard& card) {
    // Only a card our writer made: another's card of the same form (say, ours in 4.0 read from a
    // 3.0 file) would come back in another form, and its round trips would not settle.
    const bool ours =
        card.ours ||
        std::any_of(card.whole.properties.begin(), card.whole.properties.end(),
                    [](const auto& p) { return p.name == "PRODID" && p.value == ownProductId; });
    return ours && (hasOwnForm(card, VCardVersion::v30) || hasOwnForm(card, VCardVersion::v40));
}

}  // namespace exchange
