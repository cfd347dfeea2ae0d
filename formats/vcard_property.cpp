/*
 * Reads vCard text property by property and brings each one to the form of vCard 3.0 in UTF-8.
 * PropertyReader::next joins folded lines, quoted-printable soft breaks and base64 runs into one
 * logical line and splits that into group, name, parameters and raw value. A line read too far is
 * held back and handed out first on the next call. toVCard30 then undoes the transfer encoding,
 * next the charset, and last sets the escaping. The functions after it take a 3.0 value apart into
 * its components or into one line of address.
 */
#include "formats/vcard_property.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include "formats/card_text.h"
#include "formats/card_writers.h"
#include "formats/charset_decoder.h"
#include "formats/file_encoding.h"

namespace exchange {

using namespace std::string_view_literals;

namespace {

std::string_view trimmedView(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Changes ASCII letters alone, whatever the locale, so the bytes of a multibyte character pass
// through untouched.
char upperOf(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// text is upper, whatever the case of its letters; upper is in upper case.
bool sameUpper(std::string_view text, std::string_view upper) {
    return text.size() == upper.size() &&
           std::equal(text.begin(), text.end(), upper.begin(),
                      [](char a, char b) { return upperOf(a) == b; });
}

// Looks for the word anywhere in the header, which covers both ENCODING=QUOTED-PRINTABLE and the
// bare word of 2.1. The bound is written as a sum because header.size() - word.size() would wrap
// round for a short header.
bool isQuotedPrintable(std::string_view header) {
    // Asked of every line: no copy, and most headers are shorter than the word.
    constexpr std::string_view word = "QUOTED-PRINTABLE";
    for (std::size_t k = 0; k + word.size() <= header.size(); ++k) {
        if (upperOf(header[k]) == 'Q' && sameUpper(header.substr(k, word.size()), word)) {
            return true;
        }
    }
    return false;
}

// ENCODING=BASE64 or B, or 2.1's bare BASE64, among the parameters of a content line's header.
bool isBase64(std::string_view header) {
    // Each parameter is compared whole, so a TYPE=B or a name that merely contains BASE64 does not
    // count.
    std::size_t start = header.find(';');
    while (start != std::string_view::npos) {
        const std::size_t end = header.find(';', start + 1);
        const std::string_view parameter =
            header.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
        if (sameUpper(parameter, "BASE64") || sameUpper(parameter, "ENCODING=BASE64") ||
            sameUpper(parameter, "ENCODING=B")) {
            return true;
        }
        start = end;
    }
    return false;
}

// A line of nothing but base64: in 2.1 such a value runs on over lines that need not be indented,
// up to a blank line. A content line always has a colon, which base64 has not.
bool isBase64Line(std::string_view line) {
    // An empty line is refused, which is what ends the value at a blank line. The cast is needed
    // because isalnum is undefined for a negative char.
    return !line.empty() && std::all_of(line.begin(), line.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '/' || c == '=';
    });
}

// RFC 6868's caret escapes in parameter values.
std::string caretDecoded(const std::string& text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '^' && k + 1 < text.size()) {
            const char next = text[k + 1];
            if (next == 'n' || next == 'N' || next == '\'' || next == '^') {
                out += next == '^' ? '^' : next == '\'' ? '"' : '\n';
                ++k;
                continue;
            }
        }
        out += text[k];
    }
    return out;
}

// A parameter without = is 2.1's short form: TEL;CELL is kept as TYPE=CELL, and a bare encoding
// word as ENCODING. Names are put in upper case here, so that later lookups can compare them
// exactly.
void addParameter(VCardProperty& property, std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        const char* name = sameUpper(text, "QUOTED-PRINTABLE") || sameUpper(text, "BASE64") ||
                                   sameUpper(text, "8BIT") || sameUpper(text, "7BIT") ||
                                   sameUpper(text, "B")
                               ? "ENCODING"
                               : "TYPE";
        property.parameters.emplace_back(name, text);
        return;
    }
    std::string_view value = text.substr(equals + 1);
    // The size is tested so that a single quote mark is not taken for both ends. A list such as
    // "a","b" loses just its outer marks and is kept as a","b; hasType trims the inner ones.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    std::string name(trimmedView(text.substr(0, equals)));
    for (char& c : name) {
        c = upperOf(c);
    }
    if (value.find('^') == std::string_view::npos) {
        property.parameters.emplace_back(std::move(name), value);
    } else {
        property.parameters.emplace_back(std::move(name), caretDecoded(std::string(value)));
    }
}

