#include "formats/csv_reader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <vector>

#include "formats/card_text.h"
#include "formats/card_writers.h"
#include "formats/csv_headers.h"
#include "formats/vcard_property.h"

namespace exchange {

namespace {

using contacts::ContactField;
using csv::addressParts;
using csv::knownHeaders;
using csv::nameParts;
using csv::Part;

// The most columns a row may have: a spreadsheet's widest sheet. Each cell costs memory of its
// own however short, so a row of a million empty cells is refused, not stored.
constexpr std::size_t maxColumns = 16384;

// The file's lines for the rows: the lines read ahead while the header was looked for are given
// again first, then the rest of the file.
class CsvLines {
  public:
    struct Line {
        std::string text;
        std::size_t number = 0;
        bool cut = false;
        bool repaired = false;
    };

    explicit CsvLines(InputText& text) : text_(text) {}

    bool nextLine(std::string& line) {
        if (next_ < ahead_.size()) {
            Line& given = ahead_[next_++];
            line = std::move(given.text);
            number_ = given.number;
            cut_ = given.cut;
            repaired_ = given.repaired;
            return true;
        }
        if (!text_.nextLine(line)) {
            return false;
        }
        number_ = text_.lineNumber();
        cut_ = text_.lineCut();
        repaired_ = text_.lineRepaired();
        return true;
    }
    std::size_t lineNumber() const { return number_; }
    bool lineCut() const { return cut_; }
    bool lineRepaired() const { return repaired_; }

    // The next count lines, to be given again by nextLine; fewer once they hold `bytes`, so
    // that lines of megabytes are not held many at a time.
    const std::vector<Line>& readAhead(std::size_t count, std::size_t bytes) {
        ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(next_));
        next_ = 0;
        std::size_t held = 0;
        std::string line;
        while (ahead_.size() < count && held < bytes && text_.nextLine(line)) {
            held += line.size();
            ahead_.push_back(
                {std::move(line), text_.lineNumber(), text_.lineCut(), text_.lineRepaired()});
        }
        return ahead_;
    }

