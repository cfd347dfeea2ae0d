/*
 * Turns stored card properties into the forms that vCard 3.0 and 4.0 each write, and the
 * properties into text. A quick scan of the raw stored line says whether its form has to change at
 * all. The conversion works on a parsed property that it owns, moves its parameters and value to
 * the other version's places, and appends the result to the caller's list, where one property can
 * become two. Writing the line comes last and differs by version only in how parameter values are
 * quoted and escaped. The scan's tests mirror the conversion's, so a rule changed in one has to be
 * changed in the other.
 */
#include "formats/export_forms.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "formats/card_text.h"
#include "formats/stored_card.h"
#include "formats/vcard_property.h"

namespace exchange {

namespace {

// The parameters 4.0 brought, which 3.0 has no place for (PREF=1 and an ADR's LABEL are put in
// 3.0's places before they go).
constexpr std::string_view version4Only[] = {"ALTID",    "PID",     "PREF", "MEDIATYPE",
                                             "CALSCALE", "SORT-AS", "GEO",  "TZ",
                                             "INDEX",    "LEVEL",   "CC",   "LABEL"};

// A parameter's name, whatever its case, is upper.
bool isNamed(std::string_view name, std::string_view upper) {
    // The sizes are compared first because std::equal takes its length from name alone and would
    // read past the end of a shorter upper.
    return name.size() == upper.size() &&
           std::equal(name.begin(), name.end(), upper.begin(), [](char a, char b) {
               return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
           });
}

// Compares exactly, so the property name has to be in upper case already.
bool isBinaryProperty(std::string_view name) {
    return name == "PHOTO" || name == "LOGO" || name == "SOUND" || name == "KEY";
}

// Only text is folded, so start has to be given in lower case.
bool startsWithCaseless(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && lowerAscii(text.substr(0, start.size())) == start;
}

bool named(const std::pair<std::string, std::string>& parameter,
           std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view name) { return isNamed(parameter.first, name); });
}

void removeParameters(CardProperty& property, std::initializer_list<std::string_view> names) {
    std::erase_if(property.parameters, [&](const auto& p) { return named(p, names); });
}

// True for a parameter with an empty value too, which parameterOf's text alone would not show.
bool hasParameter(const CardProperty& property, std::string_view name) {
    return std::any_of(property.parameters.begin(), property.parameters.end(),
                       [&](const auto& p) { return isNamed(p.first, name); });
}

// A parameter whose commas separate values of a list, written as they are.
bool isListParameter(std::string_view name, VCardVersion version) {
    return isNamed(name, "TYPE") || (version == VCardVersion::v40 && isNamed(name, "PID"));
}

// scheme:rest, the scheme letters, digits, + - and . after a letter.
bool looksLikeUri(std::string_view value) {
    const std::size_t colon = value.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        std::isalpha(static_cast<unsigned char>(value[0])) == 0) {
        return false;
    }
    return std::all_of(value.begin(), value.begin() + static_cast<long>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
    });
}

// The TYPE 3.0 gives a media type: image/jpeg as JPEG.
std::string typeOfMediaType(std::string_view mediaType) {
    const std::size_t slash = mediaType.find('/');
    return upperAscii(slash == std::string_view::npos ? mediaType : mediaType.substr(slash + 1));
}

// The media type 4.0 gives a 3.0 TYPE: JPEG as image/jpeg.
std::string mediaTypeOf(std::string_view name, std::string type) {
    // With JPEG, a SOUND gives audio/jpeg, a KEY application/jpeg and the others image/jpeg; a
    // type that already has a slash is only put in lower case.
    type = lowerAscii(type);
    if (type.empty()) {
        return "application/octet-stream";
    }
    if (type.find('/') != std::string::npos) {
        return type;
    }
    return (name == "SOUND" ? "audio/" : name == "KEY" ? "application/" : "image/") + type;
}

// The whole value of the first TYPE, or empty without one, which mediaTypeOf turns into
// application/octet-stream.
std::string firstTypeOf(const CardProperty& property) {
    for (const auto& [name, value] : property.parameters) {
        if (isNamed(name, "TYPE")) {
            return value;
        }
    }
    return {};
}

