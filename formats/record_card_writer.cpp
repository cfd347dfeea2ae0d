// A record written for export with the whole card kept beside it: the stored card's properties in
// their order, the record's seven fields laid over them.
#include <algorithm>
#include <cctype>
#include <optional>

#include "contacts/contact_record.h"
#include "formats/card_text.h"
#include "formats/export_forms.h"
#include "formats/stored_card.h"
#include "formats/vcard_property.h"
#include "formats/whole_card.h"

namespace exchange {

namespace {

using contacts::ContactField;

// The two stored texts, checked and split; the lines are views into the vCard text.
struct StoredCardParts {
    std::vector<std::string_view> lines;
    std::vector<std::string_view> names;
    std::array<FieldSource, contacts::contactFieldCount> sources;
    std::array<std::string, contacts::contactFieldCount> derived;

    bool read(std::string_view vcard, std::string_view derivedText) {
        return storedPropertyLines(vcard, lines, names) &&
               parseDerived(derivedText, lines.size(), sources, derived);
    }
};

void removeParameter(CardProperty& property, std::string_view name) {
    std::erase_if(property.parameters,
                  [&](const auto& parameter) { return parameter.first == name; });
}

bool startsWithCaseless(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && lowerAscii(text.substr(0, start.size())) == start;
}

// Where the first component of a structured value ends: its first unescaped semicolon.
std::size_t firstComponentEnd(std::string_view value) {
    for (std::size_t k = 0; k < value.size(); ++k) {
        if (value[k] == '\\') {
            ++k;
        } else if (value[k] == ';') {
            return k;
        }
    }
    return std::string_view::npos;
}

// The URI scheme with its colon ("qq:", "x-apple:"), or qq: when the value has none.
std::string imppScheme(std::string_view value) {
    const std::size_t colon = value.find(':');
    const bool scheme =
        colon != std::string_view::npos && colon > 0 &&
        std::all_of(value.begin(), value.begin() + static_cast<long>(colon), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' ||
                   c == '.';
        });
    return scheme ? std::string(value.substr(0, colon + 1)) : std::string("qq:");
}

// A structured value's components as written, escapes kept, split at unescaped semicolons.
std::vector<std::string_view> rawComponents(std::string_view value) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t k = 0; k < value.size(); ++k) {
        if (value[k] == '\\') {
            ++k;
        } else if (value[k] == ';') {
            parts.push_back(value.substr(start, k - start));
            start = k + 1;
        }
    }
    parts.push_back(value.substr(start));
    return parts;
}

// An address given a new text: the street holds it, and the parts the field showed go with the
// old text; what it never showed (a postal code, a country left out, a PO box) stays.
std::string newAddressValue(std::string_view old, std::string_view text, std::string_view shown) {
    std::vector<std::string_view> parts = rawComponents(old);
    parts.resize(7);
    std::string value;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        value += k == 0 ? "" : ";";
        if (k == 2) {
            value += vcardEscaped(text);
            continue;
        }
        const std::string part = trimmedSpace(oneLine(unescaped(std::string(parts[k]))));
        if (!part.empty() && shown.find(part) == std::string_view::npos) {
            value += parts[k];
        }
    }
    return value;
}

// The property with a field's new text, in the form its kind keeps, its parameters kept; shown
// is the text the field showed before.
void giveNewText(CardProperty& property, std::string_view text, std::string_view shown) {
    const std::string value = vcardEscaped(text);
    if (property.name == "ORG") {
        const std::size_t end = firstComponentEnd(property.value);
        property.value = value + (end == std::string::npos ? "" : property.value.substr(end));
    } else if (property.name == "ADR") {
        // No label saying otherwise.
        property.value = newAddressValue(property.value, text, shown);
        removeParameter(property, "LABEL");
    } else if (property.name == "IMPP") {
        property.value = imppScheme(property.value) + value;
    } else if (property.name == "TEL" && startsWithCaseless(property.value, "tel:")) {
        // A field may hold any text: no longer a tel: URI.
        removeParameter(property, "VALUE");
        property.value = value;
    } else {
        property.value = value;
    }
}

// What spells out how the old name is read or sorted, which a new name makes wrong.
bool isNameReading(std::string_view name) {
    return name == "SORT-STRING" || name.starts_with("X-PHONETIC-") || name == "X-MS-YOMI-NAME" ||
           name == "X-FURIGANA";
}