  private:
    InputText& text_;
    std::vector<Line> ahead_;
    std::size_t next_ = 0;
    std::size_t number_ = 0;
    bool cut_ = false;
    bool repaired_ = false;
};

struct Row {
    std::vector<std::string> cells;
    std::size_t line = 0;       // where the row starts
    bool unterminated = false;  // a quoted cell ran to the end of the file
    bool tooLong = false;       // over lineLimit(): read to its end, its cells incomplete
    bool tooWide = false;       // over maxColumns: read to its end, its cells dropped
    bool notUtf8 = false;       // a line of it is not UTF-8 where the rest of the file is
    std::size_t badLine = 0;
    std::size_t repairedLine = 0;  // the first line with bytes the text replaced by U+FFFD
};

// The row that starts with line (line number `number`), reading on while a quoted cell holds a
// line break; each such break is kept as one LF.
Row rowFrom(CsvLines& text, std::string line, std::size_t number, char separator, bool checkUtf8) {
    Row row{{std::string()}, number, false};
    bool quoted = false;
    std::size_t size = 0;  // bytes of the row read so far
    for (;;) {
        size += line.size() + 1;
        row.tooLong = row.tooLong || text.lineCut() || size > lineLimit();
        if (checkUtf8 && !row.notUtf8 && !isUtf8(line)) {
            row.notUtf8 = true;
            row.badLine = text.lineNumber();
        }
        if (text.lineRepaired() && row.repairedLine == 0) {
            row.repairedLine = text.lineNumber();
        }
        // Past a limit only the quotes are followed, to find where the row ends.
        const bool pastLimit = row.tooLong || row.tooWide;
        for (std::size_t k = 0; pastLimit && k < line.size(); ++k) {
            quoted = line[k] == '"' ? !quoted : quoted;
        }
        if (pastLimit) {
            row.cells.assign(1, std::string());
            line.clear();
        }
        for (std::size_t k = 0; k < line.size(); ++k) {
            const char c = line[k];
            if (quoted) {
                if (c == '"' && k + 1 < line.size() && line[k + 1] == '"') {
                    row.cells.back() += '"';
                    ++k;
                } else if (c == '"') {
                    quoted = false;
                } else {
                    row.cells.back() += c;
                }
            } else if (c == '"' && trimmed(row.cells.back()).empty()) {
                row.cells.back().clear();  // spaces before an opening quote are no text
                quoted = true;
            } else if (c == separator && row.cells.size() == maxColumns) {
                row.tooWide = true;
                row.cells.assign(1, std::string());
                for (++k; k < line.size(); ++k) {
                    quoted = line[k] == '"' ? !quoted : quoted;
                }
            } else if (c == separator) {
                row.cells.emplace_back();
            } else {
                row.cells.back() += c;
            }
        }
        if (!quoted) {
            return row;
        }
        if (!text.nextLine(line)) {
            row.unterminated = true;
            return row;
        }
        if (!row.tooLong && !row.tooWide) {
            row.cells.back() += '\n';
        }
    }
}

bool isBlank(const Row& row) {
    if (row.tooLong || row.tooWide || row.notUtf8) {
        return false;
    }
    return std::all_of(row.cells.begin(), row.cells.end(),
                       [](const std::string& cell) { return trimmedSpaceView(cell).empty(); });
}

struct Column {
    std::string header;  // as written
    int field = 0;       // 1..7 when it can give one of the seven fields
    int rank = 0;        // among the columns that can give the same field, lower first
    Part part = Part::none;
    // The property its cells become when they give no field.
    std::string property;
    std::string type;
    std::string addressName;  // one part of an address in several columns: the address's name
    int addressGroup = -1;    // which address
    int addressPart = -1;     // and which ADR component
    bool guessed = false;     // taken for its field by a word in its name
    std::optional<std::size_t> typeFrom;  // a "… - Type" column giving this one's TYPE
};

// The address and component a column's name gives, if any: the name before the part, and the
// part's ADR component.
std::optional<std::pair<std::string, int>> addressPartOf(const std::string& name) {
    for (const auto& [part, component] : addressParts) {
        const bool ascii = static_cast<unsigned char>(part.front()) < 0x80;
        if (!name.ends_with(part)) {
            continue;
        }
        std::string before = name.substr(0, name.size() - part.size());
        if (ascii && !before.empty() && before.back() != ' ') {
            continue;  // "Hometown" is no town
        }
        while (!before.empty() && (before.back() == ' ' || before.back() == '-')) {
            before.pop_back();
        }
        return std::pair(before, component);
    }
    return std::nullopt;
}

bool contains(const std::string& text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return text.find(word) != std::string::npos; });
}

// True when word stands in text on its own, between letters that are no ASCII letters.
bool hasWord(const std::string& text, std::string_view word) {
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        if ((at == 0 || !isLetter(text[at - 1])) && (end == text.size() || !isLetter(text[end]))) {
            return true;
        }
    }
    return false;
}

// The TYPE a telephone column's name tells.
std::string telephoneType(const std::string& name) {
    if (contains(name, {"fax", "传真"})) {
        return "fax";
    }
    if (contains(name, {"mobile", "cell", "手机", "移动"})) {
        return "cell";
    }
    if (contains(name, {"work", "business", "office", "company", "办公", "工作", "商务", "单位"})) {
        return "work";
    }
    if (contains(name, {"home", "住宅", "家庭"})) {
        return "home";
    }
    return {};
}

// An X- property named after the column: its ASCII name in upper case, else a name of ours
// with the column's own in a parameter.
CardProperty extraProperty(const std::string& header) {
    CardProperty property;
    const std::string name = upperAscii(trimmedSpace(header));
    const bool ascii = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
    });
    if (!ascii) {
        property.name = "X-LINGKABU-COLUMN";
        property.parameters.emplace_back("X-COLUMN", oneLine(header));
        return property;
    }
    std::string x = name;
    for (char& c : x) {
        const bool fits = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        c = fits ? c : '-';
    }
    property.name = x.starts_with("X-") ? x : "X-" + x;
    return property;
}