// Splits "group.NAME;p=v;…:value" at the first colon outside double quotes.
bool parseLine(std::string_view line, std::size_t number, VCardProperty& property) {
    std::size_t colon = line.find(':');
    // Quotes before it may hide colons and semicolons: then the header is read quote by quote.
    const bool quotes = line.substr(0, colon).find('"') != std::string_view::npos;
    // In ADR;LABEL="a:b":;;x the first colon lies inside the quotes. The second scan flips quoted
    // at each mark and stops at the colon after the closing one.
    if (quotes) {
        bool quoted = false;
        colon = std::string_view::npos;
        for (std::size_t k = 0; k < line.size() && colon == std::string_view::npos; ++k) {
            quoted = line[k] == '"' ? !quoted : quoted;
            colon = !quoted && line[k] == ':' ? k : colon;
        }
    }
    if (colon == std::string_view::npos) {
        return false;
    }
    // The caller may pass the same object again, so whatever the last line left is cleared before
    // anything is set.
    property = VCardProperty{};
    property.line = number;
    const std::string_view header = line.substr(0, colon);
    // The part up to the next semicolon outside quotes.
    const auto partEnd = [&](std::size_t from) {
        // Without quotes a plain find will do. Its npos is brought down to the header's size,
        // which the loop over the parameters takes as the end.
        if (!quotes) {
            return std::min(header.find(';', from), header.size());
        }
        bool quoted = false;
        for (std::size_t k = from; k < header.size(); ++k) {
            quoted = header[k] == '"' ? !quoted : quoted;
            if (!quoted && header[k] == ';') {
                return k;
            }
        }
        return header.size();
    };
    std::size_t end = partEnd(0);
    const std::string_view name = trimmedView(header.substr(0, end));
    // The last dot parts group from name, so a group may hold dots itself. A name without a dot
    // leaves the group empty.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        property.group.assign(name.substr(0, dot));
    }
    property.name.assign(name.substr(dot == std::string_view::npos ? 0 : dot + 1));
    for (char& c : property.name) {
        c = upperOf(c);
    }
    // While parameters remain, end rests on the semicolon before the next one; it reaches the
    // header's size after the last.
    while (end < header.size()) {
        const std::size_t from = end + 1;
        end = partEnd(from);
        addParameter(property, header.substr(from, end - from));
    }
    property.value.assign(line.substr(colon + 1));
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string quotedPrintableDecoded(const std::string& value) {
    std::string out;
    for (std::size_t k = 0; k < value.size(); ++k) {
        // An = without two hex digits after it is kept as it is. =E4=B8=AD gives the three bytes
        // E4 B8 AD, which are 中 in UTF-8; the result is still bytes in the value's own charset,
        // not yet text.
        if (value[k] == '=' && k + 2 < value.size() && hexDigit(value[k + 1]) >= 0 &&
            hexDigit(value[k + 2]) >= 0) {
            out += static_cast<char>(hexDigit(value[k + 1]) * 16 + hexDigit(value[k + 2]));
            k += 2;
        } else {
            out += value[k];
        }
    }
    return out;
}

std::optional<std::string> base64Decoded(std::string_view text) {
    std::string out;
    unsigned bits = 0;
    int held = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= 'A' && c <= 'Z') {
            digit = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            digit = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            digit = c - '0' + 52;
        } else if (c == '+' || c == '-') {
            digit = 62;
        } else if (c == '/' || c == '_') {
            digit = 63;
        } else if (c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            continue;
        } else {
            return std::nullopt;
        }
        // Older bits may run off the top of the unsigned number; at most twelve are still needed
        // at any time.
        bits = (bits << 6) | static_cast<unsigned>(digit);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    return out;
}

