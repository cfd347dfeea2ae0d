// UTF-8 texts of the toolkit's interface to and from Qt's strings.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace toolkit {

inline QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string toUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace toolkit