Column columnOf(const std::string& header) {
    Column column;
    column.header = header;
    const std::string name = lowerAscii(trimmedSpace(header));
    for (std::size_t k = 0; k < std::size(knownHeaders); ++k) {
        if (name == knownHeaders[k].header) {
            column.field = knownHeaders[k].field;
            column.rank = static_cast<int>(k);
            column.property = knownHeaders[k].property;
            column.type = knownHeaders[k].type;
            return column;
        }
    }
    for (const auto& [partName, part] : nameParts) {
        if (name == partName) {
            column.part = part;
            return column;
        }
    }
    if (auto part = addressPartOf(name)) {
        column.addressPart = part->second;
        column.addressName = part->first;
        return column;
    }
    // A webmail export numbers its telephones and e-mails: "Phone 2 - Value".
    const bool value = name.ends_with(" - value");
    constexpr int afterTable = static_cast<int>(std::size(knownHeaders));
    if (value && name.starts_with("phone ")) {
        column.field = ContactField::fieldTelephone;
        column.rank = afterTable;
        column.property = "TEL";
        return column;
    }
    if (value && name.starts_with("e-mail ")) {
        column.field = ContactField::fieldEmail;
        column.rank = afterTable;
        column.property = "EMAIL";
        return column;
    }
    if (value && name.starts_with("website ")) {
        column.property = "URL";
        return column;
    }
    // Else taken by a word in its name, after every column known by its whole name.
    // Not the columns about a telephone or an e-mail: its kind, its label, a name's reading.
    const bool aboutOne = name.ends_with(" - type") || name.ends_with(" - label") ||
                          contains(name, {"type", "display", "phonetic", "显示", "类型"});
    if (!aboutOne) {
        if (contains(name, {"fax", "传真"})) {
            column.property = "TEL";
            column.type = "fax";
            return column;
        }
        if (contains(name, {"phone", "mobile", "电话", "手机"}) || hasWord(name, "tel")) {
            column.field = ContactField::fieldTelephone;
            column.rank = afterTable + 1;
            column.property = "TEL";
            column.type = telephoneType(name);
            column.guessed = true;
            return column;
        }
        if (contains(name, {"e-mail", "email", "邮箱", "电子邮件"})) {
            column.field = ContactField::fieldEmail;
            column.rank = afterTable + 1;
            column.property = "EMAIL";
            column.guessed = true;
            return column;
        }
    }
    return column;
}

struct Columns {
    std::vector<Column> columns;
    // For each field, the columns that can give it, best first.
    std::array<std::vector<std::size_t>, contacts::contactFieldCount> candidates;
    std::array<std::optional<std::size_t>, 3> parts;  // given, family, middle
    std::vector<bool> isTypeColumn;
    std::vector<std::string> addressTypes;  // of each address in several columns
    bool ours = false;  // our own header: every cell of our export may carry one apostrophe more
};

// A mail program in Chinese names the given name 名字 beside its 姓氏; alone, 名字 is the name.
void givenNameBesideFamily(std::vector<Column>& columns) {
    const bool family = std::any_of(columns.begin(), columns.end(),
                                    [](const Column& c) { return c.part == Part::family; });
    const bool given = std::any_of(columns.begin(), columns.end(),
                                   [](const Column& c) { return c.part == Part::given; });
    for (Column& column : columns) {
        if (family && !given && trimmedSpace(column.header) == "名字") {
            Column given;
            given.header = column.header;
            given.part = Part::given;
            column = std::move(given);
            return;
        }
    }
}

// The candidates for one field: columns of one meaning (the same property of the same kind, known
// or guessed alike) in column order, the first non-empty giving the field; the meanings by rank.
void orderCandidates(std::vector<std::size_t>& candidates, const std::vector<Column>& columns) {
    const auto sameMeaning = [&](std::size_t a, std::size_t b) {
        return columns[a].property == columns[b].property && columns[a].type == columns[b].type &&
               columns[a].guessed == columns[b].guessed;
    };
    std::vector<int> meaningRank(columns.size(), 0);
    for (const std::size_t k : candidates) {
        meaningRank[k] = columns[k].rank;
        for (const std::size_t other : candidates) {
            if (sameMeaning(k, other)) {
                meaningRank[k] = std::min(meaningRank[k], columns[other].rank);
            }
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](std::size_t a, std::size_t b) { return meaningRank[a] < meaningRank[b]; });
}

