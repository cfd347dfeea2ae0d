#include <QGraphicsDropShadowEffect>

#include "toolkit/toolkit.h"
#include "toolkit/window_internal.h"

namespace toolkit {

void addTextShadow(Window& window, std::string_view control) {
    auto* widget = window.impl().control<QWidget>(control);
    // A soft grey shadow a little below and to the right of the letters; the widget owns it.
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setBlurRadius(6);
    shadow->setOffset(2, 2);
    shadow->setColor(QColor(0, 0, 0, 110));
    widget->setGraphicsEffect(shadow);
}

}  // namespace toolkit
