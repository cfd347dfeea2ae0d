/*
 * Reads a server's vCard text into the record's fields and a stored card, and writes the text an
 * upload sends. readServerCard tells a refusal in problem, so a caller looks there before using
 * the rest. uploadBody reads the last synced card through that same function, lays the fields over
 * what it stored, and has withUid change the finished text line by line: unfolded, edited, folded
 * again. isVCard4, newUid and plannedHref supply what goes with such a body: the version, an
 * identity and a path.
 */
#include "sync/server_card.h"

#include <QUuid>
#include <array>
#include <utility>
#include <vector>

#include "formats/card_text.h"
#include "formats/card_writers.h"
#include "formats/input_file.h"
#include "formats/stored_card.h"
#include "formats/vcard_property.h"
#include "formats/vcard_reader.h"
#include "formats/whole_card.h"
#include "sync/server_values.h"

namespace cardsync {

namespace {

using exchange::CardProperty;
using exchange::ContactCard;

constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";

// What the reader's texts call the card's place.
const std::string cardName = "服务器上的名片";

// The first UID counts, even when its value is empty; later ones are not looked at.
std::string uidOf(const exchange::WholeCard& whole) {
    for (const CardProperty& property : whole.properties) {
        if (property.name == "UID") {
            return exchange::unescaped(property.value);
        }
    }
    return {};
}

// Our writer's card as content lines: CRLF, a folded line going on after one space.
std::vector<std::string> unfoldedLines(std::string_view card) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < card.size();) {
        std::size_t end = card.find("\r\n", start);
        end = end == std::string_view::npos ? card.size() : end;
        const std::string_view line = card.substr(start, end - start);
        // The folding space itself is dropped. A first line that begins with a space has nothing
        // to continue and stays a line of its own.
        if (line.starts_with(' ') && !lines.empty()) {
            lines.back() += line.substr(1);
        } else {
            lines.emplace_back(line);
        }
        // Steps over the CRLF. After a last line without one, start lies beyond the end, which
        // ends the loop as well.
        start = end + 2;
    }
    return lines;
}

// The property name of a content line, its group left out, upper case.
std::string nameOf(std::string_view line) {
    // The dot is looked for only before the first ";" or ":", so dots in a value do not matter:
    // "item1.tel;TYPE=cell:1.2" gives "TEL". A line with neither sign is taken whole.
    std::string_view name = line.substr(0, line.find_first_of(";:"));
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        name.remove_prefix(dot + 1);
    }
    return exchange::upperAscii(name);
}

// The card with exactly one UID, uid: the first UID keeps its group and parameters (and its line
// when it says the same), any further one goes; without one, it is added after VERSION and the
// PRODID that follows VERSION.
std::string withUid(std::string_view card, const std::string& uid) {
    std::vector<std::string> lines;
    bool placed = false;
    for (std::string& line : unfoldedLines(card)) {
        if (nameOf(line) != "UID") {
            lines.push_back(std::move(line));
            continue;
        }
        if (placed) {
            continue;
        }
        placed = true;
        CardProperty property;
        // A UID line that cannot be parsed gives way to a plain one, without group or parameters,
        // in the same place.
        if (!exchange::parsePropertyLine(line, property)) {
            property = {};
            property.name = "UID";
        } else if (exchange::unescaped(property.value) == uid) {
            lines.push_back(std::move(line));
            continue;
        }
        property.value = exchange::vcardEscaped(uid);
        lines.push_back(exchange::propertyLine(property));
    }
    if (!placed) {
        std::size_t at = 0;
        while (at < lines.size() && nameOf(lines[at]) != "VERSION") {
            ++at;
        }
        // For BEGIN, VERSION, PRODID this gives 2, and the PRODID test below makes it 3. Without a
        // VERSION the place is 1, behind the first line; the min at the insertion keeps that
        // within an empty list.
        at = at < lines.size() ? at + 1 : 1;
        if (at < lines.size() && nameOf(lines[at]) == "PRODID") {
            ++at;
        }
        lines.insert(lines.begin() + static_cast<long>(std::min(at, lines.size())),
                     "UID:" + exchange::vcardEscaped(uid));
    }
    std::string out;
    for (const std::string& line : lines) {
        exchange::appendFoldedLine(out, line);
    }
    return out;
}

}  // namespace