Columns findColumns(const std::vector<std::string>& header) {
    Columns found;
    found.ours = std::equal(header.begin(), header.end(), contacts::contactFieldNames.begin(),
                            contacts::contactFieldNames.end());
    found.isTypeColumn.assign(header.size(), false);
    for (std::size_t k = 0; k < header.size(); ++k) {
        found.columns.push_back(columnOf(header[k]));
        if (found.ours) {
            Column ours;  // our captions are the seven fields in order, read as they are
            ours.header = header[k];
            ours.field = static_cast<int>(k + 1);
            found.columns.back() = ours;
        }
    }
    if (!found.ours) {
        givenNameBesideFamily(found.columns);
    }
    for (std::size_t k = 0; k < found.columns.size(); ++k) {
        const Column& column = found.columns[k];
        if (column.field > 0) {
            found.candidates[static_cast<std::size_t>(column.field - 1)].push_back(k);
        } else if (column.part != Part::none &&
                   !found.parts[static_cast<std::size_t>(column.part) - 1]) {
            found.parts[static_cast<std::size_t>(column.part) - 1] = k;
        }
    }
    for (auto& candidates : found.candidates) {
        orderCandidates(candidates, found.columns);
    }
    // The parts of one address share what comes before them in their names.
    std::vector<std::string> addresses;
    for (Column& column : found.columns) {
        if (column.addressPart < 0) {
            continue;
        }
        const auto known = std::find(addresses.begin(), addresses.end(), column.addressName);
        column.addressGroup = static_cast<int>(known - addresses.begin());
        if (known == addresses.end()) {
            addresses.push_back(column.addressName);
            const std::string type = telephoneType(column.addressName);
            found.addressTypes.push_back(type == "cell" || type == "fax" ? "" : type);
        }
    }
    // "Phone 1 - Type" gives the TYPE of "Phone 1 - Value"; by name, as a wide header would
    // make comparing every pair slow.
    std::unordered_map<std::string, std::vector<std::size_t>> byName;
    for (std::size_t v = 0; v < header.size(); ++v) {
        byName[lowerAscii(trimmedSpace(header[v]))].push_back(v);
    }
    for (std::size_t k = 0; k < header.size(); ++k) {
        const std::string name = lowerAscii(trimmedSpace(header[k]));
        if (!name.ends_with(" - type")) {
            continue;
        }
        const auto values = byName.find(name.substr(0, name.size() - 7) + " - value");
        for (const std::size_t v :
             values == byName.end() ? std::vector<std::size_t>() : values->second) {
            found.columns[v].typeFrom = k;
            found.isTypeColumn[k] = true;
        }
    }
    return found;
}

// A kind told in a column of its own ("Home Fax", "Mobile") as a TYPE list: home,fax; cell.
std::string typeList(std::string_view kind) {
    std::string list;
    std::string word;
    const std::string lower = lowerAscii(trimmedSpaceView(kind));
    for (std::size_t k = 0; k <= lower.size(); ++k) {
        if (k < lower.size() && lower[k] != ' ' && lower[k] != ',' && lower[k] != ';') {
            word += lower[k];
            continue;
        }
        if (!word.empty()) {
            list += (list.empty() ? "" : ",") + (word == "mobile" ? std::string("cell") : word);
        }
        word.clear();
    }
    return list;
}

// A date a spreadsheet writes year first (1999/11/11, 1999.11.11, 1999年11月11日, a time after
// it) as a vCard date, 1999-11-11; any other text as it is.
std::string vcardDate(std::string_view text) {
    const std::string value = trimmedSpace(text);
    std::array<int, 3> parts{};
    std::size_t k = 0;
    for (std::size_t part = 0; part < parts.size(); ++part) {
        const std::size_t start = k;
        while (k < value.size() && value[k] >= '0' && value[k] <= '9' && k - start < 4) {
            parts[part] = parts[part] * 10 + (value[k++] - '0');
        }
        const std::size_t digits = k - start;
        if (digits == 0 || (part == 0 && digits != 4) || (part > 0 && digits > 2)) {
            return value;
        }
        if (part < 2) {
            const std::string_view rest = std::string_view(value).substr(k);
            const std::size_t separator =
                rest.starts_with("年") || rest.starts_with("月")                        ? 3
                : !rest.empty() && (rest[0] == '/' || rest[0] == '.' || rest[0] == '-') ? 1
                                                                                        : 0;
            if (separator == 0) {
                return value;
            }
            k += separator;
        }
    }
    const std::string_view after = std::string_view(value).substr(k);
    if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31 ||
        !(after.empty() || after == "日" || after.starts_with(' '))) {
        return value;
    }
    char date[11];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", parts[0], parts[1], parts[2]);
    return date;
}

