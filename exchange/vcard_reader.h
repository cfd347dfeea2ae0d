// vCard 2.1, 3.0 and 4.0: several cards of mixed versions in one file.
#pragma once

#include <string>

#include "exchange/contact_card.h"
#include "exchange/input_file.h"

namespace exchange {

// Card by card, each to take. The text is the bytes as they are in the file (or UTF-8); each
// value is decoded by its own CHARSET, else as UTF-8 when it is valid UTF-8, else as GB18030.
ReadResult readVCards(InputText& text, const std::string& fileName, const CardSink& take);

}  // namespace exchange