// Values that are data, not text: left in base64.
bool isBinary(const std::string& name) {
    return name == "PHOTO"sv || name == "LOGO"sv || name == "SOUND"sv || name == "KEY"sv;
}

// Values whose unescaped semicolons separate components.
bool isStructured(const std::string& name) {
    return name == "N"sv || name == "ADR"sv || name == "ORG"sv || name == "GENDER"sv ||
           name == "CLIENTPIDMAP"sv;
}

// A 2.1 value, or a decoded text, in 3.0's escaping: "\\;" is a semicolon, any other backslash
// is itself; a structured value's other semicolons stay its separators.
std::string escapedFrom21(const std::string& text, bool structured) {
    // Each component goes through vcardEscaped by itself and its separator is added after,
    // unescaped. In a structured x;y\;z the parts are x and y;z; in an unstructured value both
    // semicolons belong to the one part.
    std::string out, part;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\\' && k + 1 < text.size() && text[k + 1] == ';') {
            part += ';';
            ++k;
        } else if (text[k] == ';' && structured) {
            out += vcardEscaped(part) + ";";
            part.clear();
        } else {
            part += text[k];
        }
    }
    return out + vcardEscaped(part);
}

bool isChinaName(const std::string& country) {
    const std::string name = lowerAscii(country);
    return name == "中国"sv || name == "中华人民共和国"sv || name == "china"sv || name == "cn"sv ||
           name == "prc"sv || name == "people's republic of china"sv;
}

// The charset a value is in: its own CHARSET when one here knows it, else the text's.
std::string charsetOfValue(std::string_view label, const std::string& undeclared) {
    if (label.empty()) {
        return undeclared;
    }
    if (std::string known = charsetOfLabel(label); !known.empty()) {
        return known;
    }
    const std::string given(label);
    // A label charsetOfLabel does not know may still be one the decoder can open under the name
    // given. If not, the label is ignored.
    return CharsetDecoder().open(given.c_str()) ? given : undeclared;
}

// The first value of the named parameter, where it is; empty when there is none.
std::string_view parameterView(const Parameters& parameters, std::string_view name) {
    // The view points into parameters and is good only while that string is left alone.
    for (const auto& [key, value] : parameters) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

// Bytes in charset, each sequence that is no text in it as U+FFFD.
std::string decodedReplacing(std::string_view bytes, const std::string& charset) {
    std::string out;
    if (charset == "UTF-8"sv) {
        appendUtf8Replacing(bytes, out);
        return out;
    }
    CharsetDecoder decoder;
    // A charset that cannot be opened is read as UTF-8, so the caller gets some text in any case.
    if (!decoder.open(charset.c_str())) {
        appendUtf8Replacing(bytes, out);
        return out;
    }
    decoder.replaceInvalid(true);
    decoder.decode(bytes, out);
    decoder.finish(out);
    return out;
}

}  // namespace

std::string lineBreaksEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] == '\r' || text[k] == '\n') {
            out += "\\n";
            // CRLF is one line break, not two: the line feed after a carriage return is stepped
            // over. A lone \r or \n also gives one \n.
            k += text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n' ? 1 : 0;
        } else {
            out += text[k];
        }
    }
    return out;
}

