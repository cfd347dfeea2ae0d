/*
 * Writes the records matching a text as tab-separated lines, in the order the engine returns their
 * ids. An engine failure at either step replaces the whole outcome, so lines already gathered are
 * not returned as if complete.
 */
#include "door/find_contacts.h"

#include <limits>

#include "contacts/contact_record.h"
#include "door/outcome_texts.h"

namespace exchange {

namespace {

// A value's tabs and line breaks would split its line: each becomes a space.
std::string oneLine(std::string text) {
    // Replaced one for one, so a CR LF pair becomes two spaces.
    for (char& c : text) {
        c = (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    }
    return text;
}

}  // namespace

Outcome findOn(contacts::RecordEngine& engine, const std::string& text, std::size_t limit) {
    std::vector<std::int64_t> ids;
    bool more = false;
    // A limit of 0 becomes the largest size_t, so the engine needs no special case for it.
    if (!engine.findMatching(text, limit == 0 ? std::numeric_limits<std::size_t>::max() : limit,
                             ids, more)) {
        return {exitCannotRun, failureMessage(engine.lastError())};
    }
    Outcome outcome;
    std::vector<contacts::FieldValue> values;
    for (const std::int64_t id : ids) {
        if (!engine.readRecordId(id, values)) {
            return {exitCannotRun, failureMessage(engine.lastError())};
        }
        const auto field = [&values](int number) {
            // Field numbers count from 1 while values is indexed from 0.
            return oneLine(values[static_cast<std::size_t>(number - 1)].text);
        };
        outcome.message += std::to_string(engine.recordNumberOf(id)) + "\t" +
                           field(contacts::fieldName) + "\t" + field(contacts::fieldTelephone) +
                           "\t" + field(contacts::fieldEmail) + "\n";
    }
    if (ids.empty()) {
        return {exitRefused, "没有匹配的联系人。\n"};
    }
    return outcome;
}

}  // namespace exchange
