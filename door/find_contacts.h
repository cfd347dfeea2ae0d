// find: the records that match a typed text, best first, one line each for scripts; run by
// lingkabu-contacts on a file it opens, and by the program on the file it holds.
#pragma once

#include <cstddef>
#include <string>

#include "contacts/record_engine.h"
#include "door/import_contacts.h"

namespace exchange {

// One line per match: number in the file, name, telephone, e-mail, separated by tabs. Exit 0
// with matches, 1 with none ("没有匹配的联系人。"). limit 0: every match. The cursor stays.
Outcome findOn(contacts::RecordEngine& engine, const std::string& text, std::size_t limit);

}  // namespace exchange
