/*
 * Measures an XML answer byte by byte against limits on text length, card size, nesting depth and
 * number of entries, without building a document. A small state machine tells text from tags,
 * comments, instructions, CDATA and declarations, and a stack of open elements decides which limit
 * the text counts against. All state lives in the object, so chunks may be cut anywhere, even
 * inside a tag, but must be fed in order. The first breach is final: later bytes are not looked
 * at, and breachText puts it into words.
 */
#include "sync/xml_bounds.h"

#include "sync/http_failure_texts.h"

namespace cardsync {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The local name of the element a start tag opens: "d:response x='1'" → "response".
std::string_view localName(std::string_view tag) {
    std::size_t end = 0;
    while (end < tag.size() && !isSpace(tag[end]) && tag[end] != '/') {
        ++end;
    }
    const std::string_view name = tag.substr(0, end);
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The elements whose text the multistatus reader takes whole.
bool readWhole(std::string_view name) {
    for (const std::string_view whole :
         {"href", "status", "getetag", "displayname", "sync-token", "getctag"}) {
        if (name == whole) {
            return true;
        }
    }
    return false;
}

// True while the shorter of the two is a prefix of the longer: "!-" may still become "!--",
// whereas "!D" can become neither a comment nor CDATA.
bool startsAs(const std::string& tag, std::string_view whole) {
    return whole.substr(0, std::min(whole.size(), tag.size())) ==
           std::string_view(tag).substr(0, std::min(whole.size(), tag.size()));
}

}  // namespace

XmlBounds::XmlBounds(const AnswerLimits& limits) : limits_(limits) {}

bool XmlBounds::fail(Breach breach) {
    breach_ = breach;
    return false;
}

bool XmlBounds::feed(QByteArrayView bytes) {
    for (const char c : bytes) {
        if (breach_ != Breach::none) {
            return false;
        }
        switch (state_) {
            case State::text:
                inText(c);
                break;
            case State::markup:
                inMarkup(c);
                break;
            case State::comment:
                countMarkup();
                if (c == '>' && last_[0] == '-' && last_[1] == '-') {
                    state_ = State::text;
                }
                break;
            case State::instruction:
                countMarkup();
                if (c == '>' && last_[1] == '?') {
                    state_ = State::text;
                }
                break;
            case State::cdata:
                // CDATA counts as text of the element around it, its closing "]]>" included; a '<'
                // in it opens no tag because the state is not text.
                inText(c);
                if (c == '>' && last_[0] == ']' && last_[1] == ']') {
                    state_ = State::text;
                }
                break;
            case State::declaration:
                inDeclaration(c);
                break;
        }
        // Moved on after the switch, so that each case sees in last_ the two bytes before c.
        last_[0] = last_[1];
        last_[1] = c;
    }
    return breach_ == Breach::none;
}

void XmlBounds::inText(char c) {
    if (c == '<' && state_ == State::text) {
        state_ = State::markup;
        tag_.clear();
        quote_ = 0;
        run_ = 0;
        return;
    }
    // Outside the elements read whole, only one unbroken run of text is bounded, and the next tag
    // resets it. Within them the count stays with the element, so comments or CDATA sections
    // cannot split a long value into short ones.
    if (open_.empty() || !open_.back().whole) {
        if (++run_ > limits_.textBytes) {
            fail(Breach::text);
        }
        return;
    }
    Open& open = open_.back();
    if (++open.text > open.limit) {
        fail(open.limit == limits_.cardBytes ? Breach::card : Breach::text);
    }
}

void XmlBounds::countMarkup() {
    if (++markupBytes_ > limits_.textBytes) {
        fail(Breach::text);
    }
}

void XmlBounds::inMarkup(char c) {
    // Bounds a tag whose '>' never comes, since tag_ is kept in memory until then.
    if (static_cast<qint64>(tag_.size()) >= limits_.textBytes) {
        fail(Breach::text);
        return;
    }
    if (tag_.empty() && c == '?') {
        state_ = State::instruction;
        markupBytes_ = 0;
        return;
    }
    if (!tag_.empty() && tag_.front() == '!') {
        tag_ += c;
        if (tag_ == "!--") {
            state_ = State::comment;
            markupBytes_ = 0;
            last_[1] = 0;  // "<!-->" does not end the comment
        } else if (tag_ == "![CDATA[") {
            state_ = State::cdata;
            last_[1] = 0;
        } else if (!startsAs(tag_, "!--") && !startsAs(tag_, "![CDATA[")) {
            state_ = State::declaration;
            markupBytes_ = static_cast<qint64>(tag_.size());
            brackets_ = 0;
            quote_ = 0;
            // The byte that ruled out a comment and CDATA is the declaration's own and may be a
            // quote, a bracket or its end, so it is handled here as well.
            inDeclaration(c);
        }
        return;
    }
    // A '>' inside a quoted attribute value does not end the tag, and only the same kind of quote
    // closes the value.
    if (quote_ != 0) {
        quote_ = c == quote_ ? 0 : quote_;
    } else if (c == '"' || c == '\'') {
        quote_ = c;
    } else if (c == '>') {
        endTag();
        state_ = State::text;
        return;
    }
    tag_ += c;
}

void XmlBounds::inDeclaration(char c) {
    countMarkup();
    if (quote_ != 0) {
        quote_ = c == quote_ ? 0 : quote_;
    } else if (c == '"' || c == '\'') {
        quote_ = c;
    } else if (c == '[') {
        ++brackets_;
    } else if (c == ']') {
        --brackets_;
    } else if (c == '>' && brackets_ <= 0) {
        // Inside the brackets of a DOCTYPE each inner declaration has its own '>', so only one
        // outside them ends the whole.
        state_ = State::text;
    }
}

void XmlBounds::endTag() {
    // An end tag closes the innermost element without comparing names; with nothing open it is
    // ignored.
    if (!tag_.empty() && tag_.front() == '/') {
        if (!open_.empty()) {
            open_.pop_back();
        }
        return;
    }
    const bool empty = !tag_.empty() && tag_.back() == '/';
    const std::string_view name = localName(tag_);
    // The root is level 1, so a response counts as an entry only directly beneath it, at level 2.
    const std::size_t level = open_.size() + 1;
    // What the reader keeps one of each: the responses, and the hrefs within them.
    const bool response = name == "response" && level == 2;
    // Counted before the check for an empty element, so "<response/>" uses up an entry too. Hrefs
    // count at any level, across the whole answer.
    if ((response && ++entries_ > limits_.entries) ||
        (name == "href" && ++hrefs_ > limits_.entries)) {
        fail(Breach::entries);
        return;
    }
    if (empty) {
        return;
    }
    // With a depth limit of 3, a third nested element is opened and a fourth is a breach; an empty
    // element is not measured, as it never stays open.
    if (static_cast<int>(level) > limits_.depth) {
        fail(Breach::depth);
        return;
    }
    const bool card = name == "address-data";
    // The limit is fixed when the element opens, and inText tells a card breach from a text breach
    // by it.
    open_.push_back({card || readWhole(name), 0, card ? limits_.cardBytes : limits_.textBytes});
}

QString XmlBounds::breachText() const {
    switch (breach_) {
        case Breach::none:
            return {};
        case Breach::depth:
            return QStringLiteral("服务器的回答太大：元素嵌套超过 %1 层。").arg(limits_.depth);
        case Breach::text:
            return QStringLiteral("服务器的回答太大：其中一项超过 %1。")
                .arg(byteSizeText(limits_.textBytes));
        case Breach::card:
            return QStringLiteral("服务器的回答太大：其中一张名片超过 %1。")
                .arg(byteSizeText(limits_.cardBytes));
        case Breach::entries:
            return tooManyEntriesFailure().text;
    }
    return {};
}

}  // namespace cardsync
