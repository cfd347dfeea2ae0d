#include "formats/vcard_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <optional>
#include <string_view>
#include <system_error>

#include "formats/card_text.h"
#include "formats/card_writers.h"
#include "formats/vcard_property.h"
#include "formats/whole_card.h"

namespace exchange {

using namespace std::string_view_literals;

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
        ++k;
    }
    int value = 0;
    const std::from_chars_result read =
        std::from_chars(text.data() + k, text.data() + text.size(), value);
    return read.ec == std::errc() ? std::optional(value) : std::nullopt;
}

// PREF=n ranks n (4.0), a PREF that is no number ranks 1; TYPE=pref or 2.1's bare PREF ranks 1;
// else no preference.
int preference(const CardProperty& property) {
    const std::string pref = parameterOf(property.parameters, "PREF");
    if (!pref.empty()) {
        return leadingNumber(pref).value_or(1);
    }
    return hasType(property.parameters, "pref") ? 1 : INT_MAX;
}

// Complete: it names a street and where the street is.
bool isComplete(const std::string& value) {
    auto parts = components(value, ';');
    parts.resize(7);
    return !trimmedSpace(parts[2]).empty() &&
           (!trimmedSpace(parts[3]).empty() || !trimmedSpace(parts[4]).empty());
}

std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

class CardBuilder {
  public:
    CardBuilder(std::string place, const ValueCharsets& charsets) : charsets_(&charsets) {
        card_.place = std::move(place);
        card_.whole.properties.reserve(16);
    }

    void add(VCardProperty&& property) {
        if (property.name == "VERSION"sv) {
            version21_ = property.value.rfind("2", 0) == 0;
            version4_ = property.value.rfind("4", 0) == 0;
            versionRead_ = true;
            return;
        }
        // After VERSION, as cards have it, each property is brought to 3.0 as it comes; an
        // AGENT waits for the card that may follow it, and what comes after it with it.
        if (versionRead_ && raw_.empty() && property.name != "AGENT"sv) {
            convertOne(std::move(property), *charsets_);
        } else {
            raw_.push_back(std::move(property));
        }
    }

    // A card nested in this one is of its version unless it says otherwise.
    void takeVersionOf(const CardBuilder& outer) {
        version21_ = outer.version21_;
        version4_ = outer.version4_;
    }

    // The last property read, when it is an AGENT whose card follows on the next lines.
    VCardProperty* openAgent() {
        return !raw_.empty() && raw_.back().name == "AGENT"sv && trimmed(raw_.back().value).empty()
                   ? &raw_.back()
                   : nullptr;
    }

    ContactCard build() {
        convert(*charsets_);
        const auto& properties = card_.whole.properties;
        for (const CardProperty& property : properties) {
            card_.ours = card_.ours ||
                         (property.name == "PRODID"sv && unescaped(property.value) == ownProductId);
        }
        setName();
        setText(ContactField::fieldPosition, indexOf("TITLE"),
                [](const std::string& v) { return unescaped(v); });
        setText(ContactField::fieldWorkUnit, indexOf("ORG"),
                [](const std::string& v) { return componentAt(v, ';', 0); });
        setAddress();
        setQq();
        setTelephone();
        setText(ContactField::fieldEmail, preferred("EMAIL"),
                [](const std::string& v) { return unescaped(v); });
        nameFromTheRest();
        return std::move(card_);
    }

    // The card as the value of the property it is nested in: its content lines in 3.0.
    std::string asNestedValue() {
        convert(*charsets_);
        std::string text = "BEGIN:VCARD\nVERSION:3.0\n";
        for (const CardProperty& property : card_.whole.properties) {
            text += contentLine(property) + "\n";
        }
        return text + "END:VCARD";
    }

  private:
    const ValueCharsets* charsets_;
    ContactCard card_;
    std::vector<VCardProperty> raw_;  // converted once VERSION is surely read, at the end
    bool version21_ = false;
    bool version4_ = false;
    bool versionRead_ = false;

    void convert(const ValueCharsets& charsets) {
        card_.whole.properties.reserve(card_.whole.properties.size() + raw_.size());
        for (VCardProperty& property : raw_) {
            convertOne(std::move(property), charsets);
        }
        raw_.clear();
    }

