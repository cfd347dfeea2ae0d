// The window toolkit: windows built from the program's fixed layouts, their controls addressed
// by layout name, message boxes, the pop-up menu and the message loop.
// Callers see no Qt types; texts are UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace toolkit {

using Handler = std::function<void()>;

enum class MouseButton { Left, Right };

// What was dropped on a window: the local files in it, and whether it held anything that is
// not one (a web address, a piece of text, a picture).
struct Drop {
    std::vector<std::string> files;
    bool somethingElse = false;
};
// Answers whether the drop was taken.
using DropHandler = std::function<bool(const Drop&)>;

// Keys a window may bind. ContextMenu is the Menu key or Shift+F10; Enter is either Enter key.
// The Ctrl ones are the letter with Control and no other modifier.
enum class Key {
    Enter,
    Escape,
    Space,
    ContextMenu,
    Left,
    Right,
    Up,
    Down,
    PageUp,
    PageDown,
    Home,
    End,
    Insert,
    Delete,
    F1,
    F2,
    CtrlN,
    CtrlF,
    CtrlQ,
};

// Message box styles, as flags: 0 is an OK button alone; 292 is Yes and No (4), the question
// icon (32) and the second button as default (256); 16 is the stop icon of a fatal error.
inline constexpr int styleOk = 0;
inline constexpr int styleYesNo = 4;
inline constexpr int styleIconStop = 16;
inline constexpr int styleIconQuestion = 32;
inline constexpr int styleDefaultSecond = 256;
inline constexpr int styleAskYesNo = styleYesNo | styleIconQuestion | styleDefaultSecond;
// The parts of a style that choose the buttons and the icon.
inline constexpr int styleButtonsMask = 0x07;
inline constexpr int styleIconMask = 0x70;

// What messageBox answers: the pressed button.
inline constexpr int answerOk = 1;
inline constexpr int answerYes = 5;
inline constexpr int answerNo = 6;

// The title of a message box when none is given.
inline constexpr std::string_view defaultMessageTitle = "翎卡簿";

// One window built from the registered layout of that name (assets/layouts/<name>.ui). The
// layout's root object name is the window's name; controls keep their layout names. Each Window
// is one build of its layout: destroying it (destroyWindow, the title bar's close button, Escape
// in a dialog) removes the widgets, after which the handle only answers exists() == false.
class Window {
  public:
    explicit Window(std::string_view layoutName);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& name() const;
    bool exists() const;

    // Event bindings. A control is named by its layout name; a menu item by its text.
    void onCreated(Handler handler);
    void onAboutToBeDestroyed(Handler handler);
    void onClicked(std::string_view control, Handler handler);
    void onMousePressed(std::string_view control, MouseButton button, Handler handler);
    void onMenuItemChosen(std::string_view itemText, Handler handler);
    // A key pressed while the control (or the window itself, by its own name) has the focus, or
    // left unused by the focused control inside it.
    void onKeyPressed(std::string_view control, Key key, Handler handler);
    // Something dragged onto the window and let go there. Every drag is let in, so that what
    // cannot be taken is told at the drop rather than by the pointer alone; a drop is only ever
    // a copy, never a move that would let its source delete the file. The handler runs inside
    // the drop, while the source waits: work that opens a window goes to the message loop.
    void onDropped(DropHandler handler);

    // The root widget while the window exists, for the toolkit and for tests.
    QWidget* widget() const;

