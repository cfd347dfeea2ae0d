// Builds a window from its layout in the program's resources.
#pragma once

#include <QString>

class QWidget;

namespace toolkit {

// Loads ":/layouts/<name>.ui" as a hidden top-level widget, with the program's control kinds,
// plain-text captions, and the root's "frameless" and "backgroundPicture" settings applied.
QWidget* loadLayout(const QString& name);

}  // namespace toolkit