    void convertOne(VCardProperty&& property, const ValueCharsets& charsets) {
        const std::size_t line = property.line;
        std::string failure;
        bool replaced = false;
        card_.whole.properties.push_back(
            toVCard30(std::move(property), version21_, charsets, failure, replaced));
        if (!failure.empty() && card_.problem.empty()) {
            card_.problem = "第 " + std::to_string(line) + " 行的" +
                            inShortQuotes(card_.whole.properties.back().name) +
                            "里有无法识别的文字（" + failure + "）。";
        }
        if (replaced && card_.repaired.empty()) {
            card_.repaired = "第 " + std::to_string(line) + " 行有无法识别的字节，已经用 � 代替";
        }
    }

    int indexOf(const std::string& name) const {
        const auto& properties = card_.whole.properties;
        for (std::size_t k = 0; k < properties.size(); ++k) {
            if (properties[k].name == name) {
                return static_cast<int>(k);
            }
        }
        return -1;
    }

    int preferred(const std::string& name) const {
        const auto& properties = card_.whole.properties;
        int best = indexOf(name);
        for (std::size_t k = 0; k < properties.size(); ++k) {
            if (properties[k].name == name &&
                preference(properties[k]) <
                    preference(properties[static_cast<std::size_t>(best)])) {
                best = static_cast<int>(k);
            }
        }
        return best;
    }

    const CardProperty& at(int index) const {
        return card_.whole.properties[static_cast<std::size_t>(index)];
    }

