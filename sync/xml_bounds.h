// The bounds of an XML answer checked on its bytes as they arrive, before any XML reader holds
// them: the XML reader keeps a text, a comment or an attribute whole however long it is, and an
// open element for each level however deep.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <string>
#include <vector>

#include "sync/answer_limits.h"

namespace cardsync {

class XmlBounds {
  public:
    enum class Breach { none, depth, text, card, entries };

    explicit XmlBounds(const AnswerLimits& limits = answerLimits());

    // False once a bound is passed; nothing after that is looked at.
    bool feed(QByteArrayView bytes);
    Breach breach() const { return breach_; }
    // Why, for the person: "服务器的回答太大：…"; empty while within the bounds.
    QString breachText() const;

  private:
    enum class State { text, markup, comment, cdata, instruction, declaration };
    // An element the reader takes as one text holds its pieces together; elsewhere each piece of
    // text between markup is held alone.
    struct Open {
        bool whole = false;
        qint64 text = 0;
        qint64 limit = 0;
    };

    void inText(char c);
    void inMarkup(char c);
    void inDeclaration(char c);
    // The bytes of a comment, an instruction or a declaration, or the text of a CDATA section.
    void countMarkup();
    void endTag();
    bool fail(Breach breach);

    AnswerLimits limits_;
    State state_ = State::text;
    Breach breach_ = Breach::none;
    std::string tag_;  // the markup since its "<", bounded by textBytes
    char quote_ = 0;   // inside an attribute value or a declaration's literal
    int brackets_ = 0;
    char last_[2] = {0, 0};
    qint64 markupBytes_ = 0;
    qint64 run_ = 0;  // the piece of text since the last markup
    qint64 entries_ = 0;
    qint64 hrefs_ = 0;
    std::vector<Open> open_;
};

}  // namespace cardsync
