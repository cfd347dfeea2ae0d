// Drives the modal windows, message boxes and pop-up menus that a command opens, in the order
// they show, as a user would answer them.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>

namespace support {

class ModalScript {
  public:
    using Step = std::function<void(QWidget*)>;

    ModalScript();
    ~ModalScript();

    // The next modal window or pop-up menu that shows gets this step, run from the event loop.
    ModalScript& then(Step step);

    // Lets progress windows show and go without taking a step: for scripts about the boxes
    // that follow them, when a slow machine may or may not show the progress first.
    ModalScript& passOverProgressWindows() {
        passOverProgress_ = true;
        return *this;
    }

    // True once every step has run.
    bool done() const { return steps_.empty(); }
    // Texts (or titles) of windows that showed with no step left for them; they were closed.
    const QStringList& unexpected() const { return unexpected_; }

  private:
    void poll();

    QTimer timer_;
    std::deque<Step> steps_;
    std::vector<QPointer<QWidget>> handled_;
    QStringList unexpected_;
    bool passOverProgress_ = false;
};

// The text of a message box.
QString messageText(QWidget* box);
// Presses the message box's button with this caption ("确定", "是(&Y)", "否(&N)").
void pressMessageButton(QWidget* box, const QString& caption);
// Presses the message box's only button, after checking its text.
ModalScript::Step acknowledge(const QString& expectedText, QString* seen = nullptr);
// Chooses the item of that text from a pop-up menu with a real click.
void chooseMenuItem(QWidget* menu, const QString& text);
// Clicks a child control by object name.
void clickControl(QWidget* window, const char* name, Qt::MouseButton button = Qt::LeftButton,
                  QPoint at = {});
// True when no top-level window is visible any more.
bool noWindowLeft();

}  // namespace support
