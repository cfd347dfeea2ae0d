// Builds a window from one of the program's layouts, compiled by uic.
#pragma once

#include <QString>
#include <string_view>

class QObject;
class QWidget;

namespace toolkit {

// Makes a layout's root widget with all its controls.
using LayoutBuilder = QWidget* (*)();

// Makes a layout known by its name. The program's layouts register themselves (the assets
// library) as the program starts; the toolkit knows none of them.
void registerLayout(std::string_view name, LayoutBuilder build);

// Sets the layout's font on the root as soon as the layout's code names its size
// ("fontPixelSize"), before any control is made, and stops watching when it goes.
class LayoutFont {
  public:
    explicit LayoutFont(QWidget* root);
    ~LayoutFont();
    LayoutFont(const LayoutFont&) = delete;
    LayoutFont& operator=(const LayoutFont&) = delete;

  private:
    QObject* watcher_;
};

// The builder of a uic form on a new root of its class.
template <typename Root, typename Form>
QWidget* buildForm() {
    auto* root = new Root;
    const LayoutFont font(root);
    Form().setupUi(root);
    return root;
}

// Builds the registered layout of that name as a hidden top-level widget, with plain-text
// captions, the layout's font size, and the root's "frameless" setting and any widget's
// "backgroundPicture" applied.
QWidget* loadLayout(const QString& name);

}  // namespace toolkit