// The name must be TYPE exactly, as addParameter writes it, while the values are compared without
// regard to ASCII case.
bool hasType(const Parameters& parameters, std::string_view type) {
    const auto sameLetters = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) ==
                          (y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
               });
    };
    for (const auto& [name, value] : parameters) {
        if (name != "TYPE"sv) {
            continue;
        }
        // TYPE=a,b: each in turn, without allocating, as this is asked of every property.
        std::string_view rest = value;
        for (;;) {
            const std::size_t comma = rest.find(',');
            std::string_view one = rest.substr(0, comma);
            // Trimming the marks at both ends of each item is what makes a list of quoted values
            // work: a","b is cut into a" and "b, then read as a and b.
            while (!one.empty() && (one.front() == ' ' || one.front() == '"')) {
                one.remove_prefix(1);
            }
            while (!one.empty() && (one.back() == ' ' || one.back() == '"')) {
                one.remove_suffix(1);
            }
            if (sameLetters(one, type)) {
                return true;
            }
            if (comma == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

// The name is compared exactly and the first match is returned. An absent parameter and an empty
// one look the same to the caller.
std::string parameterOf(const Parameters& parameters, std::string_view name) {
    for (const auto& [key, value] : parameters) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

bool VCardProperty::hasType(const std::string& type) const {
    return exchange::hasType(parameters, type);
}

std::string VCardProperty::parameter(const std::string& name) const {
    return parameterOf(parameters, name);
}

bool PropertyReader::firstLine(std::string_view& line, std::size_t& number, bool& cut) {
    // A pending number of 0 means no line is held. The exchange hands a held line out once; its
    // view points into pending_, so it must be used or copied before joinContinuations holds back
    // another.
    if (pendingNumber_ != 0) {
        line = pending_;
        number = std::exchange(pendingNumber_, 0);
        cut = pendingCut_;
        fromPending_ = true;
        return true;
    }
    fromPending_ = false;
    if (!text_.nextLineView(line)) {
        return false;
    }
    number = text_.lineNumber();
    cut = text_.lineCut();
    return true;
}

// Each call gives one property, and false means the text has ended. A line without a colon, such
// as a blank one, is passed over, unless it was cut: then its colon may lie in the part not read.
bool PropertyReader::next(VCardProperty& property) {
    for (;;) {
        std::string_view first;
        std::size_t number = 0;
        bool cut = false;
        if (!firstLine(first, number, cut)) {
            return false;
        }
        // Whether the line is quoted-printable is settled once its colon is read, so that each
        // continuation costs only its own length.
        const std::size_t colon = first.find(':');
        const std::string_view header = first.substr(0, colon);
        const bool quotedPrintable = colon != std::string_view::npos && isQuotedPrintable(header);
        const bool base64 = colon != std::string_view::npos && isBase64(header);
        // Most lines are whole as they stand: read where they lie, not copied.
        if (!base64 && !(quotedPrintable && first.ends_with('=')) && !continuesAfter()) {
            if (!fromPending_) {
                first = text_.lastLine();  // the look ahead may have moved it
            }
            if (parseLine(first, number, property)) {
                property.cut = cut;
                return true;
            }
            if (cut) {
                return namedByItsStart(first, number, property);
            }
            continue;
        }
        if (!fromPending_) {
            first = text_.lastLine();
        }
        // Copied before joining, because first may be a view into pending_, which
        // joinContinuations can overwrite.
        logical_.assign(first);
        joinContinuations(colon, quotedPrintable, base64, cut);
        if (parseLine(logical_, number, property)) {
            property.cut = cut;
            return true;
        }
        if (cut) {
            return namedByItsStart(logical_, number, property);
        }
    }
}

bool PropertyReader::continuesAfter() {
    const int next = text_.peekByte();
    return next == ' ' || next == '\t';
}

bool PropertyReader::namedByItsStart(std::string_view line, std::size_t number,
                                     VCardProperty& property) {
    // No colon in the part read: named by its start.
    property = VCardProperty{};
    property.name.assign(line.substr(0, line.find(';')));
    property.line = number;
    property.cut = true;
    return true;
}

void PropertyReader::joinContinuations(std::size_t colon, bool quotedPrintable, bool base64,
                                       bool& cut) {
    // Beyond the limit the lines are still read but no longer stored; otherwise the rest of an
    // overlong property would be taken for new lines.
    const std::size_t limit = lineLimit();
    // The last byte read, kept apart from logical_, which stops growing at the limit.
    char last = logical_.empty() ? '\0' : logical_.back();
    for (;;) {
        // After a trailing = in quoted-printable the next line belongs to the value whether it is
        // indented or not.
        const bool softBreak = quotedPrintable && last == '=';
        // An unindented line may carry a 2.1 base64 value on: it is read to be told.
        if (!softBreak && !base64 && !continuesAfter()) {
            return;
        }
        std::string_view line;
        if (!text_.nextLineView(line)) {
            return;
        }
        const bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        const bool folded = indented || (base64 && isBase64Line(line));
        if (!softBreak && !folded) {
            // The line read to be told belongs to the next property. It is held with its number
            // and cut mark, and firstLine returns it on the next call.
            pending_.assign(line);
            pendingNumber_ = text_.lineNumber();
            pendingCut_ = text_.lineCut();
            return;
        }
        // A fold's one leading blank is taken off, but after a soft break the line is text from
        // its first byte. With cd as the next line, indented by one space, NOTE:ab becomes
        // NOTE:abcd, while a quoted-printable ab= becomes ab cd with the space kept.
        const std::size_t from = !softBreak && indented ? 1 : 0;
        // An empty line after a soft break clears last, so the value ends there. Without that the
        // old = would go on claiming lines.
        last = line.size() > from ? line.back() : softBreak ? '\0' : last;
        // The = of the soft break is no part of the value. Once the text was cut, the last byte of
        // logical_ need not be that =, so nothing is taken off. This comes before the sizes are
        // compared, as it changes one of them.
        if (softBreak && !cut) {
            logical_.pop_back();
        }
        cut = cut || text_.lineCut() || logical_.size() + (line.size() - from) > limit;
        if (logical_.size() < limit) {
            const std::size_t before = logical_.size();
            logical_.append(line.substr(from, limit - before));
            // The header itself was folded before its colon. Only the new piece is searched, and
            // whether the value is quoted-printable is settled once the whole header is there.
            if (colon == std::string::npos) {
                colon = logical_.find(':', before);
                quotedPrintable = colon != std::string::npos &&
                                  isQuotedPrintable(std::string_view(logical_).substr(0, colon));
            }
        }
    }
}

CardProperty toVCard30(VCardProperty&& property, bool version21, const ValueCharsets& charsets,
                       std::string& failure, bool& replaced) {
    failure.clear();
    replaced = false;
    CardProperty out{std::move(property.group), std::move(property.name), {}, {}};
    // A property marked ready passes through with its parameters and value unchanged.
    if (property.ready) {
        out.parameters = std::move(property.parameters);
        out.value = std::move(property.value);
        return out;
    }
    // This view points into the parameters, which are moved from further down. Whatever depends on
    // it is therefore settled in the booleans that follow.
    const std::string_view encodingGiven = parameterView(property.parameters, "ENCODING");
    const bool base64 = sameUpper(encodingGiven, "B") || sameUpper(encodingGiven, "BASE64");
    const bool quotedPrintable = sameUpper(encodingGiven, "QUOTED-PRINTABLE");
    const bool encoded = !encodingGiven.empty();
    const bool binary = base64 && isBinary(out.name);
    const std::string named =
        charsetOfValue(parameterView(property.parameters, "CHARSET"), charsets.undeclared);
    // A binary value keeps its ENCODING where it was written, as 3.0 names it.
    const bool plain = std::none_of(
        property.parameters.begin(), property.parameters.end(),
        [](const auto& p) { return p.first == "CHARSET"sv || p.first == "ENCODING"sv; });
    if (plain) {
        out.parameters = std::move(property.parameters);
    } else {
        bool encodingKept = false;
        out.parameters.reserve(property.parameters.size());
        // CHARSET is dropped because the value will be UTF-8, and ENCODING because it will be
        // decoded. A binary value stays encoded and keeps one: PHOTO;ENCODING=BASE64;TYPE=JPEG
        // becomes PHOTO;ENCODING=b;TYPE=JPEG.
        for (auto& [name, value] : property.parameters) {
            if (name == "ENCODING"sv && binary && !encodingKept) {
                out.parameters.emplace_back(std::move(name), "b");
                encodingKept = true;
            } else if (name != "CHARSET"sv && name != "ENCODING"sv) {
                out.parameters.emplace_back(std::move(name), std::move(value));
            }
        }
    }
    std::string& bytes = property.value;
    if (binary) {
        // Kept as it came, the white space of its folding gone.
        std::erase_if(bytes, [](char c) { return c == ' ' || c == '\t'; });
        out.value = std::move(bytes);
        return out;
    }
    // Most values are 3.0 text in UTF-8 already: kept, not copied. A value as read holds no
    // line break; only its transfer encoding can make one.
    if (!encoded && !version21 && named == "UTF-8"sv && isUtf8(bytes)) {
        out.value = std::move(bytes);
        return out;
    }
    // The transfer encoding has to be undone before the charset, since the charset describes the
    // bytes inside it.
    if (quotedPrintable) {
        bytes = quotedPrintableDecoded(bytes);
    } else if (base64) {
        const auto decoded = base64Decoded(bytes);
        // On a failure the value is returned still in base64, with the reason in failure.
        if (!decoded) {
            failure = "不是有效的 base64";
            out.value = std::move(bytes);
            return out;
        }
        bytes = *decoded;
    }
    std::optional<std::string> text = decodeCharset(bytes, named);
    // Bytes that are no text in their charset end in one of two ways: with replaceInvalid they are
    // mended and replaced is set; otherwise failure is set, and the value is a guess or, when that
    // fails too, empty.
    if (!text && charsets.replaceInvalid) {
        text = decodedReplacing(bytes, named);
        replaced = true;
    } else if (!text) {
        failure = "不是有效的 " + shownCharsetName(named) + " 文字";
        // Its card is refused; the best reading names it for the person.
        text = decodeGuessed(bytes);
        if (!text) {
            return out;
        }
    }
    // 2.1 escapes only the semicolon, and a decoded text value escapes nothing.
    out.value = version21 || base64 ? escapedFrom21(*text, isStructured(out.name))
                                    : lineBreaksEscaped(*text);
    return out;
}

// A parameter value is quoted when it holds a colon, a semicolon or a comma: a"b,c is written as
// "a^'b,c". The property's value is added as it stands, without the line break escaping of
// propertyLineWith.
std::string contentLine(const CardProperty& property) {
    std::string line = property.group.empty() ? std::string() : property.group + ".";
    line += property.name;
    for (const auto& [name, value] : property.parameters) {
        std::string shown;
        for (const char c : value) {
            shown += c == '"'    ? std::string("^'")
                     : c == '\n' ? std::string("^n")
                                 : std::string(1, c);
        }
        const bool quote = shown.find_first_of(":;,") != std::string::npos;
        line += ";" + name + "=" + (quote ? "\"" + shown + "\"" : shown);
    }
    return line + ":" + property.value;
}

std::string unescaped(const std::string& value) {
    const std::size_t first = value.find('\\');
    if (first == std::string::npos) {
        return value;
    }
    std::string out(value, 0, first);
    // \n and \N become a line break, and any other escaped character stands for itself, so \,
    // gives a comma. A backslash at the very end has nothing to escape and is kept.
    for (std::size_t k = first; k < value.size(); ++k) {
        if (value[k] == '\\' && k + 1 < value.size()) {
            const char next = value[++k];
            out += next == 'n' || next == 'N' ? '\n' : next;
        } else {
            out += value[k];
        }
    }
    return out;
}

// Cuts and unescapes in one pass, which keeps an escaped separator inside its part: a\;b;c cut at
// ; gives a;b and c. Unescaping first would lose the difference. Empty parts are kept, and an
// empty value gives one empty part.
std::vector<std::string> components(const std::string& value, char separator) {
    if (value.find('\\') == std::string::npos) {
        // Nothing escaped: each part as it lies.
        std::vector<std::string> parts;
        std::size_t from = 0;
        for (std::size_t at = value.find(separator); at != std::string::npos;
             from = at + 1, at = value.find(separator, from)) {
            parts.emplace_back(value, from, at - from);
        }
        parts.emplace_back(value, from);
        return parts;
    }
    std::vector<std::string> parts{std::string()};
    for (std::size_t k = 0; k < value.size(); ++k) {
        const char c = value[k];
        if (c == '\\' && k + 1 < value.size()) {
            const char next = value[++k];
            parts.back() += next == 'n' || next == 'N' ? '\n' : next;
        } else if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// Gives the part components would have at index, without building the others, and an empty string
// when there are fewer parts.
std::string componentAt(std::string_view value, char separator, std::size_t index) {
    // Where the component starts and ends: an escaped separator is no separator.
    std::size_t from = 0;
    for (std::size_t at = 0; at < index; ++at) {
        std::size_t k = from;
        while (k < value.size() && value[k] != separator) {
            // An escape is stepped over as a pair. In a\;b;c, for index 1, k goes 0, 1, 3, 4 and
            // stops at the real separator, so the part starts at 5. A backslash at the end can
            // carry k one past the size, hence the >= below and the min where the part is cut.
            k += value[k] == '\\' ? 2 : 1;
        }
        if (k >= value.size()) {
            return {};
        }
        from = k + 1;
    }
    std::size_t end = from;
    while (end < value.size() && value[end] != separator) {
        end += value[end] == '\\' ? 2 : 1;
    }
    const std::string_view part = value.substr(from, std::min(end, value.size()) - from);
    if (part.find('\\') == std::string_view::npos) {
        return std::string(part);
    }
    return unescaped(std::string(part));
}

std::string addressText(const std::string& value) {
    // post office box, extended, street, locality, region, postal code, country
    auto parts = components(value, ';');
    // Missing components become empty and extra ones are dropped, so that the indices 0 to 6 in
    // the two orders are valid.
    parts.resize(7);
    bool chinese = false;
    for (std::string& part : parts) {
        part = trimmedSpace(oneLine(part));
        chinese = chinese || hasHan(part);
    }
    // From the largest unit to the smallest, as Chinese addresses are written; index 5, the postal
    // code, is left out. The other order starts at the street and ends with the country.
    const std::array<int, 6> chineseOrder = {6, 4, 3, 2, 1, 0};
    const std::array<int, 7> westernOrder = {2, 1, 0, 3, 4, 5, 6};
    std::vector<std::string> kept;
    const auto keep = [&](int k) {
        const std::string& part = parts[static_cast<std::size_t>(k)];
        // Skips empty parts, China's own name in a Chinese address, and a part equal to the one
        // kept before it. With the street 某路1号, 上海市 as both locality and region, and the country
        // 中国, what is kept is 上海市 and 某路1号, giving 上海市某路1号.
        if (part.empty() || (chinese && k == 6 && isChinaName(part)) ||
            (!kept.empty() && kept.back() == part)) {
            return;
        }
        kept.push_back(part);
    };
    if (chinese) {
        for (const int k : chineseOrder) {
            keep(k);
        }
    } else {
        for (const int k : westernOrder) {
            keep(k);
        }
    }
    std::string address;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        // A larger unit that a smaller one already names (北京市 in 北京市海淀区…) says nothing.
        const bool named =
            chinese && std::any_of(kept.begin() + static_cast<std::ptrdiff_t>(k) + 1, kept.end(),
                                   [&](const std::string& smaller) {
                                       return smaller.find(kept[k]) != std::string::npos;
                                   });
        if (!named) {
            // Chinese parts are run together, others joined by a comma and a space. The test of
            // address rather than k keeps a separator from coming first.
            address += (address.empty() || chinese ? "" : ", ") + kept[k];
        }
    }
    return address;
}

}  // namespace exchange
