// One unfolded vCard content line taken apart: group.NAME;param=value;…:value.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "exchange/input_file.h"

namespace exchange {

struct VCardProperty {
    std::string name;  // upper case, without its group
    // Parameter names upper case; values unquoted, as written. 2.1's bare parameters ("CELL",
    // "QUOTED-PRINTABLE") are filed under TYPE, ENCODING or CHARSET as 3.0 would name them.
    std::multimap<std::string, std::string> parameters;
    std::string value;  // raw: still escaped, still in its transfer encoding
    std::size_t line = 0;
    bool cut = false;  // longer than lineLimit(): only its start was read, to be left out

    bool hasType(const std::string& type) const;  // case-insensitive, TYPE=a,b or repeated
    std::string parameter(const std::string& name) const;
};

// The file's content lines one by one: folded lines joined, quoted-printable soft line breaks
// joined, each with the number of the line it starts on. Lines without a colon are left out,
// but for one over lineLimit(), given cut so that it can be named.
class PropertyReader {
  public:
    explicit PropertyReader(InputText& text) : text_(text) {}
    // The next content line; false at the end of the text.
    bool next(VCardProperty& property);

  private:
    InputText& text_;
    std::string pending_;  // the line read after the last content line, not yet part of one
    std::size_t pendingNumber_ = 0;
    bool pendingCut_ = false;
};

// The value without its transfer encoding: quoted-printable decoded.
std::string transferDecoded(const VCardProperty& property);

// A text value without its backslash escapes.
std::string unescaped(const std::string& value);

// A text value's components split at unescaped separators, each unescaped.
std::vector<std::string> components(const std::string& value, char separator);

}  // namespace exchange