class RowReader {
  public:
    RowReader(const Row& row, const Columns& columns) : row_(row), columns_(columns) {
        used_.assign(columns.columns.size(), false);
        madeProperty_.assign(columns.columns.size(), false);
        values_.reserve(columns.columns.size());
        for (std::size_t column = 0; column < columns.columns.size(); ++column) {
            values_.push_back(splitValues(column));
        }
    }

    ContactCard card() {
        card_.ours = columns_.ours;
        for (std::size_t field = 0; field < card_.fields.size(); ++field) {
            for (const std::size_t column : columns_.candidates[field]) {
                const std::vector<std::string_view>& values = valuesOf(column);
                const auto taken = std::find_if(values.begin(), values.end(), [&](auto value) {
                    return fits(static_cast<int>(field + 1), value);
                });
                if (taken != values.end()) {
                    card_.fields[field] = fieldText(*taken);
                    used_[column] = true;
                    // The rest of a joined cell stays on the card.
                    for (auto value = values.begin(); value != values.end(); ++value) {
                        if (value != taken) {
                            addProperty(column, *value);
                        }
                    }
                    break;
                }
            }
        }
        setNameParts();
        addAddresses();
        for (std::size_t column = 0; column < columns_.columns.size(); ++column) {
            if (used_[column] || (columns_.isTypeColumn[column] && typeTaken(column))) {
                continue;
            }
            for (const std::string_view value : valuesOf(column)) {
                addProperty(column, value);
            }
        }
        nameFromTheRest();
        return std::move(card_);
    }

  private:
    const Row& row_;
    const Columns& columns_;
    ContactCard card_;
    std::vector<bool> used_;
    std::vector<bool> madeProperty_;  // the column's cell, or part of it, became a property
    // Each column's, split once: views of the row's cells, as a row may be 16 MiB.
    std::vector<std::vector<std::string_view>> values_;

    std::string_view cell(std::size_t column) const {
        if (column >= row_.cells.size()) {
            return {};
        }
        std::string_view text = row_.cells[column];
        if (columns_.ours && text.starts_with('\'')) {
            text.remove_prefix(1);
        }
        return text;
    }

    // The cell's values: a webmail export joins several with " ::: "; none when it is blank.
    std::vector<std::string_view> splitValues(std::size_t column) const {
        const std::string_view text = cell(column);
        std::vector<std::string_view> values;
        if (columns_.ours) {
            if (!text.empty()) {
                values.emplace_back(text);
            }
            return values;
        }
        for (std::size_t from = 0;;) {
            const std::size_t at = text.find(" ::: ", from);
            const std::string_view value =
                trimmedSpaceView(text.substr(from, at == std::string_view::npos ? at : at - from));
            if (!value.empty()) {
                values.emplace_back(value);
            }
            if (at == std::string_view::npos) {
                return values;
            }
            from = at + 5;
        }
    }

    const std::vector<std::string_view>& valuesOf(std::size_t column) const {
        return values_[column];
    }

    std::string fieldText(std::string_view text) const {
        return columns_.ours ? oneLine(text) : trimmedSpace(oneLine(text));
    }

    // An e-mail field holds an address: a placeholder without @ (urn:li:member:…) stays aside.
    bool fits(int field, std::string_view value) const {
        return columns_.ours || field != ContactField::fieldEmail ||
               value.find('@') != std::string_view::npos;
    }

    // A type column whose value column makes a property gives that property its TYPE.
    bool typeTaken(std::size_t typeColumn) const {
        for (std::size_t k = 0; k < columns_.columns.size(); ++k) {
            if (columns_.columns[k].typeFrom == typeColumn &&
                (madeProperty_[k] || (!used_[k] && !valuesOf(k).empty()))) {
                return true;
            }
        }
        return false;
    }

