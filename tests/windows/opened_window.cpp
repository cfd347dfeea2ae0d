/*
 * Opens the card's windows through its menu, notes where each one stands while it is up, and
 * judges that place afterwards. CardOnScreen::start() must come before card(), which reads through
 * the pointer that start() sets and finish() clears. openedFromCard() and boundaryMessage() each
 * return an Opened, and misplacement() holds it against a wanted point and a screen area.
 */
#include "tests/windows/opened_window.h"

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

#include "tests/support/card_fixture.h"
#include "tests/support/contact_fixture.h"
#include "tests/support/modal_script.h"

namespace support {

// Defined here, where StartedCard is complete, because the unique_ptr cannot destroy a type that
// is only declared.
CardOnScreen::CardOnScreen() = default;
CardOnScreen::~CardOnScreen() = default;

bool CardOnScreen::start() {
    writeContactFile({contactNamed("张三")});
    started_ = std::make_unique<StartedCard>();
    return QTest::qWaitForWindowExposed(card());
}

bool CardOnScreen::finish() {
    // The card goes first, or its own window would count as left over.
    started_.reset();
    return finishCardTest();
}

QWidget* CardOnScreen::card() const {
    return started_->card.widget();
}
namespace {

Opened see(const QWidget* window) {
    return {window->pos(), window->frameGeometry()};
}

}  // namespace

Opened openedFromCard(QWidget* card, const QString& item) {
    Opened seen;
    openFromCardMenu(card, item, [&](QWidget* window) {
        seen = see(window);
        window->close();
    });
    return seen;
}

Opened boundaryMessage(QWidget* card) {
    Opened seen;
    chooseFromCardMenu(card, QStringLiteral("上一记录"), [&](ModalScript& script) {
        script.then([&](QWidget* box) {
            seen = see(box);
            pressMessageButton(box, QStringLiteral("确定"));
        });
    });
    return seen;
}

void moveCard(QWidget* card, QPoint to) {
    card->move(to);
    QCoreApplication::processEvents();
    QCOMPARE(card->pos(), to);
}

}  // namespace support

namespace support {
namespace {

// The fault on one axis, for a frame of `length` wanted at `wanted` and found at `found` on the
// span first..last.
QString axisFault(const char* axis, int wanted, int found, int length, int first, int last) {
    const bool pastStart = wanted < first;
    // The last pixel is inclusive, hence the + 1. On 0..799, a frame 408 long wanted at 600 would
    // end at 1008, past 800, so any place before 600 is accepted here; the check of the whole
    // frame limits how far.
    const bool pastEnd = wanted + length > last + 1;
    if (found == wanted || (found > wanted && pastStart) || (found < wanted && pastEnd)) {
        return {};
    }
    return QStringLiteral("%1 is %2, wanted %3").arg(QLatin1String(axis)).arg(found).arg(wanted);
}

}  // namespace

QString misplacement(QPoint wanted, const Opened& opened, const QRect& area) {
    QStringList faults;
    if (!area.contains(opened.frame)) {
        faults << QStringLiteral("frame %1,%2 %3x%4 off the screen")
                      .arg(opened.frame.x())
                      .arg(opened.frame.y())
                      .arg(opened.frame.width())
                      .arg(opened.frame.height());
    }
    for (const QString& fault : {axisFault("x", wanted.x(), opened.position.x(),
                                           opened.frame.width(), area.left(), area.right()),
                                 axisFault("y", wanted.y(), opened.position.y(),
                                           opened.frame.height(), area.top(), area.bottom())}) {
        if (!fault.isEmpty()) {
            faults << fault;
        }
    }
    return faults.join(QStringLiteral("; "));
}

}  // namespace support
