#include "toolkit/layout_loader.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QUiLoader>

#include "toolkit/widgets.h"
#include "toolkit/window_internal.h"

namespace toolkit {
namespace {

// Where every layout puts its window.
constexpr QPoint layoutPosition(50, 50);

class Loader : public QUiLoader {
  public:
    QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override {
        QWidget* widget = nullptr;
        if (className == QLatin1String("TransparentLabel")) {
            widget = new TransparentLabel(parent);
        } else if (className == QLatin1String("HyperlinkBox")) {
            widget = new HyperlinkBox(parent);
        } else if (className == QLatin1String("FittingLabel")) {
            widget = new FittingLabel(parent);
        } else {
            return QUiLoader::createWidget(className, parent, name);
        }
        widget->setObjectName(name);
        return widget;
    }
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
            if (ratio > 1.0 && QFile::exists(sharp) && pixmap_.load(sharp)) {
                pixmap_.setDevicePixelRatio(2.0);
            } else {
                pixmap_.load(picture_);
            }
        }
        return pixmap_;
    }

    QString picture_;
    QPixmap pixmap_;
};

// One loader for the whole run. The layouts use no designer plugins, and a loader loads every
// one it finds as it is made, pulling in whole modules of Qt: it is made with no library paths.
Loader& theLoader() {
    static Loader* loader = [] {
        const QStringList paths = QCoreApplication::libraryPaths();
        QCoreApplication::setLibraryPaths({});
        auto* made = new Loader;
        QCoreApplication::setLibraryPaths(paths);
        return made;
    }();
    return *loader;
}

}  // namespace

QWidget* loadLayout(const QString& name) {
    QFile file(QStringLiteral(":/layouts/%1.ui").arg(name));
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("the layout %s is missing from the program's resources", qUtf8Printable(name));
    }
    Loader& loader = theLoader();
    QWidget* root = loader.load(&file);
    if (root == nullptr) {
        qFatal("the layout %s does not load: %s", qUtf8Printable(name),
               qUtf8Printable(loader.errorString()));
    }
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
    // The fixed rectangles are drawn for one font size: the desktop's does not change it.
    // Set on each control: a control with a style sheet does not take its parent's font. A size
    // in a control's own style sheet still wins.
    if (const int pixels = root->property("fontPixelSize").toInt(); pixels > 0) {
        QList<QWidget*> widgets = root->findChildren<QWidget*>();
        widgets.prepend(root);
        for (QWidget* widget : widgets) {
            QFont font = widget->font();
            font.setPixelSize(pixels);
            widget->setFont(font);
        }
    }
    // A window whose captions have fixed colours has a fixed background too, whatever the theme.
    if (const QColor colour(root->property("backgroundColour").toString()); colour.isValid()) {
        QPalette palette = root->palette();
        palette.setColor(QPalette::Window, colour);
        root->setPalette(palette);
        root->setAutoFillBackground(true);
    }
    const QString picture = root->property("backgroundPicture").toString();
    if (!picture.isEmpty()) {
        root->installEventFilter(new BackgroundPainter(root, picture));
    }
    // Fixed layouts: every window opens at the same place and none can be resized.
    root->move(layoutPosition);
    root->setFixedSize(root->size());
    return root;
}

}  // namespace toolkit