void inVersion3(std::vector<CardProperty>& out, CardProperty property) {
    // PREF=1 is 3.0's TYPE=pref; a lower preference has no place there.
    const std::string pref = parameterOf(property.parameters, "PREF");
    // Read before the erasure below, which takes PREF, MEDIATYPE and LABEL away.
    const std::string mediaType = parameterOf(property.parameters, "MEDIATYPE");
    const std::string label =
        property.name == "ADR" ? parameterOf(property.parameters, "LABEL") : std::string();
    std::erase_if(property.parameters, [](const auto& p) {
        return std::any_of(std::begin(version4Only), std::end(version4Only),
                           [&](std::string_view only) { return isNamed(p.first, only); });
    });
    // PREF=1 adds a TYPE=pref unless one is there; PREF=2 is simply dropped.
    if (trimmed(pref) == "1" && !hasType(property.parameters, "pref")) {
        property.parameters.emplace_back("TYPE", "pref");
    }
    // The tests below look at the unescaped text, since a stored data: link may have its comma or
    // semicolon escaped. property.value itself stays escaped unless a branch replaces it.
    const std::string value = unescaped(property.value);
    const std::string valueType = lowerAscii(parameterOf(property.parameters, "VALUE"));
    if (property.name == "TEL") {
        // A tel: link becomes plain text, escaped again, and loses its VALUE. Another VALUE type
        // is left alone.
        if ((valueType.empty() || valueType == "uri") && startsWithCaseless(value, "tel:")) {
            property.value = vcardEscaped(telephoneOfUri(value));
            removeParameters(property, {"VALUE"});
        } else if (valueType == "text") {
            removeParameters(property, {"VALUE"});  // 3.0's telephone is text already
        }
    } else if (isBinaryProperty(property.name) && !hasParameter(property, "ENCODING")) {
        const std::size_t comma = value.find(',');
        const std::string_view head = std::string_view(value).substr(0, comma);
        if (startsWithCaseless(value, "data:") && comma != std::string::npos &&
            lowerAscii(head).ends_with(";base64")) {
            // The 5 skips "data:". For data:image/jpeg;base64 the first semicolon is at 15, so 10
            // characters are taken: image/jpeg. The ending tested above ensures that there is a
            // semicolon. The view points into the local value, so changing property below does not
            // disturb it.
            const std::string_view type = head.substr(5, head.find(';') - 5);
            removeParameters(property, {"VALUE", "TYPE"});
            property.parameters.emplace_back("ENCODING", "b");
            if (!type.empty()) {
                property.parameters.emplace_back("TYPE", typeOfMediaType(type));
            }
            property.value = value.substr(comma + 1);
        } else if (looksLikeUri(value)) {
            // 4.0's default is a link; 3.0's is inline binary, so a link says what it is.
            if (valueType.empty()) {
                property.parameters.emplace_back("VALUE", "uri");
            }
            // A link keeps its own TYPE if it has one; otherwise MEDIATYPE=image/png survives as
            // TYPE=PNG.
            if (!mediaType.empty() && !hasParameter(property, "TYPE")) {
                property.parameters.emplace_back("TYPE", typeOfMediaType(mediaType));
            }
        }
    }
    // property is moved from here on, so the label below reads the group and types from
    // out.back().
    out.push_back(std::move(property));
    if (!trimmed(label).empty()) {
        // An ADR's LABEL parameter becomes a LABEL property after it, with the same group and TYPE
        // values to tie the two together. It is built in full before push_back, which may move the
        // elements of out.
        CardProperty labelProperty{out.back().group, "LABEL", {}, vcardEscaped(label)};
        for (const auto& parameter : out.back().parameters) {
            if (isNamed(parameter.first, "TYPE")) {
                labelProperty.parameters.push_back(parameter);
            }
        }
        out.push_back(std::move(labelProperty));
    }
}

// TYPE=pref as PREF=1, the rest of the TYPE list kept.
void preferenceInVersion4(CardProperty& property) {
    bool preferred = false;
    for (auto& [name, value] : property.parameters) {
        if (!isNamed(name, "TYPE")) {
            continue;
        }
        std::string kept;
        // With <= an empty value still makes one pass and ends. For "home,pref" the pieces start
        // at 0 and 5, then start is 10 and the loop stops with "home" kept.
        for (std::size_t start = 0; start <= value.size();) {
            std::size_t end = value.find(',', start);
            end = end == std::string::npos ? value.size() : end;
            const std::string one = value.substr(start, end - start);
            if (lowerAscii(trimmed(one)) == "pref") {
                preferred = true;
            } else if (!one.empty()) {
                kept += (kept.empty() ? "" : ",") + one;
            }
            start = end + 1;
        }
        value = kept;
    }
    if (!preferred) {
        return;
    }
    // A TYPE that held only pref is now empty and goes, so that firstTypeOf finds the next one.
    std::erase_if(property.parameters,
                  [](const auto& p) { return isNamed(p.first, "TYPE") && p.second.empty(); });
    // A PREF already given wins over the one derived from TYPE.
    if (!hasParameter(property, "PREF")) {
        property.parameters.emplace_back("PREF", "1");
    }
}

void inVersion4(std::vector<CardProperty>& out, CardProperty property) {
    // Has to come first: otherwise TYPE=pref,JPEG would put pref into the media type built below.
    preferenceInVersion4(property);
    if (property.name == "TEL" && !hasParameter(property, "VALUE") &&
        !startsWithCaseless(property.value, "tel:")) {
        property.parameters.insert(property.parameters.begin(), {"VALUE", "text"});
    }
    const auto encoding =
        std::find_if(property.parameters.begin(), property.parameters.end(), [](const auto& p) {
            return isNamed(p.first, "ENCODING") &&
                   (lowerAscii(p.second) == "b" || lowerAscii(p.second) == "base64");
        });
    if (isBinaryProperty(property.name) && encoding != property.parameters.end()) {
        // Taken before the removal, which drops the TYPE it reads and invalidates the encoding
        // iterator.
        const std::string type = mediaTypeOf(property.name, firstTypeOf(property));
        removeParameters(property, {"ENCODING", "TYPE"});
        // ENCODING=b with TYPE=JPEG becomes data:image/jpeg;base64, followed by the value as
        // stored. Without such an ENCODING the value is left as it is.
        property.value = "data:" + type + ";base64," + property.value;
    }
    out.push_back(std::move(property));
}

