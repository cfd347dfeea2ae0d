// CSV in RFC 4180 quoting (CRLF or LF), comma- or tab-separated, columns found by their header.
#pragma once

#include <string>

#include "exchange/contact_card.h"

namespace exchange {

// text is UTF-8; fileName names the file in messages. Tab-separated when tabs is true or when
// the header holds tabs and no commas.
ReadCards readCsv(const std::string& text, const std::string& fileName, bool tabs);

}  // namespace exchange
