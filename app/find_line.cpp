#include "app/find_line.h"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "matching/pinyin.h"
#include "toolkit/find_line.h"
#include "toolkit/toolkit.h"

namespace app {
namespace {

constexpr const char* findBar = "查找栏";
constexpr const char* findBox = "查找框";
constexpr const char* findCount = "查找结果";
// Past this many the count says "1000 多个" rather than counting them all.
constexpr std::size_t countedMatches = 1000;

struct Matches {
    std::vector<std::int64_t> ids;
    bool more = false;  // more than countedMatches
    std::size_t shown = 0;
};

Matches& matches() {
    static Matches found;
    return found;
}

std::string countText(const Matches& found) {
    if (found.ids.empty()) {
        return "没有匹配";
    }
    const std::string total = found.more ? std::to_string(countedMatches) + " 多个"
                                         : std::to_string(found.ids.size()) + " 个";
    return "第 " + std::to_string(found.shown + 1) + " 个，共 " + total;
}

// The card follows the match; a screen reader hears its name and the count.
void showMatch() {
    toolkit::Window& card = *toolkit::findWindow(mainWindowName);
    Matches& found = matches();
    const std::string count = countText(found);
    toolkit::setText(card, findCount, count);
    std::string name;
    if (!found.ids.empty() && contacts::recordEngine().goRecordId(found.ids[found.shown])) {
        showCurrentRecord();
        name = contacts::recordEngine().readField(contacts::fieldName).text + "，";
    }
    toolkit::setSpokenText(card, findBox, name + count);
}

void edited(const std::string& text) {
    Matches& found = matches();
    found = {};
    if (text.find_first_not_of(" \t") == std::string::npos) {
        toolkit::setText(*toolkit::findWindow(mainWindowName), findCount, "");
        return;  // nothing typed yet: nothing to find
    }
    std::vector<std::int64_t> ids;
    bool more = false;
    if (!contacts::recordEngine().findMatching(text, countedMatches, ids, more)) {
        toolkit::messageBox(contacts::recordEngine().lastErrorText(), toolkit::styleOk);
    }
    found.ids = std::move(ids);
    found.more = more;
    showMatch();
}

void step(int by) {
    Matches& found = matches();
    if (found.ids.empty()) {
        return;
    }
    const auto count = static_cast<std::int64_t>(found.ids.size());
    found.shown = static_cast<std::size_t>(
        ((static_cast<std::int64_t>(found.shown) + by) % count + count) % count);
    showMatch();
}

}  // namespace

void bindFindLine(toolkit::Window& card) {
    // ICU's readings take some 80 ms to make: made beside the card's start, not at the first key.
    static const bool preparing = [] {
        std::thread(matching::prepareReadings).detach();
        return true;
    }();
    (void)preparing;
    toolkit::makeFindLine(card, findBar, findBox, {edited, [] { step(1); }, [] { step(-1); }});
}

}  // namespace app