    void addProperty(std::size_t column, std::string_view value) {
        const Column& from = columns_.columns[column];
        madeProperty_[column] = true;
        CardProperty property;
        const bool noAddress = from.property == "EMAIL" && value.find('@') == value.npos;
        if (from.property.empty() || noAddress) {
            property = extraProperty(from.header);
        } else {
            property.name = from.property;
        }
        std::string type = from.type;
        if (from.typeFrom) {
            const std::string given = typeList(cell(*from.typeFrom));
            type = given.empty() ? type : given;
        }
        if (!type.empty()) {
            property.parameters.emplace_back("TYPE", type);
        }
        const bool date = property.name == "BDAY" || property.name == "ANNIVERSARY";
        property.value = vcardEscaped(date ? vcardDate(value) : std::string(value));
        card_.whole.properties.push_back(std::move(property));
    }

    // Each address in several columns as one ADR, which gives the address when no column did.
    void addAddresses() {
        for (std::size_t group = 0; group < columns_.addressTypes.size(); ++group) {
            std::array<std::string, 7> parts;
            bool any = false;
            for (std::size_t column = 0; column < columns_.columns.size(); ++column) {
                const Column& from = columns_.columns[column];
                if (from.addressGroup != static_cast<int>(group) || valuesOf(column).empty()) {
                    continue;
                }
                std::string& part = parts[static_cast<std::size_t>(from.addressPart)];
                part += (part.empty() ? "" : " ") + oneLine(valuesOf(column)[0]);
                used_[column] = any = true;
            }
            if (!any) {
                continue;
            }
            CardProperty adr{"", "ADR", {}, vcardEscaped(parts[0])};
            for (std::size_t k = 1; k < parts.size(); ++k) {
                adr.value += ";" + vcardEscaped(parts[k]);
            }
            if (!columns_.addressTypes[group].empty()) {
                adr.parameters.emplace_back("TYPE", columns_.addressTypes[group]);
            }
            std::string& address = card_.fields[ContactField::fieldAddress - 1];
            if (address.empty()) {
                address = fieldText(addressText(adr.value));
                card_.whole.sources[ContactField::fieldAddress - 1].property =
                    static_cast<int>(card_.whole.properties.size());
            }
            card_.whole.properties.push_back(std::move(adr));
        }
    }

    // Given, family and middle name: the name when no column gave one, else an N property.
    void setNameParts() {
        const auto part = [&](Part which) {
            const auto column = columns_.parts[static_cast<std::size_t>(which) - 1];
            if (!column) {
                return std::string();
            }
            used_[*column] = true;
            const auto& values = valuesOf(*column);
            return values.empty() ? std::string() : fieldText(values[0]);
        };
        const std::string given = part(Part::given), family = part(Part::family),
                          middle = part(Part::middle);
        if (given.empty() && family.empty() && middle.empty()) {
            return;
        }
        std::string& name = card_.fields[ContactField::fieldName - 1];
        if (name.empty()) {
            const std::string first =
                middle.empty() ? given
                               : given + (isAllHan(given) && isAllHan(middle) ? "" : " ") + middle;
            name = joinName(trimmedSpace(first), family);
        }
        // N from the columns themselves, for the readers that build the name from it.
        card_.whole.properties.push_back(
            {"",
             "N",
             {},
             vcardEscaped(family) + ";" + vcardEscaped(given) + ";" + vcardEscaped(middle) + ";;"});
    }

    // A row without a name is named by its form of address, nickname or work unit, and by its
    // e-mail or telephone only when it has none of them; a row with any value is never one
    // without content.
    void nameFromTheRest() {
        std::string& name = card_.fields[ContactField::fieldName - 1];
        if (!name.empty() || columns_.ours) {
            return;
        }
        for (const std::string_view naming : csv::namingHeaders) {
            for (std::size_t column = 0; column < columns_.columns.size(); ++column) {
                if (!valuesOf(column).empty() &&
                    lowerAscii(trimmedSpace(columns_.columns[column].header)) == naming) {
                    name = fieldText(valuesOf(column).front());
                    return;
                }
            }
        }
        for (const int other : {ContactField::fieldWorkUnit, ContactField::fieldEmail,
                                ContactField::fieldTelephone}) {
            if (!card_.fields[static_cast<std::size_t>(other - 1)].empty()) {
                name = card_.fields[static_cast<std::size_t>(other - 1)];
                return;
            }
        }
        for (std::size_t column = 0; column < columns_.columns.size() && name.empty(); ++column) {
            if (!columns_.isTypeColumn[column] && !valuesOf(column).empty()) {
                name = fieldText(valuesOf(column).front());
            }
        }
    }
};

