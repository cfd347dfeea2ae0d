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

// A caption that opens its "target" web address in the user's browser when clicked.
class HyperlinkBox : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString target READ target WRITE setTarget)
  public:
    explicit HyperlinkBox(QWidget* parent = nullptr);

    QString target() const { return target_; }
    void setTarget(const QString& target) { target_ = target; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void openTarget();
    void setUnderlined(bool underlined);

    QString target_;
    bool pressed_ = false;
};

}  // namespace toolkit
