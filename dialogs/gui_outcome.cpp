#include "dialogs/gui_outcome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <algorithm>
#include <sstream>
#include <vector>

#include "door/holder_door.h"
#include "door/progress_line.h"
#include "toolkit/toolkit.h"

namespace exchange {

namespace {

QString toQString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A message this short shows whole, as a plain box.
constexpr std::size_t wholeLines = 25;
constexpr std::size_t wholeCharacters = 2000;
// The summary of a longer one.
constexpr std::size_t summaryLines = 8;
constexpr std::size_t summaryBytes = 900;  // about 300 Chinese characters

struct BoxText {
    std::string summary;
    std::string details;  // empty: the summary is the whole message
};

std::vector<std::string> linesOf(const std::string& message) {
    std::vector<std::string> lines;
    std::istringstream in(message);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The list entries (indented) stay in the scrolled area; of the other lines the first few, and
// always the last, which holds the question or the last word.
BoxText boxTextOf(const std::string& whole) {
    // The line break that ends every message would show as a blank line.
    const std::string message = whole.substr(0, whole.find_last_not_of('\n') + 1);
    const std::vector<std::string> lines = linesOf(message);
    if (lines.size() <= wholeLines &&
        QString::fromStdString(message).size() <= static_cast<qsizetype>(wholeCharacters)) {
        return {message, {}};
    }
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        if (line.rfind("  ", 0) != 0 && !line.empty()) {
            kept.push_back(line);
        }
    }
    std::string summary;
    std::size_t taken = 0;
    for (; taken + 1 < kept.size() && taken + 1 < summaryLines &&
           summary.size() + kept[taken].size() <= summaryBytes;
         ++taken) {
        summary += kept[taken] + "\n";
    }
    if (taken + 1 < kept.size()) {
        summary += "……\n";
    }
    if (!kept.empty()) {
        summary += kept.back().substr(0, summaryBytes);
    }
    return {summary, message};
}

// Fixes its size from its layout as every message box does, then takes from the scrolled area
// whatever would reach past the screen.
class OutcomeBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

    QPlainTextEdit* details = nullptr;

  protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        const QScreen* screen = this->screen();
        if (details == nullptr || screen == nullptr) {
            return;
        }
        const int frame = frameGeometry().height() - height();
        const int excess = frameGeometry().height() - screen->availableGeometry().height() + frame;
        if (excess > 0) {
            details->setFixedHeight(std::max(40, details->height() - excess));
            setFixedHeight(height() - excess);
        }
        move(x(), std::max(screen->availableGeometry().top(), y()));
    }
};

}  // namespace

int showMessage(const std::string& message, bool question, QWidget* over) {
    const BoxText text = boxTextOf(message);
    OutcomeBox box(over);
    box.setObjectName(QStringLiteral("messageBox"));
    box.setWindowTitle(QStringLiteral("翎卡簿"));
    QFont font = box.font();
    font.setPixelSize(12);
    box.setFont(font);
    box.setTextFormat(Qt::PlainText);  // the texts quote the cards
    box.setText(toQString(text.summary));
    box.setIcon(question ? QMessageBox::Question : QMessageBox::NoIcon);
    if (question) {
        box.addButton(QMessageBox::Yes)->setText(QStringLiteral("是(&Y)"));
        box.addButton(QMessageBox::No)->setText(QStringLiteral("否(&N)"));
        box.setDefaultButton(QMessageBox::No);
    } else {
        box.addButton(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    }
    if (!text.details.empty()) {
        auto* details = new QPlainTextEdit(&box);
        details->setObjectName(QStringLiteral("details"));
        details->setReadOnly(true);
        details->setLineWrapMode(QPlainTextEdit::NoWrap);
        details->setPlainText(toQString(text.details));
        const QScreen* screen = box.screen();
        const QRect available =
            screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 800, 600);
        details->setFixedHeight(std::min(240, available.height() / 3));
        details->setMinimumWidth(std::min(520, available.width() * 2 / 3));
        if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
            // Below the text, above the buttons, across the box.
            const int buttonsRow = grid->rowCount() - 1;
            QLayoutItem* buttons = grid->itemAtPosition(buttonsRow, 0);
            grid->removeItem(buttons);
            grid->addWidget(details, buttonsRow, 0, 1, grid->columnCount());
            grid->addItem(buttons, buttonsRow + 1, 0, 1, grid->columnCount());
        }
        box.details = details;
    }
    box.exec();
    if (!question) {
        return toolkit::answerOk;
    }
    return box.clickedButton() != nullptr &&
                   box.standardButton(box.clickedButton()) == QMessageBox::Yes
               ? toolkit::answerYes
               : toolkit::answerNo;
}