ContactCard cardOf(const Row& row, const Columns& columns, const PlacesInFile& placeOf) {
    ContactCard card = RowReader(row, columns).card();
    card.place = placeOf(row.line);
    if (row.unterminated) {
        card.problem = "引号没有结束，这一行到文件末尾都在一个格子里。";
    } else if (row.tooLong) {
        card.problem = "这一行超过 " + lineLimitText() + "，没有读取。";
    } else if (row.tooWide) {
        card.problem = "这一行超过 " + std::to_string(maxColumns) + " 列，没有读取。";
    } else if (row.notUtf8) {
        // A row over several lines names the line that is not.
        card.problem = (row.badLine == row.line ? std::string("这一行")
                                                : "第 " + std::to_string(row.badLine) + " 行") +
                       "的文字不是有效的 UTF-8（文件的其余部分是 UTF-8）。";
        // Refused; the best reading of its bytes names it for the person.
        for (std::string& field : card.fields) {
            field = oneLine(decodeGuessed(field).value_or(""));
        }
        card.whole = {};
    }
    if (row.repairedLine != 0) {
        card.repaired =
            "第 " + std::to_string(row.repairedLine) + " 行有无法识别的字节，已经用 � 代替";
    }
    return card;
}

std::string listed(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
        list += (list.empty() ? "" : "、") + inShortQuotes(name);
    }
    return list.empty() ? "（没有列）" : list;
}

// How far down a file the header is looked for.
constexpr std::size_t headerSearchLines = 20;
constexpr std::size_t headerSearchBytes = 1 << 20;

// The line's cells, as far as one line gives them.
std::vector<std::string> cellsOfLine(std::string_view line, char separator) {
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == separator && !quoted) {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    return cells;
}

// A header beyond doubt: a name-like column and at least two other headers known by name.
bool isClearHeader(std::string_view line, char separator) {
    int named = 0;
    int known = 0;
    for (const std::string& cell : cellsOfLine(line, separator)) {
        const Column column = columnOf(cell);
        const bool nameLike = column.field == ContactField::fieldName ||
                              column.part == Part::given || column.part == Part::family;
        named += nameLike ? 1 : 0;
        known += !column.guessed && (column.field > 0 || column.part != Part::none ||
                                     column.addressPart >= 0 || !column.property.empty())
                     ? 1
                     : 0;
    }
    return named > 0 && known >= 3;
}

// The separator the header uses most, outside quotes: comma, semicolon or tab.
char separatorOf(const std::string& header, bool tabs) {
    std::size_t commas = 0, semicolons = 0, tabCount = 0;
    bool quoted = false;
    for (const char c : header) {
        quoted = c == '"' ? !quoted : quoted;
        commas += !quoted && c == ',' ? 1 : 0;
        semicolons += !quoted && c == ';' ? 1 : 0;
        tabCount += !quoted && c == '\t' ? 1 : 0;
    }
    if (tabCount > 0 && (tabs ? tabCount >= commas : tabCount > commas) && tabCount >= semicolons) {
        return '\t';
    }
    return semicolons > commas ? ';' : ',';
}

// The telephone and e-mail columns that give no field while another column gives it, and
// those taken for one by a word in their name: said plainly, as people look for them. Only the
// columns that hold something (filled, by column) are named: a mail program's export has a
// dozen telephone columns, most of them empty.
std::string telephonesAndEmailsNote(const Columns& columns, const std::vector<bool>& filled,
                                    const std::string& fileName) {
    std::vector<std::string> kept, guessed;
    for (const int field : {ContactField::fieldTelephone, ContactField::fieldEmail}) {
        const auto& candidates = columns.candidates[static_cast<std::size_t>(field - 1)];
        for (std::size_t k = 0; k < candidates.size(); ++k) {
            const Column& column = columns.columns[candidates[k]];
            if (candidates[k] >= filled.size() || !filled[candidates[k]]) {
                continue;
            }
            if (column.guessed && k == 0) {
                guessed.push_back(column.header);
            } else if (k > 0) {
                kept.push_back(column.header);
            }
        }
    }
    std::string note;
    if (!guessed.empty()) {
        note += "注意：文件" + inQuotes(fileName) + "中按列名把" + listed(guessed) +
                "当作了电话或邮箱列。";
    }
    if (!kept.empty()) {
        note += std::string(note.empty() ? "注意：" : "") + "文件" + inQuotes(fileName) +
                "中另有电话或邮箱列" + listed(kept) +
                "：只有在前面的列空着时才放进“电话”“邮箱”字段，其余保存在名片里，导出时一并导出。";
    }
    return note;
}

}  // namespace

