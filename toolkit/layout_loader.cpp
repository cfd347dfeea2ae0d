#include "toolkit/layout_loader.h"

#include <QDialog>
#include <QDynamicPropertyChangeEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/placement.h"
#include "toolkit/window_internal.h"

namespace toolkit {
namespace {

std::vector<std::pair<std::string, LayoutBuilder>>& registeredLayouts() {
    static std::vector<std::pair<std::string, LayoutBuilder>> layouts;
    return layouts;
}

void setPixelSize(QWidget* widget, int pixels) {
    QFont font = widget->font();
    font.setPixelSize(pixels);
    widget->setFont(font);
}

// Watches a root for its layout's font size. A control with a style sheet takes its parent's
// font when its style sheet is set, not when the parent's font changes later: the root's font
// must be set before the controls are made.
class FontSizeWatcher : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::DynamicPropertyChange &&
            static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == fontPixelSize) {
            if (const int pixels = watched->property(fontPixelSize).toInt(); pixels > 0) {
                setPixelSize(static_cast<QWidget*>(watched), pixels);
            }
        }
        return false;
    }

  private:
    static constexpr const char* fontPixelSize = "fontPixelSize";
};

// Paints the window's background picture under all its controls, at the top-left corner;
// a sharper "@2x" picture is used on high-density screens when there is one.
class BackgroundPainter : public QObject {
  public:
    BackgroundPainter(QWidget* window, const QString& picture)
        : QObject(window), picture_(picture) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* window = static_cast<QWidget*>(watched);
            QPainter painter(window);
            painter.drawPixmap(0, 0, pixmapFor(window->devicePixelRatioF()));
        }
        return false;
    }

  private:
    const QPixmap& pixmapFor(qreal ratio) {
        if (pixmap_.isNull() || pixmap_.devicePixelRatio() != ratio) {
            pixmap_ = QPixmap();
            const int dot = picture_.lastIndexOf(QLatin1Char('.'));
            const QString sharp = picture_.left(dot) + QLatin1String("@2x") + picture_.mid(dot);
            if (ratio > 1.0 && QFile::exists(sharp) && load(sharp)) {
                pixmap_.setDevicePixelRatio(2.0);
            } else {
                load(picture_);
            }
        }
        return pixmap_;
    }

    // Read in the format its name says, without a guess: a guess loads every image plugin to
    // ask it, a tenth of the start.
    bool load(const QString& file) {
        QImageReader reader(file, QFileInfo(file).suffix().toLatin1());
        reader.setAutoDetectImageFormat(false);
        pixmap_ = QPixmap::fromImage(reader.read());
        return !pixmap_.isNull();
    }

    QString picture_;
    QPixmap pixmap_;
};

}  // namespace

void registerLayout(std::string_view name, LayoutBuilder build) {
    registeredLayouts().emplace_back(std::string(name), build);
}

LayoutFont::LayoutFont(QWidget* root) : watcher_(new FontSizeWatcher) {
    root->installEventFilter(watcher_);
}

LayoutFont::~LayoutFont() {
    delete watcher_;  // which takes it off the root
}

QWidget* loadLayout(const QString& name) {
    const std::string wanted = name.toStdString();
    const auto& layouts = registeredLayouts();
    const auto found = std::find_if(layouts.begin(), layouts.end(),
                                    [&](const auto& layout) { return layout.first == wanted; });
    if (found == layouts.end()) {
        qFatal("the layout %s is not among the program's layouts", qUtf8Printable(name));
    }
    QWidget* root = found->second();
    root->hide();

    // Captions are always plain text: a record's value must never be taken for markup.
    for (QLabel* label : root->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
    }
    // The menus of a layout are pop-up menus only; no window shows a menu bar.
    for (QMenuBar* bar : root->findChildren<QMenuBar*>()) {
        bar->setNativeMenuBar(false);
        bar->hide();
    }
    if (root->property("frameless").toBool()) {
        root->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    } else if (qobject_cast<QDialog*>(root) != nullptr) {
        root->setWindowFlags(dialogFlags);
    }
    // The fixed rectangles are drawn for one font size: the desktop's does not change it. The
    // root has it from the start (LayoutFont) and its controls inherit it; a size in a control's
    // own style sheet still wins. Pop-up menus are windows of their own and inherit nothing.
    if (const int pixels = root->property("fontPixelSize").toInt(); pixels > 0) {
        for (QWidget* widget : root->findChildren<QWidget*>()) {
            if (widget->isWindow()) {
                setPixelSize(widget, pixels);
            }
        }
    }
    // A window whose captions have fixed colours has a fixed background too, whatever the theme.
    if (const QColor colour(root->property("backgroundColour").toString()); colour.isValid()) {
        QPalette palette = root->palette();
        palette.setColor(QPalette::Window, colour);
        root->setPalette(palette);
        root->setAutoFillBackground(true);
    }
    QList<QWidget*> pictured = root->findChildren<QWidget*>();
    pictured.prepend(root);
    for (QWidget* widget : pictured) {
        const QString picture = widget->property("backgroundPicture").toString();
        if (!picture.isEmpty()) {
            widget->installEventFilter(new BackgroundPainter(widget, picture));
        }
    }
    // Fixed layouts: none can be resized; each opens where the card is.
    placeNewWindow(root);
    root->setFixedSize(root->size());
    return root;
}

}  // namespace toolkit
