// The forms a stored property takes in an export: vCard 3.0 and 4.0 write some values and
// parameters each in their own way, and each quotes parameter values by its own rules.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/card_writers.h"
#include "formats/contact_card.h"

namespace exchange {

// Whether a stored line may read otherwise in the export than as it is stored; cheap, on the
// raw line, so that the lines that cannot are written as they are.
bool needsExportForm(std::string_view line, std::string_view name, VCardVersion version);

// The property in the version's forms, appended to out. In 3.0: a tel: URI as a text number (its
// extension kept), a data: URI inline with ENCODING=b and its TYPE, a link without VALUE=uri
// given it, and 4.0's parameters in 3.0's places (PREF=1 as TYPE=pref, MEDIATYPE as TYPE, an
// ADR's LABEL as a LABEL of its own) or dropped (ALTID, PID …). In 4.0 the converse: a telephone
// that is no tel: URI says it is text, inline binary becomes a data: URI, TYPE=pref PREF=1.
void appendInVersion(std::vector<CardProperty>& out, CardProperty property, VCardVersion version);

// The property as one unfolded content line of the export. A parameter value holding , ; or :
// is quoted (a TYPE list's commas aside); 4.0 writes ^ " and a line break as RFC 6868's ^^ ^'
// ^n, while 3.0, which has no escapes there, writes an apostrophe and a space for the last two.
std::string exportLine(const CardProperty& property, VCardVersion version);

}  // namespace exchange