// The stored card's lines, the record's fields laid over them. A line nothing changes is written
// as it was stored; only the properties a field changes are taken apart.
class LayOver {
  public:
    LayOver(std::span<const std::string_view> fields, const StoredCardParts& stored,
            VCardVersion version)
        : fields_(fields),
          stored_(stored),
          version_(version),
          dropped_(stored.lines.size(), false),
          touched_(stored.lines.size()) {}

    void write(std::string& out) {
        layName();
        for (const int field :
             {ContactField::fieldPosition, ContactField::fieldWorkUnit, ContactField::fieldAddress,
              ContactField::fieldTelephone, ContactField::fieldEmail, ContactField::fieldQq}) {
            layField(field);
        }
        const bool v4 = version_ == VCardVersion::v40;
        if (v4) {
            labelsIntoTheirAddresses();
        }
        out += "BEGIN:VCARD\r\n";
        out += v4 ? "VERSION:4.0\r\n" : "VERSION:3.0\r\n";
        for (const CardProperty& property : added_) {
            appendFoldedLine(out, exportLine(property, version_));
        }
        std::vector<CardProperty> forms;
        for (std::size_t k = 0; k < stored_.lines.size(); ++k) {
            if (dropped_[k]) {
                continue;
            }
            if (!touched_[k] && !needsExportForm(stored_.lines[k], stored_.names[k], version_)) {
                appendFoldedLine(out, stored_.lines[k]);
                continue;
            }
            forms.clear();
            appendInVersion(forms, touch(k), version_);
            for (const CardProperty& property : forms) {
                appendFoldedLine(out, exportLine(property, version_));
            }
        }
        out += "END:VCARD\r\n";
    }

  private:
    std::span<const std::string_view> fields_;
    const StoredCardParts& stored_;
    VCardVersion version_;
    std::vector<bool> dropped_;
    std::vector<std::optional<CardProperty>> touched_;  // taken apart, maybe changed
    std::vector<CardProperty> added_;  // written first, so that a reader takes them for the fields

    CardProperty& touch(std::size_t k) {
        if (!touched_[k]) {
            touched_[k].emplace();
            parsePropertyLine(stored_.lines[k], *touched_[k]);  // checked when split
        }
        return *touched_[k];
    }
    std::string_view field(int number) const {
        return fields_[static_cast<std::size_t>(number - 1)];
    }
    bool changed(int number) const {
        return field(number) != stored_.derived[static_cast<std::size_t>(number - 1)];
    }
    // What the field gives: its whole original while unchanged, else its new text.
    std::string_view text(int number) const {
        const std::string& whole = stored_.sources[static_cast<std::size_t>(number - 1)].whole;
        return changed(number) || whole.empty() ? field(number) : std::string_view(whole);
    }
    // What the field showed as first stored, whole.
    std::string_view shownText(int number) const {
        const FieldSource& source = stored_.sources[static_cast<std::size_t>(number - 1)];
        return source.whole.empty()
                   ? std::string_view(stored_.derived[static_cast<std::size_t>(number - 1)])
                   : std::string_view(source.whole);
    }
    int sourceOf(int number) const {
        return stored_.sources[static_cast<std::size_t>(number - 1)].property;
    }
    int firstNamed(std::string_view name) const {
        const auto found = std::find(stored_.names.begin(), stored_.names.end(), name);
        return found == stored_.names.end() ? -1 : static_cast<int>(found - stored_.names.begin());
    }

    // The name always goes into FN: the FN it came from, else the card's FN, else a new one.
    // N is left as it came while the name is; a card whose name came from no property gets ours.
    void layName() {
        if (changed(ContactField::fieldName)) {
            rename();
        }
        const int source = sourceOf(ContactField::fieldName);
        const bool fromFn = source >= 0 && stored_.names[static_cast<std::size_t>(source)] == "FN";
        const int fn = fromFn ? source : firstNamed("FN");
        if (fn >= 0) {
            if (!fromFn || changed(ContactField::fieldName)) {
                touch(static_cast<std::size_t>(fn)).value =
                    vcardEscaped(text(ContactField::fieldName));
            }
            return;
        }
        appendOwnProperties(added_, ContactField::fieldName, text(ContactField::fieldName),
                            version_);
        if (source >= 0 || firstNamed("N") >= 0) {
            added_.pop_back();  // the N
        } else if (changed(ContactField::fieldName)) {
            added_.back().value = newNameValue();
        }
    }

    std::string newNameValue() const {
        const NameParts parts = splitName(field(ContactField::fieldName));
        return vcardEscaped(parts.family) + ";" + vcardEscaped(parts.given) + ";;;";
    }

