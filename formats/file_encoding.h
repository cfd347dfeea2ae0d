// A file's charset settled once, from the bytes of its start: one reading for every card, never
// a guess card by card.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace exchange {

// How much of a file's start decides its charset.
constexpr std::size_t encodingSampleBytes = std::size_t(1) << 20;

enum class EncodingBasis {
    bytes,     // the bytes leave no doubt: ASCII, valid UTF-8, UTF-16's NUL bytes
    declared,  // the file's own CHARSET labels
    asked,     // --encoding
    guessed,   // the likeliest reading: said in the summary
};

struct FileEncoding {
    std::string charset = "UTF-8";  // as iconv names it
    EncodingBasis basis = EncodingBasis::bytes;
};

// The name the person knows a charset by: "UTF-8", "GB18030", "windows-1252", "Mac Roman" …
std::string shownCharsetName(std::string_view charset);

// The charset a label given with --encoding names, as iconv names it; empty when none known here.
std::string charsetOfLabel(std::string_view label);

// UTF-16 without a byte order mark, told by its NUL bytes falling on one side of each pair:
// "UTF-16LE", "UTF-16BE", or empty when the start is not UTF-16 in that form.
std::string utf16ByNulBytes(std::string_view start);

// A spreadsheet workbook (a zip archive or an OLE compound file), by its first bytes.
bool isWorkbook(std::string_view start);

// The charset of bytes without a label: valid UTF-8; else GB18030 whose Chinese is made of
// common characters; else UTF-8 when its sequences clearly outnumber the bytes that are not;
// else windows-1252 or Mac Roman, whichever reads more of the bytes as letters in words. With
// complete false the sample is cut from a longer text, and a sequence cut at its end is no fault.
FileEncoding encodingOfBytes(std::string_view sample, bool complete);

// A vCard's start: the charset its CHARSET labels agree on, for the values without one, when
// its other values read in it; else as encodingOfBytes over those values, quoted-printable ones
// decoded first. The bytes of start are used up on the way.
FileEncoding encodingOfVCard(std::span<char> start, bool complete);

}  // namespace exchange
