// The control kinds that Qt has no class for, as the layouts name them.
#pragma once

#include <QLabel>

namespace toolkit {

// Draws only its text, over whatever lies beneath; takes the presses over its whole rectangle.
class TransparentLabel : public QLabel {
    Q_OBJECT
  public:
    explicit TransparentLabel(QWidget* parent = nullptr);
};

// A caption that is always drawn whole: one wider than the label is drawn in a smaller font,
// down to minimumPixelSize, and below that condensed to the label's width. Its accessible name
// is the whole caption.
class FittingLabel : public QLabel {
    Q_OBJECT
  public:
    static constexpr int minimumPixelSize = 8;

    explicit FittingLabel(QWidget* parent = nullptr);
    void setFittedText(const QString& text);
    // The label's width that shows the caption whole at the layout's font size.
    int wholeWidth(const QString& text) const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int layoutPixelSize() const;

    int fullPixelSize_ = 0;  // the layout's size, taken at the first caption
    qreal condensed_ = 1.0;  // horizontal scale of the caption at the smallest size
};

// A caption that opens its "target" web address in the user's browser when clicked.
class HyperlinkBox : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString target READ target WRITE setTarget)
  public:
    explicit HyperlinkBox(QWidget* parent = nullptr);

    QString target() const { return target_; }
    void setTarget(const QString& target) { target_ = target; }
    // Opens the target, as a click does; also a screen reader's action.
    void openTarget();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void setUnderlined(bool underlined);

    QString target_;
    bool pressed_ = false;
};

}  // namespace toolkit