    // A new name is the name every reader shows: N is made from it, and what told how the old
    // one is read or sorted goes.
    void rename() {
        const std::string n = newNameValue();
        bool hasN = false;
        for (std::size_t k = 0; k < stored_.lines.size(); ++k) {
            const std::string_view name = stored_.names[k];
            if (isNameReading(name)) {
                dropped_[k] = true;
            } else if (name == "N" && !hasN) {
                hasN = true;
                touch(k).value = n;
                removeParameter(touch(k), "SORT-AS");
            } else if (name == "FN") {
                removeParameter(touch(k), "SORT-AS");
            }
        }
        if (!hasN && firstNamed("FN") >= 0) {
            added_.push_back({"", "N", {}, n});
        }
    }

    // The LABEL of an ADR, or the ADR of a LABEL: the first of the other kind with its TYPE, as
    // the reader pairs them.
    std::optional<std::size_t> addressCompanion(std::size_t k) {
        const std::string_view name = stored_.names[k];
        if (name != "ADR" && name != "LABEL") {
            return std::nullopt;
        }
        const std::string type = parameterOf(touch(k).parameters, "TYPE");
        const std::string_view other = name == "ADR" ? "LABEL" : "ADR";
        for (std::size_t c = 0; c < stored_.lines.size(); ++c) {
            if (stored_.names[c] == other && parameterOf(touch(c).parameters, "TYPE") == type) {
                return c;
            }
        }
        return std::nullopt;
    }

    // 4.0 has no LABEL property: a label goes into its ADR's LABEL parameter, which 4.0 readers
    // read, when the ADR has none; a label without an ADR stays, for the readers that know it.
    void labelsIntoTheirAddresses() {
        for (std::size_t k = 0; k < stored_.lines.size(); ++k) {
            if (stored_.names[k] != "LABEL" || dropped_[k]) {
                continue;
            }
            const auto adr = addressCompanion(k);
            if (!adr || dropped_[*adr] || !parameterOf(touch(*adr).parameters, "LABEL").empty()) {
                continue;
            }
            touch(*adr).parameters.emplace_back("LABEL", unescaped(touch(k).value));
            dropped_[k] = true;
        }
    }

    void layField(int number) {
        const int source = sourceOf(number);
        if (source < 0) {
            appendOwnProperties(added_, number, text(number), version_);
            return;
        }
        if (!changed(number)) {
            return;
        }
        std::vector<std::size_t> targets = {static_cast<std::size_t>(source)};
        if (number == ContactField::fieldQq) {
            // The number written both ways follows the change both ways.
            const auto qq = qqNumberOf(touch(targets[0]));
            for (std::size_t k = 0; qq && k < stored_.lines.size(); ++k) {
                const std::string_view name = stored_.names[k];
                if (k != targets[0] && (name == "X-QQ" || name == "IMPP") &&
                    qqNumberOf(touch(k)) == qq) {
                    targets.push_back(k);
                }
            }
        }
        if (number == ContactField::fieldAddress) {
            // An address and its label are one address: the edit reaches both.
            if (const auto companion = addressCompanion(targets[0])) {
                targets.push_back(*companion);
            }
        }
        for (const std::size_t k : targets) {
            if (field(number).empty()) {
                dropped_[k] = true;
            } else {
                giveNewText(touch(k), field(number), shownText(number));
            }
        }
    }
};

}  // namespace

void appendRecordVCard(std::string& out, std::span<const std::string_view> fields,
                       std::string_view storedVCard, std::string_view storedDerived,
                       VCardVersion version) {
    StoredCardParts stored;
    if (fields.size() != stored.derived.size() || (storedVCard.empty() && storedDerived.empty()) ||
        !stored.read(storedVCard, storedDerived)) {
        appendVCard(out, fields, version);
        return;
    }
    LayOver(fields, stored, version).write(out);
}

void appendRecordCsvRow(std::string& out, std::span<const std::string_view> fields,
                        std::string_view storedVCard, std::string_view storedDerived) {
    StoredCardParts stored;
    if (fields.size() != stored.derived.size() || (storedVCard.empty() && storedDerived.empty()) ||
        !stored.read(storedVCard, storedDerived)) {
        appendCsvRow(out, fields);
        return;
    }
    std::array<std::string_view, contacts::contactFieldCount> cells;
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const std::string& original = stored.sources[k].whole;
        cells[k] = fields[k] == stored.derived[k] && !original.empty() ? std::string_view(original)
                                                                       : fields[k];
    }
    appendCsvRow(out, cells);
}

}  // namespace exchange
