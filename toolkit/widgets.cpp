/*
 * Implements three plain-text labels: one without a background, one that fits its caption to its
 * width, and one that acts as a link. For fitting, setFittedText picks a font size and a
 * horizontal scale, and paintEvent takes over the drawing only when that scale is below 1. The fit
 * uses the label's width at the time of the call, so a resized label needs setFittedText again. In
 * the link, a completed left click and the keys both end in openTarget.
 */
#include "toolkit/widgets.h"

#include <QDesktopServices>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QUrl>
#include <QtMath>
#include <algorithm>

namespace toolkit {

TransparentLabel::TransparentLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground);
}

FittingLabel::FittingLabel(QWidget* parent) : QLabel(parent) {
    // Text is measured as a plain string, so it must be drawn as one too.
    setTextFormat(Qt::PlainText);
}

int FittingLabel::layoutPixelSize() const {
    // Once a caption has been fitted, font() may be the reduced one, so the remembered size is
    // what counts; 0 means none has been fitted yet.
    return fullPixelSize_ != 0 ? fullPixelSize_ : QFontInfo(font()).pixelSize();
}

void FittingLabel::setFittedText(const QString& text) {
    setText(text);
    setAccessibleName(text);
    fullPixelSize_ = layoutPixelSize();
    const qreal room = contentsRect().width();
    QFont fitted = font();
    // Each size measured loads a font of its own: the largest size that fits is looked for from
    // where the full size's width says it lies, the width growing about as the size does.
    const auto advanceAt = [&](int pixels) {
        fitted.setPixelSize(pixels);
        return QFontMetricsF(fitted).horizontalAdvance(text);
    };
    int pixels = fullPixelSize_;
    qreal advance = advanceAt(pixels);
    if (advance > room && pixels > minimumPixelSize) {
        // With 20 pixels, an advance of 300 and room for 200, the search starts at 13. The upper
        // bound is one below the full size, which was just found too wide.
        pixels = std::clamp(static_cast<int>(pixels * room / advance), minimumPixelSize,
                            fullPixelSize_ - 1);
        advance = advanceAt(pixels);
        while (advance > room && pixels > minimumPixelSize) {
            advance = advanceAt(--pixels);
        }
        while (advance <= room && pixels + 1 < fullPixelSize_) {
            const qreal larger = advanceAt(pixels + 1);
            if (larger > room) {
                break;
            }
            ++pixels;
            advance = larger;
        }
        // The last measurement may have left the font one size larger than the one chosen.
        fitted.setPixelSize(pixels);
    }
    // Still too wide at the smallest size: an advance of 250 in 200 gives a scale of 0.8.
    condensed_ = advance > room ? room / advance : 1.0;
    setFont(fitted);
    update();
}

int FittingLabel::wholeWidth(const QString& text) const {
    QFont whole = font();
    whole.setPixelSize(layoutPixelSize());
    // Frame and margins are added so that the result compares with the label's width, not its
    // contents.
    const int margins = width() - contentsRect().width();
    return qCeil(QFontMetricsF(whole).horizontalAdvance(text)) + margins;
}

void FittingLabel::paintEvent(QPaintEvent* event) {
    if (condensed_ >= 1.0) {
        QLabel::paintEvent(event);
        return;
    }
    QFrame::paintEvent(event);  // the frame and the style's background, without the caption
    QPainter painter(this);
    const QRect room = contentsRect();
    painter.translate(room.left(), 0);
    painter.scale(condensed_, 1.0);
    // The rectangle is in unscaled units: 200 wide at 0.8 becomes 250, which the painter shrinks
    // back to 200.
    const QRect unscaled(0, room.top(), qCeil(room.width() / condensed_), room.height());
    style()->drawItemText(&painter, unscaled, int(alignment()), palette(), isEnabled(), text(),
                          foregroundRole());
}

HyperlinkBox::HyperlinkBox(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void HyperlinkBox::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void HyperlinkBox::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs both press and release of the left button, the release inside the label;
    // dragging off cancels it.
    const bool clicked =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->pos());
    pressed_ = false;
    event->accept();
    if (clicked) {
        openTarget();
    }
}

// Enter or Space on the focused link opens it, as a click does.
void HyperlinkBox::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            event->accept();
            openTarget();
            return;
        default:
            QLabel::keyPressEvent(event);
    }
}

// A link reached by Tab shows that Enter or Space would open it.
void HyperlinkBox::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (hasFocus()) {
        QStylePainter painter(this);
        QStyleOptionFocusRect frame;
        frame.initFrom(this);
        frame.backgroundColor = palette().color(QPalette::Window);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, frame);
    }
}

void HyperlinkBox::openTarget() {
    if (!target_.isEmpty()) {
        QDesktopServices::openUrl(QUrl(target_));
    }
}

void HyperlinkBox::enterEvent(QEnterEvent* event) {
    setUnderlined(true);
    QLabel::enterEvent(event);
}

void HyperlinkBox::leaveEvent(QEvent* event) {
    setUnderlined(false);
    QLabel::leaveEvent(event);
}

void HyperlinkBox::setUnderlined(bool underlined) {
    QFont f = font();
    f.setUnderline(underlined);
    setFont(f);
}

}  // namespace toolkit