ReadResult readCsv(InputText& input, const std::string& fileName, bool tabs, const CardSink& take) {
    ReadResult read;
    CsvLines text(input);
    std::string line;
    while (text.nextLine(line) && trimmedSpace(line).empty()) {
    }
    // A spreadsheet may name its separator in a first line of its own: sep=;
    char separator = separatorOf(line, tabs);
    bool separatorNamed = false;
    if (const std::string hint = lowerAscii(trimmedSpace(line));
        hint.size() == 5 && hint.starts_with("sep=")) {
        separator = line[line.find('=') + 1];
        separatorNamed = true;
        while (text.nextLine(line) && trimmedSpace(line).empty()) {
        }
    }
    // Lines above the header (an export's notes): the header is the first of the first lines
    // that looks like one.
    if (!isClearHeader(line, separator)) {
        const auto& ahead = text.readAhead(headerSearchLines - 1, headerSearchBytes);
        const std::size_t firstNumber = text.lineNumber();
        for (std::size_t k = 0; k < ahead.size(); ++k) {
            const char own = separatorNamed ? separator : separatorOf(ahead[k].text, tabs);
            if (!isClearHeader(ahead[k].text, own)) {
                continue;
            }
            for (std::size_t skipped = 0; skipped <= k; ++skipped) {
                text.nextLine(line);
            }
            separator = own;
            read.notes.push_back(
                "文件" + inQuotes(fileName) + "第 " + std::to_string(text.lineNumber()) +
                " 行是表头，前面第 " + std::to_string(firstNumber) + " 至 " +
                std::to_string(text.lineNumber() - 1) + " 行不是联系人，没有导入。");
            break;
        }
    }
    // A text read from memory is as it came: a line that is not UTF-8 is its row's alone. A
    // file's lines come valid, bytes that were not replaced.
    const bool checkUtf8 = !input.decoded() && !input.replacesInvalidBytes();
    const Row header = rowFrom(text, line, text.lineNumber(), separator, checkUtf8);
    if (header.tooLong) {
        read.error = "文件" + inQuotes(fileName) + "的表头超过 " + lineLimitText() + "，无法导入。";
        return read;
    }
    if (header.tooWide) {
        read.error = "文件" + inQuotes(fileName) + "的表头超过 " + std::to_string(maxColumns) +
                     " 列，无法导入。";
        return read;
    }
    if (header.notUtf8) {
        read.error = "文件" + inQuotes(fileName) + "的表头不是有效的 UTF-8，无法导入。";
        return read;
    }
    const Columns columns = findColumns(header.cells);
    const bool anyField = std::any_of(columns.candidates.begin(), columns.candidates.end(),
                                      [](const auto& candidates) { return !candidates.empty(); }) ||
                          columns.parts[0] || columns.parts[1];
    if (!anyField) {
        read.error = "文件" + inQuotes(fileName) +
                     "的表头里没有姓名列，也没有单位、电话或邮箱列（找到的列：" +
                     listed(header.cells) + "）。";
        return read;
    }
    const PlacesInFile placeOf(fileName);
    std::vector<bool> filled(header.cells.size(), false);
    while (text.nextLine(line)) {
        Row row = rowFrom(text, std::move(line), text.lineNumber(), separator, checkUtf8);
        for (std::size_t k = 0; k < row.cells.size() && k < filled.size(); ++k) {
            filled[k] = filled[k] || !row.cells[k].empty();
        }
        if (isBlank(row)) {
            continue;
        }
        ContactCard card = cardOf(row, columns, placeOf);
        row = {};  // its cells are in the card now: not kept twice while the card is stored
        if (!take(std::move(card))) {
            return read;
        }
    }
    if (const std::string note = telephonesAndEmailsNote(columns, filled, fileName);
        !note.empty()) {
        read.notes.push_back(note);
    }
    return read;
}

}  // namespace exchange
