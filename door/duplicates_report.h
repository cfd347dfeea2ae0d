// lingkabu-contacts duplicates: the groups of records that are probably one person, told most
// certain first with what differs, on the file the command opens or the one the card holds; and
// the line an import's or a sync's summary adds when such groups are left.
#pragma once

#include <cstdint>
#include <string>

#include "contacts/record_engine.h"
#include "door/import_contacts.h"

namespace exchange {

struct DuplicatesOptions {
    std::string contactFile;
    std::string region = "CN";  // where a number without its country code is read
    bool gui = false;           // the window that merges them, "合并重复联系人"
};

// The listing on an engine that holds the file: exit 0 when there are none, 1 when there are
// some, 2 when the file could not be read.
Outcome duplicatesReportOn(contacts::RecordEngine& engine, const std::string& region);

// "联系人文件里有 N 组联系人可能是同一个人……" and how to merge them; empty for none.
std::string duplicatesHint(std::int64_t groups);
// The same for the file the engine holds, counted now (for a sync's summary); empty when there
// are none or they could not be counted.
std::string duplicatesHintOn(contacts::RecordEngine& engine);

}  // namespace exchange