void appendParameterValue(std::string& line, std::string_view name, std::string_view value,
                          VCardVersion version) {
    const bool v4 = version == VCardVersion::v40;
    // TYPE=home,work stays bare because its comma separates list items; a comma in a LABEL is text
    // and needs the quotes.
    const bool quoted = value.find_first_of(";:\"\r\n") != std::string_view::npos ||
                        (!isListParameter(name, version) && value.find(',') != value.npos);
    if (quoted) {
        line += '"';
    }
    for (std::size_t k = 0; k < value.size(); ++k) {
        const char c = value[k];
        if (c == '\r' || c == '\n') {
            // CR LF counts as one line break, so it gives one ^n or one space.
            k += c == '\r' && k + 1 < value.size() && value[k + 1] == '\n' ? 1 : 0;
            line += v4 ? "^n" : " ";
        } else if (c == '"') {
            // A double quote would end the quoted value. 4.0 has a caret escape for it; 3.0 has
            // none, so an apostrophe stands in.
            line += v4 ? "^'" : "'";
        } else if (c == '^' && v4) {
            // Doubled so that a caret in the text is not read back as the start of an escape.
            line += "^^";
        } else {
            line += c;
        }
    }
    if (quoted) {
        line += '"';
    }
}

}  // namespace

// Reads the raw line without parsing it into a property, and answers true for parameters it cannot
// split plainly. name has to be in upper case.
bool needsExportForm(std::string_view line, std::string_view name, VCardVersion version) {
    const bool v4 = version == VCardVersion::v40;
    const bool tel = name == "TEL";
    const bool binary = isBinaryProperty(name);
    bool valueType = false;
    bool encoding = false;
    // The parameters as stored: NAME=value after each semicolon, up to the value's colon.
    std::size_t k = line.find_first_of(";:");
    // k stands on a separator throughout. In TEL;TYPE=home:+1 it goes from 3 to 13, the colon, and
    // the value starts at 14.
    while (k != std::string_view::npos && line[k] == ';') {
        const std::size_t equals = line.find('=', k);
        const std::size_t end = line.find_first_of(";:\"", k + 1);
        // end < equals means a parameter without an equals sign: the one found belongs to
        // something later.
        if (equals == std::string_view::npos || end == std::string_view::npos || end < equals ||
            line[end] == '"') {
            return true;  // quoted: its escapes and quoting are each version's own
        }
        const std::string_view parameter = line.substr(k + 1, equals - k - 1);
        const std::string_view value = line.substr(equals + 1, end - equals - 1);
        if (isNamed(parameter, "TYPE")) {
            // Finds pref anywhere in the value, so a longer type containing it also counts; that
            // only costs a conversion.
            if (v4 && lowerAscii(value).find("pref") != std::string::npos) {
                return true;
            }
        } else if (value.find_first_of(",^") != std::string_view::npos) {
            return true;
        } else if (!v4 &&
                   (parameter == "ALTID" || parameter == "PID" || parameter == "PREF" ||
                    parameter == "MEDIATYPE" || parameter == "CALSCALE" || parameter == "SORT-AS" ||
                    parameter == "GEO" || parameter == "TZ" || parameter == "INDEX" ||
                    parameter == "LEVEL" || parameter == "CC" || parameter == "LABEL")) {
            return true;
        }
        valueType = valueType || parameter == "VALUE";
        encoding = encoding || parameter == "ENCODING";
        k = end;
    }
    // Without a colon there is no value to judge.
    if (k == std::string_view::npos) {
        return false;
    }
    const std::string_view value = line.substr(k + 1);
    if (tel) {
        const bool uri = startsWithCaseless(value, "tel:");
        // 4.0 changes a number that has neither tel: nor a VALUE; 3.0 changes one that has either.
        return v4 ? !uri && !valueType : uri || valueType;
    }
    if (binary) {
        // An ENCODING marks 3.0's inline form, so 4.0 converts where it is present and 3.0 looks
        // closer where it is absent.
        return v4 ? encoding : !encoding;
    }
    return false;
}

// Appends one property, or two for a 3.0 address with a label, and leaves what out already holds
// untouched.
void appendInVersion(std::vector<CardProperty>& out, CardProperty property, VCardVersion version) {
    if (version == VCardVersion::v40) {
        inVersion4(out, std::move(property));
    } else {
        inVersion3(out, std::move(property));
    }
}

// Converts nothing itself: the property should already have been through appendInVersion for the
// same version.
std::string exportLine(const CardProperty& property, VCardVersion version) {
    return propertyLineWith(
        property, [version](std::string& line, std::string_view name, std::string_view value) {
            appendParameterValue(line, name, value, version);
        });
}

}  // namespace exchange
