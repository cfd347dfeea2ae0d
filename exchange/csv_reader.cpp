#include "exchange/csv_reader.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "exchange/card_text.h"

namespace exchange {

namespace {

struct Row {
    std::vector<std::string> cells;
    std::size_t line = 0;       // where the row starts
    bool unterminated = false;  // a quoted cell ran to the end of the file
    bool tooLong = false;       // over lineLimit(): read to its end, its cells incomplete
};

// The row that starts with line (line number `number`), reading on while a quoted cell holds a
// line break; each such break is kept as one LF.
Row rowFrom(InputText& text, std::string line, std::size_t number, char separator) {
    Row row{{std::string()}, number, false};
    bool quoted = false;
    std::size_t size = 0;  // bytes of the row read so far
    for (;;) {
        size += line.size() + 1;
        row.tooLong = row.tooLong || text.lineCut() || size > lineLimit();
        // Past the limit only the quotes are followed, to find where the row ends.
        for (std::size_t k = 0; row.tooLong && k < line.size(); ++k) {
            quoted = line[k] == '"' ? !quoted : quoted;
        }
        if (row.tooLong) {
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
            } else if (c == '"' && row.cells.back().empty()) {
                quoted = true;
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
        if (!row.tooLong) {
            row.cells.back() += '\n';
        }
    }
}

bool isBlank(const Row& row) {
    return !row.tooLong && row.cells.size() == 1 && row.cells[0].empty();
}

// Where each of the seven fields comes from.
struct Columns {
    std::array<std::optional<std::size_t>, contacts::contactFieldCount> field;
    std::optional<std::size_t> given, family;  // a name in two columns
    std::vector<bool> several;                 // values joined with " ::: ": the first counts
    std::vector<std::string> ignored;
    bool ours = false;  // our own header: every cell of our export may carry one apostrophe more
};

// The headers that name each field: our own captions first, then the common export headers.
constexpr std::array<std::array<std::string_view, 4>, contacts::contactFieldCount> fieldHeaders = {{
    {"姓名", "name", "display name", ""},
    {"职务", "organization 1 - title", "job title", ""},
    {"单位", "organization 1 - name", "company", ""},
    {"地址", "address 1 - formatted", "home address", ""},
    {"qq号", "", "", ""},
    {"电话", "phone 1 - value", "mobile phone", ""},
    {"邮箱", "e-mail 1 - value", "e-mail address", ""},
}};

Columns findColumns(const std::vector<std::string>& header) {
    Columns columns;
    columns.several.assign(header.size(), false);
    columns.ours = std::equal(header.begin(), header.end(), contacts::contactFieldNames.begin(),
                              contacts::contactFieldNames.end());
    for (std::size_t k = 0; k < header.size(); ++k) {
        const std::string name = lowerAscii(trimmed(header[k]));
        bool used = false;
        for (std::size_t field = 0; field < fieldHeaders.size() && !used; ++field) {
            for (std::size_t n = 0; n < fieldHeaders[field].size(); ++n) {
                if (!fieldHeaders[field][n].empty() && name == fieldHeaders[field][n] &&
                    !columns.field[field]) {
                    columns.field[field] = k;
                    // Our own captions hold the text as it is; the others may join values.
                    columns.several[k] = n > 0;
                    used = true;
                    break;
                }
            }
        }
        if (!used && (name == "first name" || name == "given name") && !columns.given) {
            columns.given = k;
            columns.several[k] = used = true;
        } else if (!used && (name == "last name" || name == "family name") && !columns.family) {
            columns.family = k;
            columns.several[k] = used = true;
        }
        if (!used) {
            columns.ignored.push_back(header[k]);
        }
    }
    return columns;
}

std::string cellAt(const Row& row, const Columns& columns, std::optional<std::size_t> column) {
    if (!column || *column >= row.cells.size()) {
        return {};
    }
    std::string cell = row.cells[*column];
    if (columns.ours && cell.starts_with('\'')) {
        cell.erase(0, 1);
    }
    if (columns.several[*column]) {
        cell = cell.substr(0, cell.find(" ::: "));
    }
    return oneLine(cell);
}

ContactCard cardOf(const Row& row, const Columns& columns, const std::string& fileName) {
    ContactCard card;
    for (std::size_t field = 0; field < card.fields.size(); ++field) {
        card.fields[field] = cellAt(row, columns, columns.field[field]);
    }
    if (!columns.field[0]) {
        card.fields[0] =
            joinName(cellAt(row, columns, columns.given), cellAt(row, columns, columns.family));
    }
    card.place = placeInFile(fileName, row.line);
    if (row.unterminated) {
        card.problem = "引号没有结束，这一行到文件末尾都在一个格子里。";
    } else if (row.tooLong) {
        card.problem = "这一行超过 " + lineLimitText() + "，没有读取。";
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

}  // namespace

ReadResult readCsv(InputText& text, const std::string& fileName, bool tabs, const CardSink& take) {
    ReadResult read;
    std::string line;
    while (text.nextLine(line) && line.empty()) {
    }
    const char separator =
        tabs || (line.find('\t') != std::string::npos && line.find(',') == std::string::npos) ? '\t'
                                                                                              : ',';
    const Row header = rowFrom(text, line, text.lineNumber(), separator);
    if (header.tooLong) {
        read.error = "文件" + inQuotes(fileName) + "的表头超过 " + lineLimitText() + "，无法导入。";
        return read;
    }
    const Columns columns = findColumns(header.cells);
    if (!columns.field[0] && !columns.given && !columns.family) {
        read.error = "文件" + inQuotes(fileName) + "的表头里没有姓名列（找到的列：" +
                     listed(header.cells) + "）。";
        return read;
    }
    if (!columns.ignored.empty()) {
        read.notes.push_back("文件" + inQuotes(fileName) + "中这些列没有对应的字段，已忽略：" +
                             listed(columns.ignored) + "。");
    }
    while (text.nextLine(line)) {
        const Row row = rowFrom(text, std::move(line), text.lineNumber(), separator);
        if (!isBlank(row)) {
            take(cardOf(row, columns, fileName));
        }
    }
    return read;
}

}  // namespace exchange
