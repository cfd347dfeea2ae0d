// vCard 2.1, 3.0 and 4.0: several cards of mixed versions in one file.
#pragma once

#include <string>

#include "formats/contact_card.h"
#include "formats/input_file.h"

namespace exchange {

// Card by card, each to take, with its whole card in vCard 3.0 and where each of the seven fields
// came from. The text is the bytes as they are in the file (or UTF-8); each value is decoded by
// its own CHARSET, else in text.undeclaredCharset(). A card of ours (its PRODID) is read exactly
// as our writer wrote it; the others' fields are trimmed. A nested card (AGENT) stays in its
// property's value.
ReadResult readVCards(InputText& text, const std::string& fileName, const CardSink& take);

}  // namespace exchange
