// CSV in RFC 4180 quoting (CRLF or LF), comma- or tab-separated, columns found by their header.
#pragma once

#include <string>

#include "exchange/contact_card.h"
#include "exchange/input_file.h"

namespace exchange {

// Row by row, each card to take; fileName names the file in messages. Tab-separated when tabs
// is true or when the header holds tabs and no commas.
ReadResult readCsv(InputText& text, const std::string& fileName, bool tabs, const CardSink& take);

}  // namespace exchange
