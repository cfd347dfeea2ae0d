// Text helpers shared by the readers and writers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "contacts/failure_text.h"

namespace exchange {

// A field is one line: CR LF, CR, LF, U+2028 and U+2029 become one space each, and so does every
// other C0 control character but the tab, which the engine keeps as a character of its line.
std::string oneLine(std::string_view text);

// A name from its parts: family then given without a space when both are Han characters, else
// given, one space, family; one part alone when the other is empty.
std::string joinName(std::string_view given, std::string_view family);

// True when text holds a Han character (CJK ideographs, their extensions and compatibility forms).
bool hasHan(std::string_view text);
bool isAllHan(std::string_view text);

// The path or name in the quotes the program uses.
using contacts::inQuotes;

// A value or line in those quotes, cut to its first 40 characters and "…" when longer: a
// refusal must not repeat a value of megabytes.
std::string inShortQuotes(std::string_view text);

// Where a card was found, for the person: 文件“…”第 N 行.
std::string placeInFile(const std::string& fileName, std::size_t line);

// Without the spaces and tabs at either end.
std::string trimmed(std::string_view text);

// ASCII-only case folding, for property names, parameters and headers.
std::string lowerAscii(std::string_view text);
std::string upperAscii(std::string_view text);

// Converts bytes in the named charset to UTF-8, strictly: nothing when a byte sequence is not
// valid in it or is cut short. "GB2312", "GBK" and "CP936" are decoded as GB18030, their
// superset, since phones write GBK-only characters under those labels.
std::optional<std::string> decodeCharset(std::string_view bytes, std::string_view charset);

bool isUtf8(std::string_view text);

}  // namespace exchange