    // The field as the card gives it: one line; trimmed unless the card is ours, which is read
    // exactly as it was written.
    std::string fieldText(std::string text) const {
        // Most values are one line already: kept, not copied again.
        const bool oneLineAlready = std::none_of(text.begin(), text.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return (byte < 0x20 && byte != '\t') || byte == 0xE2;
        });
        if (!oneLineAlready) {
            text = oneLine(text);
        }
        if (!card_.ours) {
            const std::string_view kept = trimmedSpaceView(text);
            if (kept.size() != text.size()) {
                text = std::string(kept);
            }
        }
        return text;
    }

    void setField(int field, int index, std::string text) {
        card_.fields[static_cast<std::size_t>(field - 1)] = fieldText(std::move(text));
        card_.whole.sources[static_cast<std::size_t>(field - 1)].property = index;
    }

    template <typename Take>
    void setText(int field, int index, Take take) {
        if (index >= 0) {
            setField(field, index, take(at(index).value));
        }
    }

    std::string& field(int number) { return card_.fields[static_cast<std::size_t>(number - 1)]; }

    // FN, else N in the order of its names; the source is FN's alone, since a changed name is
    // written into FN.
    void setName() {
        const int fn = indexOf("FN");
        if (fn >= 0) {
            std::string name = fieldText(unescaped(at(fn).value));
            if (!name.empty()) {
                card_.fields[ContactField::fieldName - 1] = std::move(name);
                card_.whole.sources[ContactField::fieldName - 1].property = fn;
                return;
            }
        }
        const int n = indexOf("N");
        if (n < 0) {
            return;
        }
        // family; given; additional; prefixes; suffixes
        auto parts = components(at(n).value, ';');
        parts.resize(5);
        for (std::string& part : parts) {
            part = trimmedSpace(oneLine(part));
        }
        std::string given = parts[1];
        if (!parts[2].empty()) {
            given += (isAllHan(given) && isAllHan(parts[2]) ? "" : " ") + parts[2];
        }
        field(ContactField::fieldName) = fieldText(joinName(trimmedSpace(given), parts[0]));
    }

    // A card without any name is named by its work unit, else its e-mail or telephone.
    void nameFromTheRest() {
        if (!field(ContactField::fieldName).empty() || card_.ours) {
            return;
        }
        for (const int other : {ContactField::fieldWorkUnit, ContactField::fieldEmail,
                                ContactField::fieldTelephone}) {
            if (!field(other).empty()) {
                field(ContactField::fieldName) = field(other);
                return;
            }
        }
    }

    // The shortest faithful form of the preferred ADR and its label, else the first LABEL.
    void setAddress() {
        const auto& properties = card_.whole.properties;
        const int adr = preferred("ADR");
        int labelProperty = -1;
        for (std::size_t k = 0; k < properties.size() && labelProperty < 0; ++k) {
            if (properties[k].name == "LABEL"sv &&
                (adr < 0 || parameterOf(properties[k].parameters, "TYPE") ==
                                parameterOf(at(adr).parameters, "TYPE"))) {
                labelProperty = static_cast<int>(k);
            }
        }
        labelProperty = labelProperty >= 0 || adr >= 0 ? labelProperty : indexOf("LABEL");
        if (adr < 0) {
            setText(ContactField::fieldAddress, labelProperty,
                    [](const std::string& v) { return oneLine(unescaped(v)); });
            return;
        }
        if (card_.ours) {
            // Our writer keeps the whole address in the street.
            setField(ContactField::fieldAddress, adr, componentAt(at(adr).value, ';', 2));
            return;
        }
        const std::string built = addressText(at(adr).value);
        // Written escaped as often as not, like the LABEL property.
        std::string label =
            trimmedSpace(oneLine(unescaped(parameterOf(at(adr).parameters, "LABEL"))));
        int labelSource = adr;
        if (label.empty() && labelProperty >= 0) {
            label = trimmedSpace(oneLine(unescaped(at(labelProperty).value)));
            labelSource = labelProperty;
        }
        const bool builtWins = label.empty() || (!built.empty() && isComplete(at(adr).value) &&
                                                 characters(built) <= characters(label));
        if (builtWins) {
            setField(ContactField::fieldAddress, adr, built);
        } else {
            setField(ContactField::fieldAddress, labelSource, label);
        }
    }

    // X-QQ, else an IMPP of QQ: by its scheme (qq:, tencent:), its X-SERVICE-TYPE or its TYPE.
    void setQq() {
        if (const int qq = indexOf("X-QQ"); qq >= 0) {
            setText(ContactField::fieldQq, qq, [](const std::string& v) { return unescaped(v); });
            return;
        }
        const auto& properties = card_.whole.properties;
        const auto isQq = [&](const CardProperty& impp, int form) {
            const std::string scheme = lowerAscii(impp.value.substr(0, impp.value.find(':') + 1));
            switch (form) {
                case 0:
                    return scheme == "qq:"sv || scheme == "tencent:"sv;
                case 1:
                    return lowerAscii(parameterOf(impp.parameters, "X-SERVICE-TYPE")) == "qq"sv;
                default:
                    return hasType(impp.parameters, "qq");
            }
        };
        for (const int form : {0, 1, 2}) {
            for (std::size_t k = 0; k < properties.size(); ++k) {
                if (properties[k].name == "IMPP"sv && isQq(properties[k], form)) {
                    setField(ContactField::fieldQq, static_cast<int>(k),
                             qqNumberOf(unescaped(properties[k].value)));
                    return;
                }
            }
        }
    }

    // The number of a QQ address: after its scheme, or the uin of a tencent://message/?uin= link.
    static std::string qqNumberOf(const std::string& value) {
        const std::size_t colon = value.find(':');
        std::string rest = colon == std::string::npos ? value : value.substr(colon + 1);
        if (!rest.starts_with("//")) {
            return rest;
        }
        const std::size_t uin = lowerAscii(rest).find("uin=");
        if (uin == std::string::npos) {
            return rest;
        }
        const std::size_t from = uin + 4;
        return rest.substr(from, rest.find_first_of("&#", from) - from);
    }

    void setTelephone() {
        const auto& properties = card_.whole.properties;
        int tel = -1;
        for (std::size_t k = 0; k < properties.size(); ++k) {
            if (properties[k].name == "TEL"sv && preference(properties[k]) != INT_MAX &&
                (tel < 0 || preference(properties[k]) < preference(at(tel)))) {
                tel = static_cast<int>(k);
            }
        }
        for (std::size_t k = 0; k < properties.size() && tel < 0; ++k) {
            if (properties[k].name == "TEL"sv && hasType(properties[k].parameters, "cell")) {
                tel = static_cast<int>(k);
            }
        }
        tel = tel >= 0 ? tel : indexOf("TEL");
        if (tel < 0) {
            return;
        }
        // 4.0 writes a tel: URI unless told the value is text; 3.0 only when told it is a URI.
        const std::string valueType = lowerAscii(parameterOf(at(tel).parameters, "VALUE"));
        const bool uri = valueType == "uri"sv || (version4_ && valueType != "text"sv);
        setText(ContactField::fieldTelephone, tel, [uri](const std::string& v) {
            const std::string text = unescaped(v);
            return uri && lowerAscii(text.substr(0, 4)) == "tel:"sv ? telephoneOfUri(text) : text;
        });
    }
};

