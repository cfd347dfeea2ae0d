/*
 * Starts the card, reads its labels and plays the user's clicks for the card tests. A test builds
 * StartedCard, drives it by paging or through the context menu, and ends with finishCardTest.
 */
#include "tests/support/card_fixture.h"

#include <QDir>
#include <QFile>

#include <QLabel>
#include <QTest>

#include "app/main_window.h"
#include "contacts/record_engine.h"
#include "tests/support/contact_fixture.h"

namespace support {

StartedCard::StartedCard() : card(app::mainWindowName) {
    app::bindMainWindow(card);
    toolkit::showStartWindow(card);
}

QString StartedCard::text(const char* label) const {
    return card.widget()->findChild<QLabel*>(QString::fromUtf8(label))->text();
}

void StartedCard::moveTo(int number) {
    // Pages forward only, and does nothing when the card is already at or past `number`. That
    // record must exist, as the loop ends only once 标签3 reaches it.
    while (text("标签3").toInt() < number) {
        clickControl(card.widget(), "透明标签6");
    }
}

QStringList StartedCard::values() const {
    QStringList shown;
    for (const char* label : cardValueLabels) {
        shown << text(label);
    }
    return shown;
}

void chooseFromCardMenu(QWidget* card, const QString& item,
                        const std::function<void(ModalScript&)>& steps) {
    // The steps are queued before the right press, because that press is what brings up the menu
    // they answer.
    ModalScript script;
    script.then([item](QWidget* menu) { chooseMenuItem(menu, item); });
    steps(script);
    clickControl(card, "透明标签6", Qt::RightButton);
    QVERIFY2(script.done(), "a window or box that should have shown did not");
    QVERIFY2(script.unexpected().isEmpty(), qPrintable(script.unexpected().join(", ")));
}

void openFromCardMenu(QWidget* card, const QString& item, const ModalScript::Step& inWindow) {
    chooseFromCardMenu(card, item, [&](ModalScript& script) { script.then(inWindow); });
}

QString programCopy(const QString& built) {
    const QString copy = QDir(QString::fromStdString(toolkit::programDirectory()))
                             .filePath(QStringLiteral("lingkabu"));
    // QFile::copy does not overwrite, so a copy left from an earlier call has to go first.
    QFile::remove(copy);
    if (!QFile::copy(built, copy)) {
        return {};
    }
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return copy;
}

bool finishCardTest() {
    contacts::recordEngine().closeFile();
    // Kept in a variable so that the file is removed even when a window was left open.
    const bool noneLeft = noWindowLeft();
    removeContactFile();
    return noneLeft;
}

}  // namespace support
