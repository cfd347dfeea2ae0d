#include <QFile>

#include "toolkit/qt_text.h"
#include "toolkit/toolkit.h"

namespace toolkit {

std::string resourceText(std::string_view path) {
    QFile file(toQString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Read as bytes: line ends and every other byte stay exactly as stored.
    return file.readAll().toStdString();
}

}  // namespace toolkit