std::size_t propertyBytes(const VCardProperty& property) {
    std::size_t bytes = property.group.size() + property.name.size() + property.value.size();
    for (const auto& [name, value] : property.parameters) {
        bytes += name.size() + value.size();
    }
    return bytes;
}

}  // namespace

ReadResult readVCards(InputText& text, const std::string& fileName, const CardSink& take) {
    ReadResult read;
    const ValueCharsets charsets{text.undeclaredCharset(), text.replacesInvalidBytes()};
    // The card being read, and below it the cards it is nested in: in an AGENT, which keeps it as
    // its value, or with no AGENT, as phones nest 2.1 cards, a card of its own.
    struct OpenCard {
        CardBuilder card;
        bool inAgent = false;
        std::size_t bytes = 0;  // of its properties, with those of the AGENT cards in it
    };
    std::vector<OpenCard> open;
    const PlacesInFile placeOf(fileName);
    PropertyReader reader(text);
    VCardProperty property;
    std::size_t cardBytes = 0;  // of the open cards together
    const auto tooLarge = [&] { return cardBytes > cardLimit(); };
    const auto ended = [&](OpenCard&& finished, bool endRead) {
        ContactCard card = finished.card.build();
        if (!endRead) {
            card.problem = "名片没有以 END:VCARD 结束。";
        } else if (tooLarge()) {
            card.problem = "名片超过 " + cardLimitText() + "，没有导入。";
        }
        cardBytes -= finished.bytes;
        return take(std::move(card));
    };
    while (reader.next(property)) {
        const std::size_t bytes = open.empty() ? 0 : propertyBytes(property);
        if (property.cut) {
            // Left out, the rest of its card kept.
            read.notes.push_back(placeOf(property.line) + "的" + inShortQuotes(property.name) +
                                 "超过 " + lineLimitText() + "，已略过，名片的其余内容照常导入。");
            continue;
        }
        const bool isBegin =
            property.name == "BEGIN"sv && lowerAscii(trimmed(property.value)) == "vcard"sv;
        const bool isEnd = !isBegin && property.name == "END"sv &&
                           lowerAscii(trimmed(property.value)) == "vcard"sv;
        if (isBegin) {
            OpenCard nested{CardBuilder(placeOf(property.line), charsets), false, 0};
            if (!open.empty()) {
                nested.inAgent = open.back().card.openAgent() != nullptr;
                nested.card.takeVersionOf(open.back().card);
            }
            open.push_back(std::move(nested));
        } else if (isEnd && !open.empty()) {
            OpenCard finished = std::move(open.back());
            open.pop_back();
            if (!finished.inAgent) {
                if (!ended(std::move(finished), true)) {
                    return read;
                }
                continue;
            }
            VCardProperty* agent = open.back().card.openAgent();
            agent->value = vcardEscaped(finished.card.asNestedValue());
            std::erase_if(agent->parameters, [](const auto& p) {
                return p.first == "ENCODING"sv || p.first == "CHARSET"sv;
            });
            agent->ready = true;
            open.back().bytes += finished.bytes;
        } else if (!open.empty() && !tooLarge()) {
            // Past the limit its lines are read past, not held.
            cardBytes += bytes;
            open.back().bytes += bytes;
            open.back().card.add(std::move(property));
        } else if (!open.empty()) {
            cardBytes += bytes;
            open.back().bytes += bytes;
        }
    }
    // Cards the text ended inside, the outermost first; an AGENT's card goes with the one it is in.
    for (OpenCard& unended : open) {
        if (!unended.inAgent && !ended(std::move(unended), false)) {
            break;
        }
    }
    return read;
}

}  // namespace exchange