ServerCard readServerCard(std::string_view vcard) {
    ServerCard server;
    if (vcard.starts_with(utf8Mark)) {
        vcard.remove_prefix(utf8Mark.size());
    }
    // Checked on the raw bytes before the reader sees them, with only a leading byte order mark
    // taken off.
    if (holdsUnreadableBytes(QByteArrayView(vcard.data(), static_cast<qsizetype>(vcard.size())))) {
        server.problem = unreadableCardText;
        return server;
    }
    exchange::InputText text{std::string(vcard)};
    std::vector<ContactCard> cards;
    const exchange::ReadResult read =
        exchange::readVCards(text, cardName, [&cards](ContactCard&& card) {
            cards.push_back(std::move(card));
            return cards.size() < 2;  // a second card settles it
        });
    // The first reason that applies is the one told. cards.front() is looked at only after the
    // branches for no card and for several, so it exists there.
    if (!read.error.empty()) {
        server.problem = read.error;
    } else if (cards.empty()) {
        server.problem = "服务器发来的内容里没有名片。";
    } else if (cards.size() > 1) {
        server.problem = "服务器发来的内容里不止一张名片。";
    } else if (!cards.front().problem.empty()) {
        server.problem = cards.front().problem;
    } else if (!read.notes.empty()) {
        // A property read past could not go back with an upload: the card is not whole.
        server.problem = "名片里有一行超过 " + exchange::lineLimitText() + "，无法完整读取。";
    }
    if (!server.problem.empty()) {
        // A refused card leaves fields, stored and uid empty.
        return server;
    }
    ContactCard& card = cards.front();
    // The fields are cut before storedCardOf sees the card, so what is kept beside the record is
    // worked out from the same shortened values that go into it.
    exchange::shortenFields(card);
    server.stored = exchange::storedCardOf(card);
    server.uid = uidOf(card.whole);
    // Moving empties the card's own fields, so this comes after storedCardOf has used them.
    std::move(card.fields.begin(), card.fields.end(), server.fields.begin());
    return server;
}

std::string uploadBody(const contacts::SyncFields& fields, std::string_view base,
                       const contacts::StoredCard& localCard, const std::string& uid,
                       exchange::VCardVersion version) {
    // A base that no longer reads (it did when it was kept) leaves the record's own card.
    contacts::StoredCard over = localCard;
    // An empty base is a card not yet on the server: over stays the record's own stored card.
    if (!base.empty()) {
        ServerCard server = readServerCard(base);
        if (server.problem.empty()) {
            over = std::move(server.stored);
        }
    }
    // The views point into fields and own nothing; fields has to outlive the call that writes the
    // card.
    std::array<std::string_view, contacts::contactFieldCount> views;
    std::copy(fields.begin(), fields.end(), views.begin());
    std::string card;
    exchange::appendRecordVCard(card, views, over.vcard, over.derived, version);
    return uid.empty() ? card : withUid(card, uid);
}

// The first VERSION line decides, with or without a group. A text with none among the lines that
// start in its first 4096 bytes counts as not 4.0.
bool isVCard4(std::string_view vcard) {
    // VERSION comes before any long line: the card's first lines settle it.
    for (std::size_t start = 0; start < vcard.size() && start < 4096;) {
        std::size_t end = vcard.find('\n', start);
        end = end == std::string_view::npos ? vcard.size() : end;
        std::string_view line = vcard.substr(start, end - start);
        // Lines may end in LF or CRLF; the CR would otherwise stay on the value.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (nameOf(line) == "VERSION") {
            const std::size_t colon = line.find(':');
            return colon != std::string_view::npos &&
                   exchange::trimmed(line.substr(colon + 1)) == "4.0";
        }
        start = end + 1;
    }
    return false;
}

std::string newUid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

// The collection's path is used as it comes and only the UID is encoded: "/book" and "a b/c" give
// "/book/a%20b%2Fc.vcf". An encoded "/" cannot open a further path segment.
std::string plannedHref(std::string_view collectionPath, std::string_view uid) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string href(collectionPath);
    if (!href.ends_with('/')) {
        href += '/';
    }
    for (const char c : uid) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (unreserved) {
            href += c;
        } else {
            // A char may be signed: without the cast a byte from 0x80 up could give a negative
            // index into hex. Each byte is encoded by itself, so "é" becomes "%C3%A9".
            const auto byte = static_cast<unsigned char>(c);
            href += '%';
            href += hex[byte >> 4];
            href += hex[byte & 0xF];
        }
    }
    href += ".vcf";
    return href;
}

}  // namespace cardsync
