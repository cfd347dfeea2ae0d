/*
 * Turns the properties between BEGIN:VCARD and END:VCARD into one ContactCard and hands it to the
 * caller's sink before reading the next. readVCards keeps at most one CardBuilder open and feeds
 * it from a PropertyReader; the builder only stores what it gets, and picks and decodes the values
 * in build(). A value that cannot be decoded does not stop the card: it is described in the card's
 * problem, and the other fields are still filled.
 */
#include "exchange/vcard_reader.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <optional>
#include <string_view>
#include <system_error>

#include "exchange/card_text.h"
#include "exchange/vcard_property.h"

namespace exchange {

namespace {

using contacts::ContactField;

// The leading decimal number of text, after blanks and a sign, as strtol reads it; nothing
// when there is none or it does not fit.
std::optional<int> leadingNumber(std::string_view text) {
    std::size_t k = 0;
    while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k])) != 0) {
        ++k;
    }
    // from_chars takes a minus sign but not a plus.
    if (k + 1 < text.size() && text[k] == '+' && text[k + 1] != '-' && text[k + 1] != '+') {
        // A second sign leaves the plus in place, so +-5 counts as no number rather than as -5.
        ++k;
    }
    int value = 0;
    const std::from_chars_result read =
        std::from_chars(text.data() + k, text.data() + text.size(), value);
    return read.ec == std::errc() ? std::optional(value) : std::nullopt;
}

// PREF=n ranks n (4.0), a PREF that is no number ranks 1; TYPE=pref or 2.1's bare PREF ranks 1;
// else no preference.
int preference(const VCardProperty& property) {
    const std::string pref = property.parameter("PREF");
    if (!pref.empty()) {
        return leadingNumber(pref).value_or(1);
    }
    return property.hasType("pref") ? 1 : INT_MAX;
}

// Holds one card's properties until its end, because the choice among them needs them all. build()
// moves card_ out, so it is called once, after the last add(). A field's slot in card_.fields is
// its ContactField number less one.
class CardBuilder {
  public:
    CardBuilder(std::string place) { card_.place = std::move(place); }

    void add(VCardProperty property) {
        // Only noted here and used in build(), so VERSION may stand anywhere in the card.
        if (property.name == "VERSION") {
            version4_ = property.value.rfind("4", 0) == 0;
        }
        properties_.push_back(std::move(property));
    }

    ContactCard build() {
        card_.fields[ContactField::fieldName - 1] = name();
        if (const VCardProperty* title = first("TITLE")) {
            set(ContactField::fieldPosition, *title,
                [](const std::string& v) { return unescaped(v); });
        }
        // Only the first component is kept: Works;Sales gives Works. components returns at least
        // one part, so [0] exists.
        if (const VCardProperty* org = first("ORG")) {
            set(ContactField::fieldWorkUnit, *org,
                [](const std::string& v) { return components(v, ';')[0]; });
        }
        setAddress();
        setQq();
        setTelephone();
        if (const VCardProperty* email = preferred("EMAIL")) {
            set(ContactField::fieldEmail, *email,
                [](const std::string& v) { return unescaped(v); });
        }
        return std::move(card_);
    }

  private:
    ContactCard card_;
    std::vector<VCardProperty> properties_;
    bool version4_ = false;

    const VCardProperty* first(const std::string& name) const {
        for (const VCardProperty& property : properties_) {
            if (property.name == name) {
                return &property;
            }
        }
        return nullptr;
    }

    const VCardProperty* preferred(const std::string& name) const {
        const VCardProperty* best = first(name);
        // Only a strictly lower rank replaces best, so among equals the earliest stays. Once a
        // name matches, best is not null, as first found it too.
        for (const VCardProperty& property : properties_) {
            if (property.name == name && preference(property) < preference(*best)) {
                best = &property;
            }
        }
        return best;
    }

    // The value in UTF-8: its own CHARSET, else UTF-8 when it is, else GB18030.
    std::optional<std::string> decoded(int field, const VCardProperty& property) {
        const std::string bytes = transferDecoded(property);
        const std::string charset = property.parameter("CHARSET");
        std::optional<std::string> text;
        if (!charset.empty()) {
            text = decodeCharset(bytes, charset);
        } else {
            text =
                isUtf8(bytes) ? std::optional<std::string>(bytes) : decodeCharset(bytes, "GB18030");
        }
        // The first value that fails names the problem, so the order of the calls in build()
        // decides which field is reported.
        if (!text && card_.problem.empty()) {
            card_.problem = inQuotes(contacts::contactFieldNames[field - 1]) +
                            "里有无法识别的文字（不是有效的 " +
                            (charset.empty() ? std::string("UTF-8 或 GB18030") : charset) + "）。";
        }
        return text;
    }

    // The charset is decoded before take runs: in GB18030 the second byte of a character can equal
    // a backslash, which take would read as an escape. oneLine comes last, since unescaping can
    // bring in line breaks. A value that cannot be decoded leaves the field as it was.
    template <typename Take>
    void set(int field, const VCardProperty& property, Take take) {
        if (const auto text = decoded(field, property)) {
            card_.fields[field - 1] = oneLine(take(*text));
        }
    }

    // FN gives the name; N steps in when FN is missing, empty or cannot be decoded. In N the
    // family name comes first and the given name second.
    std::string name() {
        const VCardProperty* fn = first("FN");
        if (fn != nullptr) {
            if (const auto text = decoded(ContactField::fieldName, *fn); text && !text->empty()) {
                return oneLine(unescaped(*text));
            }
        }
        const VCardProperty* n = first("N");
        if (n == nullptr) {
            return {};
        }
        const auto text = decoded(ContactField::fieldName, *n);
        if (!text) {
            return {};
        }
        const auto parts = components(*text, ';');
        return oneLine(joinName(parts.size() > 1 ? parts[1] : std::string(), parts[0]));
    }