ProgressWindow::ProgressWindow(QWidget* over) : dialog_(over) {
    dialog_.setWindowTitle(QStringLiteral("翎卡簿"));
    dialog_.setCancelButtonText(QStringLiteral("取消"));
    dialog_.setWindowModality(Qt::ApplicationModal);
    dialog_.setAutoClose(false);
    dialog_.setAutoReset(false);
    dialog_.setMinimumDuration(0);
    dialog_.setMinimumWidth(360);
    // The dialog's own timer, started as it is made, would show it after 4 s whatever became of
    // the import: it shows only when asked here.
    dialog_.reset();
    dialog_.hide();
}

bool ProgressWindow::operator()(const ImportProgress& progress) {
    if (closed_) {
        return !cancelled();
    }
    if (!dialog_.isVisible() && (progress.seconds < 1.0 || progress.done)) {
        return true;
    }
    // Reports come with every batch of a request through the door; a person sees ten a second.
    if (dialog_.isVisible() && !progress.done && sinceDrawn_.isValid() &&
        sinceDrawn_.elapsed() < 100) {
        return !dialog_.wasCanceled();
    }
    sinceDrawn_.start();
    if (progress.done) {
        // The commit, and perhaps the question, yet to come: no cancelling now.
        dialog_.setCancelButton(nullptr);
        dialog_.setLabelText(QStringLiteral("正在写入联系人文件…"));
    } else {
        dialog_.setLabelText(toQString(progressLine(progress)));
    }
    if (progress.totalBytes > 0) {
        dialog_.setRange(0, 1000);
        dialog_.setValue(static_cast<int>(
            std::min<std::uint64_t>(1000, progress.bytesRead * 1000 / progress.totalBytes)));
    } else {
        dialog_.setRange(0, 0);
    }
    dialog_.show();
    QApplication::processEvents();
    return !dialog_.wasCanceled();
}

void ProgressWindow::showAtOnce(const std::string& label) {
    if (closed_) {
        return;
    }
    dialog_.setLabelText(toQString(label));
    dialog_.setRange(0, 0);
    dialog_.show();
    QApplication::processEvents();
}

bool ProgressWindow::waitingForTurn(bool waiting) {
    if (closed_) {
        return !cancelled();
    }
    if (!waiting) {
        // The turn came: the import's reports follow.
        dialog_.setLabelText(QStringLiteral("正在导入联系人…"));
        return true;
    }
    if (!dialog_.isVisible() && !dialog_.wasCanceled()) {
        showAtOnce("正在等待另一个导入结束…");
    }
    QApplication::processEvents();
    return !dialog_.wasCanceled();
}

void ProgressWindow::close() {
    // For good: no timer left to show it again over what follows.
    cancelledBeforeClose_ = cancelled();
    closed_ = true;
    dialog_.reset();
    dialog_.hide();
}

bool ProgressWindow::cancelled() const {
    return cancelledBeforeClose_ || dialog_.wasCanceled();
}

bool ProgressWindow::shown() const {
    return dialog_.isVisible();
}

namespace {

const char* const othersQuestion = "\n要导入其余的联系人吗？";

}  // namespace

Outcome importWithMessageBoxes(const ImportOptions& options, QWidget* over) {
    if (options.holder != nullptr) {
        // The program shows the progress; the question and the outcome stand over its card.
        HolderDoor& door = *options.holder;
        ImportOptions viaDoor = options;
        viaDoor.boxes = true;
        Outcome outcome = importContacts(viaDoor, [&](const std::string& refusals) {
            bool yes = false;
            std::string failure;
            return door.ask(refusals + othersQuestion, yes, failure) && yes;
        });
        showOutcome(outcome, &door, over);
        return outcome;
    }
    ProgressWindow window(over);
    ImportOptions withProgress = options;
    withProgress.progress = [&](const ImportProgress& progress) { return window(progress); };
    withProgress.waitingForTurn = [&](bool waiting) { return window.waitingForTurn(waiting); };
    Outcome outcome = importContacts(withProgress, [over](const std::string& refusals) {
        return showMessage(refusals + othersQuestion, true, over) == toolkit::answerYes;
    });
    window.close();
    if (!outcome.fileHeld) {
        showOutcome(outcome, nullptr, over);
    }
    return outcome;
}

void showOutcome(const Outcome& outcome, HolderDoor* holder, QWidget* over) {
    if (holder != nullptr && holder->show(outcome.message)) {
        return;
    }
    showMessage(outcome.message, false, over);
}

}  // namespace exchange