    struct Impl;
    Impl& impl() const { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

// The live window of that name, or nullptr.
Window* findWindow(std::string_view name);

// The application object: create one before any window. It sets up fonts and the program's
// defaults.
class Application {
  public:
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Applies the program's defaults (font substitutes, icon, Qt's own texts in Chinese, the
// accessible kinds of the program's own controls) to an application object that some other code
// created, as the test runners do. Application does it itself.
void setUpApplication();

// Runs the created event, then shows the window; not modal.
void showStartWindow(Window& window);
// Dispatches events until the start window is destroyed.
void runMessageLoop();
// Ends the process at once with this exit code.
[[noreturn]] void endProgram(int exitCode);

// Runs handler once from the message loop, after the window's first paint is done: for work the
// person need not wait for before the window shows. Never runs once the window is gone.
void afterFirstPaint(Window& window, Handler handler);

// Runs the created event, shows the window modally and returns once it has been destroyed.
bool showWindowModal(Window& window);
// Moves a window beside the start window, on its screen: below it when the screen has room there,
// else to its right, else where it would open anyway. For a window that must leave the card's
// texts in sight.
void placeBesideStartWindow(Window& window);
// Runs the about-to-be-destroyed event and removes the window; a modal run then ends, and the
// destruction of the start window ends the message loop.
void destroyWindow(Window& window);

// An edit box's content, a button's or label's caption, as UTF-8.
std::string getText(const Window& window, std::string_view control);
// Sets a caption or an edit box's content; always plain text, never markup.
void setText(Window& window, std::string_view control, std::string_view text);
// A row of adjoining captions, named left to right, that keeps the right end its layout gives
// it. Each caption named in `widened` that its layout width cannot show whole at the layout's
// font size grows to show it, the row moving left to make room, never past x `leftLimit`;
// where that is not enough the grown ones share the room there is and fit their text to it.
// The others keep their layout widths, and every one its layout's top and height: with none
// to grow, the row is as its layout has it.
void arrangeRow(Window& window, const std::vector<std::string_view>& row,
                const std::vector<std::string_view>& widened, int leftLimit);

// Gives the control the keyboard focus; an edit box's text is selected when `selectAll`.
void setFocus(Window& window, std::string_view control, bool selectAll = false);

// A combo box's entries, replacing the ones it had, with none chosen; the chosen entry's index
// (-1 for none), and choosing one (-1: none).
void setChoices(Window& window, std::string_view control, const std::vector<std::string>& items);
int getChoice(const Window& window, std::string_view control);
void setChoice(Window& window, std::string_view control, int index);
// A spin box's number; one outside its range is taken to the nearest end.
int getNumber(const Window& window, std::string_view control);
void setNumber(Window& window, std::string_view control, int value);
// A check box's or radio button's state.
bool isChecked(const Window& window, std::string_view control);
void setChecked(Window& window, std::string_view control, bool checked);
// Whether the control takes input. The window's own name is the whole window, which while
// disabled cannot be closed either: for work it must finish, run on a nested event loop.
void setEnabled(Window& window, std::string_view control, bool enabled);
void setVisible(Window& window, std::string_view control, bool visible);
// The grey hint an empty edit box shows.
void setPlaceholder(Window& window, std::string_view control, std::string_view text);

// Makes a caption the window's place of the keyboard: it takes the focus now (or when the window
// shows), again whenever a dialog or message box over the start window closes, and stays out
// of the Tab chain's way as its only stop.
void makeFocusHome(Window& window, std::string_view control);
// What a screen reader says for the control (its accessible name); a change is announced at once
// when the control has the focus.
void setSpokenText(Window& window, std::string_view control, std::string_view text);
// A caption that takes presses, shown to screen readers as a button of its accessible name
// whose press action is a left press on it. Outside the Tab chain: the keys have their own way.
void exposeAsButton(Window& window, std::string_view control);
// Sets the window's title.
void setWindowText(Window& window, std::string_view text);

// A modal message box; answers the pressed button (answerOk, answerYes, answerNo).
int messageBox(std::string_view message, int style = styleOk,
               std::optional<std::string_view> title = std::nullopt);

// A box with one 确定 over the start window that holds nothing up and takes no focus from the
// window being typed in: for what the person should learn but need not answer. While one shows,
// it takes the new message in place. It goes with the start window; none shows without one.
void showNotice(std::string_view message);
// A notice shows.
bool noticeShown();

// A modal question with a button of each caption, the last the default that Escape and the
// title bar's close also choose; answers the index of the one chosen.
int choiceBox(std::string_view message, const std::vector<std::string>& captions,
              std::optional<std::string_view> title = std::nullopt);

// Pops up the entries of the window's hidden menu of that title at the mouse pointer, or, when
// `underControl` is given, just below that control's left end with its first entry selected, so
// that Enter chooses it at once (the way from the keyboard); the chosen entry's handler runs
// before this returns.
void popupMenu(Window& window, std::string_view menuTitle,
               std::optional<std::string_view> underControl = std::nullopt);

// The platform's fatal error report: shows it and ends the program with that number.
[[noreturn]] void runtimeError(int errorNumber);

// The directory that holds the program, without a trailing separator.
std::string programDirectory();
bool fileExists(std::string_view path);
std::string intToText(std::int64_t value);

// The bytes of one of the program's resources (":/help.txt"), unchanged; empty when missing.
std::string resourceText(std::string_view path);

// Gives a label's caption a soft drop shadow.
void addTextShadow(Window& window, std::string_view control);

}  // namespace toolkit
