// The real program's start as a person meets it: at the first paint of MainWindow it prints the
// wall-clock time (CLOCK_REALTIME, nanoseconds) and queues a left click on the card, as the
// window system would deliver one sent at that moment; once card 2 has been painted it prints
// the time again and ends. Run it from a directory that holds the executable and a "ming.edb"
// of at least two records.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include "app/main_window.h"
#include "bench/startup/first_paint.h"
#include "contacts/contact_record.h"
#include "contacts/read_ahead.h"
#include "toolkit/toolkit.h"

namespace {

void postClick(QWidget* target) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    const QPointF global = target->mapToGlobal(at);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QCoreApplication::postEvent(
            target,
            new QMouseEvent(type, at, global, Qt::LeftButton,
                            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                            Qt::NoModifier));
    }
}

class Watch : public QObject {
  public:
    explicit Watch(QWidget* card) : card_(card) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType() ||
            static_cast<QWidget*>(watched)->window() != card_) {
            return false;
        }
        if (!painted_) {
            painted_ = true;
            QTimer::singleShot(0, [this] {
                printWallClock();
                postClick(card_->findChild<QWidget*>(QStringLiteral("透明标签6")));
            });
        } else if (!answered_ && watched->objectName() == QStringLiteral("标签3") &&
                   number() == QStringLiteral("2")) {
            answered_ = true;
            QTimer::singleShot(0, [] {
                printWallClock();
                toolkit::endProgram(0);
            });
        }
        return false;
    }

  private:
    QString number() const {
        const auto* label = card_->findChild<QLabel*>(QStringLiteral("标签3"));
        return label != nullptr ? label->text() : QString();
    }
    QWidget* card_;
    bool painted_ = false;
    bool answered_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    // As the program's main does.
    contacts::readAheadRecordFile(contacts::contactFilePath(toolkit::programDirectory()));
    toolkit::Application application(argc, argv);
    toolkit::Window card(app::mainWindowName);
    app::bindMainWindow(card);
    Watch watch(card.widget());
    // The card's children are painted with it; each one's paint is watched too.
    QApplication::instance()->installEventFilter(&watch);
    toolkit::showStartWindow(card);
    toolkit::runMessageLoop();
    return 0;
}
