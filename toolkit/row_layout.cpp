// A row of captions that grows to the left when a caption's text outgrows its layout width.
#include <QRect>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "toolkit/toolkit.h"
#include "toolkit/widgets.h"
#include "toolkit/window_internal.h"

namespace toolkit {

namespace {

constexpr const char* layoutGeometryProperty = "lingkabuLayoutGeometry";

// The rectangle the layout gave the control, kept at the first arrangement.
QRect layoutGeometry(QWidget* control) {
    const QVariant kept = control->property(layoutGeometryProperty);
    if (kept.isValid()) {
        return kept.toRect();
    }
    control->setProperty(layoutGeometryProperty, control->geometry());
    return control->geometry();
}

// A grown caption keeps a little room after its text, as the layout's own captions do, so that
// it does not run into the next one.
constexpr int roomAfterText = 4;

// How much wider the caption must be than its layout width to show its text whole.
int growthWanted(QWidget* control, const QRect& layout) {
    auto* fitting = qobject_cast<FittingLabel*>(control);
    if (fitting == nullptr) {
        return 0;
    }
    const int whole = fitting->wholeWidth(fitting->text());
    return whole > layout.width() ? whole + roomAfterText - layout.width() : 0;
}

}  // namespace

void arrangeRow(Window& window, const std::vector<std::string_view>& row,
                const std::vector<std::string_view>& widened, int leftLimit) {
    std::vector<QWidget*> controls;
    std::vector<QRect> layouts;
    std::vector<int> growth;
    int wanted = 0;
    for (std::string_view name : row) {
        QWidget* control = window.impl().control<QWidget>(name);
        controls.push_back(control);
        layouts.push_back(layoutGeometry(control));
        const bool grows = std::find(widened.begin(), widened.end(), name) != widened.end();
        growth.push_back(grows ? growthWanted(control, layouts.back()) : 0);
        wanted += growth.back();
    }
    if (controls.empty()) {
        return;
    }
    // Short of room, each grows by its share of what there is.
    const int room = std::max(0, layouts.front().left() - leftLimit);
    if (wanted > room) {
        for (int& grows : growth) {
            grows = static_cast<int>(static_cast<long long>(grows) * room / wanted);
        }
    }
    int right = layouts.back().right() + 1;
    for (std::size_t i = controls.size(); i-- > 0;) {
        const int width = layouts[i].width() + growth[i];
        right -= width;
        if (controls[i]->geometry() == QRect(right, layouts[i].top(), width, layouts[i].height())) {
            continue;
        }
        controls[i]->setGeometry(right, layouts[i].top(), width, layouts[i].height());
        if (auto* fitting = qobject_cast<FittingLabel*>(controls[i])) {
            fitting->setFittedText(fitting->text());  // to its new width
        }
    }
}

}  // namespace toolkit
