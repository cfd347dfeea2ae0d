#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include "toolkit/qt_text.h"
#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

QMessageBox::Icon iconOf(int style) {
    switch (style & 0x70) {
        case 16:
            return QMessageBox::Critical;
        case styleIconQuestion:
            return QMessageBox::Question;
        case 48:
            return QMessageBox::Warning;
        case 64:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

struct ButtonSet {
    QList<QMessageBox::StandardButton> buttons;
};

ButtonSet buttonsOf(int style) {
    switch (style & 0x07) {
        case 1:
            return {{QMessageBox::Ok, QMessageBox::Cancel}};
        case 3:
            return {{QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel}};
        case styleYesNo:
            return {{QMessageBox::Yes, QMessageBox::No}};
        default:
            return {{QMessageBox::Ok}};
    }
}

QString captionOf(QMessageBox::StandardButton button) {
    switch (button) {
        case QMessageBox::Ok:
            return QStringLiteral("确定");
        case QMessageBox::Cancel:
            return QStringLiteral("取消");
        case QMessageBox::Yes:
            return QStringLiteral("是(&Y)");
        case QMessageBox::No:
            return QStringLiteral("否(&N)");
        default:
            return {};
    }
}

int answerOf(QMessageBox::StandardButton button) {
    switch (button) {
        case QMessageBox::Yes:
            return answerYes;
        case QMessageBox::No:
            return answerNo;
        case QMessageBox::Cancel:
            return 2;
        default:
            return answerOk;
    }
}

}  // namespace

int messageBox(std::string_view message, int style, std::optional<std::string_view> title) {
    QMessageBox box;
    box.setObjectName(QStringLiteral("messageBox"));
    box.setTextFormat(Qt::PlainText);  // a message may quote a record's text
    box.setText(toQString(message));
    box.setWindowTitle(toQString(title.value_or(defaultMessageTitle)));
    box.setIcon(iconOf(style));

    const ButtonSet set = buttonsOf(style);
    for (QMessageBox::StandardButton button : set.buttons) {
        box.addButton(button)->setText(captionOf(button));
    }
    const int defaultIndex = (style & styleDefaultSecond) != 0 ? 1 : 0;
    box.setDefaultButton(set.buttons.value(defaultIndex, set.buttons.front()));

    box.exec();
    auto* clicked = box.clickedButton();
    if (clicked == nullptr) {
        return answerOf(set.buttons.size() == 1 ? set.buttons.front() : QMessageBox::No);
    }
    return answerOf(box.standardButton(clicked));
}

}  // namespace toolkit
