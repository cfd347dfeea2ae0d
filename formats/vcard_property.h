// One unfolded vCard content line taken apart: group.NAME;param=value;…:value, and brought to
// vCard 3.0 in UTF-8 as the whole card keeps it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/contact_card.h"
#include "formats/input_file.h"

namespace exchange {

using Parameters = std::vector<std::pair<std::string, std::string>>;

struct VCardProperty {
    std::string group;  // without its dot
    std::string name;   // upper case, without its group
    // In the order written; names upper case, values unquoted. 2.1's bare parameters ("CELL",
    // "QUOTED-PRINTABLE") are filed under TYPE, ENCODING or CHARSET as 3.0 would name them.
    Parameters parameters;
    std::string value;  // raw: still escaped, still in its transfer encoding
    std::size_t line = 0;
    bool cut = false;    // longer than lineLimit(): only its start was read, to be left out
    bool ready = false;  // value already 3.0 text in UTF-8 (a nested card put together)

    bool hasType(const std::string& type) const;
    std::string parameter(const std::string& name) const;
};

// Case-insensitive, TYPE=a,b or repeated.
bool hasType(const Parameters& parameters, std::string_view type);
// The first value of the named parameter (upper case); empty when there is none.
std::string parameterOf(const Parameters& parameters, std::string_view name);

// The file's content lines one by one: folded lines joined, quoted-printable soft line breaks
// joined, each with the number of the line it starts on. Lines without a colon are left out,
// but for one over lineLimit(), given cut so that it can be named.
class PropertyReader {
  public:
    explicit PropertyReader(InputText& text) : text_(text) {}
    // The next content line; false at the end of the text.
    bool next(VCardProperty& property);

  private:
    // The first line of the next content line: the one read ahead, else the text's next.
    bool firstLine(std::string_view& line, std::size_t& number, bool& cut);
    // The next line is folded into this one: it starts with a space or a tab.
    bool continuesAfter();
    // The lines that carry logical_ on, joined to it.
    void joinContinuations(std::size_t colon, bool quotedPrintable, bool base64, bool& cut);
    static bool namedByItsStart(std::string_view line, std::size_t number, VCardProperty& property);

    InputText& text_;
    std::string pending_;  // the line read after the last content line, not yet part of one
    std::size_t pendingNumber_ = 0;
    bool pendingCut_ = false;
    bool fromPending_ = false;  // the line being read came from pending_
    std::string logical_;       // a content line over several lines, put together
};

// How the values of a text are decoded.
struct ValueCharsets {
    std::string undeclared = "UTF-8";  // the charset of values without a CHARSET iconv knows
    bool replaceInvalid = false;       // bytes that are no text become U+FFFD, not a failure
};

// The property in vCard 3.0 and UTF-8: transfer encoding and charset gone (a binary value stays
// base64 with ENCODING=b), 2.1's escaping brought to 3.0's. Empty failure when it could be read;
// else what was wrong, for the person. replaced: bytes were replaced by U+FFFD.
CardProperty toVCard30(VCardProperty&& property, bool version21, const ValueCharsets& charsets,
                       std::string& failure, bool& replaced);

// The property as one unfolded 3.0 content line, without its line break.
std::string contentLine(const CardProperty& property);

// A 3.0 value with the line breaks its transfer encoding left in it written as \n.
std::string lineBreaksEscaped(std::string_view text);

// A text value without its backslash escapes.
std::string unescaped(const std::string& value);

// A text value's components split at unescaped separators, each unescaped.
std::vector<std::string> components(const std::string& value, char separator);
// The one component at index, unescaped; empty when there are fewer.
std::string componentAt(std::string_view value, char separator, std::size_t index);

// An ADR value as one line, in the order its language reads: Chinese from the largest unit to
// the smallest without separators, postal code and a Chinese address's 中国 left out; else
// street, suite, box to country, comma-separated. A unit that repeats the one before (北京市
// 北京市), or that a smaller unit already names, is given once.
std::string addressText(const std::string& value);

}  // namespace exchange