    // An ADR goes before a LABEL property, and the ADR's own LABEL parameter before its
    // components.
    void setAddress() {
        const VCardProperty* adr = preferred("ADR");
        if (adr == nullptr) {
            if (const VCardProperty* label = first("LABEL")) {
                set(ContactField::fieldAddress, *label,
                    [](const std::string& v) { return unescaped(v); });
            }
            return;
        }
        const std::string label = adr->parameter("LABEL");
        if (!label.empty()) {
            card_.fields[ContactField::fieldAddress - 1] = oneLine(label);
            return;
        }
        set(ContactField::fieldAddress, *adr, [](const std::string& value) {
            // post office box, extended, street, locality, region, postal code, country
            auto parts = components(value, ';');
            // Missing parts become empty and surplus ones are dropped, so the indexes 0 to 6 below
            // exist.
            parts.resize(7);
            bool chinese = false;
            for (const std::string& part : parts) {
                chinese = chinese || hasHan(part);
            }
            // A Chinese address runs from the largest unit to the smallest, without separators.
            const std::array<int, 7> chineseOrder = {6, 4, 3, 2, 1, 0, 5};
            const std::array<int, 7> westernOrder = {0, 1, 2, 3, 4, 5, 6};
            std::string address;
            for (const int k : chinese ? chineseOrder : westernOrder) {
                // The postal code is left out of a Chinese address: ;;中山路1号;南京;江苏;210000;中国 gives
                // 中国江苏南京中山路1号, while ;;1 Main St;Springfield;;12345; gives 1 Main St, Springfield,
                // 12345.
                if (parts[k].empty() || (chinese && k == 5)) {
                    continue;
                }
                address += (address.empty() || chinese ? "" : ", ") + parts[k];
            }
            return address;
        });
    }

    void setQq() {
        if (const VCardProperty* qq = first("X-QQ")) {
            set(ContactField::fieldQq, *qq, [](const std::string& v) { return unescaped(v); });
            // One QQ number is kept, so IMPP is looked at only without an X-QQ.
            return;
        }
        for (const VCardProperty& impp : properties_) {
            if (impp.name == "IMPP" && lowerAscii(impp.value.substr(0, 3)) == "qq:") {
                set(ContactField::fieldQq, impp,
                    [](const std::string& v) { return unescaped(v.substr(3)); });
                return;
            }
        }
        // A pass of its own, so that a qq: value later in the card beats a service type earlier.
        for (const VCardProperty& impp : properties_) {
            if (impp.name == "IMPP" && lowerAscii(impp.parameter("X-SERVICE-TYPE")) == "qq") {
                set(ContactField::fieldQq, impp, [](const std::string& v) {
                    const std::size_t colon = v.find(':');
                    return unescaped(colon == std::string::npos ? v : v.substr(colon + 1));
                });
                return;
            }
        }
    }

    // Picks the TEL with the best stated preference, else the first marked cell, else the first of
    // all. With one TYPE=home and one TYPE=cell the cell number is taken, but PREF=2 on the home
    // number turns it round.
    void setTelephone() {
        const VCardProperty* tel = nullptr;
        for (const VCardProperty& property : properties_) {
            if (property.name == "TEL" && preference(property) != INT_MAX &&
                (tel == nullptr || preference(property) < preference(*tel))) {
                tel = &property;
            }
        }
        for (const VCardProperty& property : properties_) {
            if (tel == nullptr && property.name == "TEL" && property.hasType("cell")) {
                tel = &property;
            }
        }
        tel = tel != nullptr ? tel : first("TEL");
        if (tel == nullptr) {
            return;
        }
        // 4.0 writes a tel: URI unless told the value is text; 3.0 only when told it is a URI.
        const std::string valueType = lowerAscii(tel->parameter("VALUE"));
        const bool uri = valueType == "uri" || (version4_ && valueType != "text");
        set(ContactField::fieldTelephone, *tel, [uri](const std::string& v) {
            // tel:123 gives 123 when read as a URI, but stays whole as text.
            const std::string text = unescaped(v);
            return uri && lowerAscii(text.substr(0, 4)) == "tel:" ? text.substr(4) : text;
        });
    }
};

}  // namespace

// Cards reach take in file order, each with the place of its BEGIN line. Properties outside a
// card, and an END without a BEGIN, are passed over. The loop ends alike when the text ends and
// when reading fails, so the caller tells them apart by text.failed(); a card open at that moment
// is given as unended.
ReadResult readVCards(InputText& text, const std::string& fileName, const CardSink& take) {
    ReadResult read;
    std::optional<CardBuilder> open;
    const auto unended = [&] {
        ContactCard card = open->build();
        card.problem = "名片没有以 END:VCARD 结束。";
        take(std::move(card));
    };
    PropertyReader reader(text);
    VCardProperty property;
    while (reader.next(property)) {
        if (property.cut) {
            // Left out, the rest of its card kept.
            read.notes.push_back(placeInFile(fileName, property.line) + "的" +
                                 inShortQuotes(property.name) + "超过 " + lineLimitText() +
                                 "，已略过，名片的其余内容照常导入。");
            continue;
        }
        const bool isBegin = property.name == "BEGIN" && lowerAscii(property.value) == "vcard";
        const bool isEnd = property.name == "END" && lowerAscii(property.value) == "vcard";
        if (isBegin) {
            if (open) {
                unended();
            }
            open.emplace(placeInFile(fileName, property.line));
        } else if (isEnd && open) {
            take(open->build());
            open.reset();
        } else if (open) {
            open->add(std::move(property));
        }
    }
    if (open) {
        unended();
    }
    return read;
}

}  // namespace exchange
