// CSV in RFC 4180 quoting (CRLF or LF), separated by commas, semicolons or tabs as the header
// is, columns found by their header as mail programs, webmail and Chinese sheets name them.
#pragma once

#include <string>

#include "formats/contact_card.h"
#include "formats/input_file.h"

namespace exchange {

// Row by row, each card to take; fileName names the file in messages. The columns that give the
// seven fields make no properties; every other non-empty cell becomes one of the whole card
// (TEL, EMAIL, BDAY, NOTE …, else X-<column>). With tabs, a header with as many tabs as commas
// is tab-separated. A row with a line that is not UTF-8, in a file that is, is refused.
ReadResult readCsv(InputText& text, const std::string& fileName, bool tabs, const CardSink& take);

}  // namespace exchange
