#include "app/dropped_files.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QString>
#include <algorithm>
#include <string>
#include <vector>

#include "app/door_server.h"
#include "app/opened_files.h"

namespace app {
namespace {

// By its name, as the file manager sees it, or by its content when the name says nothing.
bool isContactsFile(const std::string& path) {
    const QFileInfo file(QString::fromStdString(path));
    if (!file.isFile()) {
        return false;
    }
    const QString suffix = file.suffix().toLower();
    if (suffix == QLatin1String("vcf") || suffix == QLatin1String("vcard") ||
        suffix == QLatin1String("csv")) {
        return true;
    }
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file);
    return type.inherits(QStringLiteral("text/vcard")) || type.inherits(QStringLiteral("text/csv"));
}

}  // namespace

bool takeDroppedFiles(const toolkit::Drop& drop) {
    // One file that cannot be taken refuses the whole drop: nothing goes in by halves.
    if (drop.somethingElse || drop.files.empty() ||
        !std::all_of(drop.files.begin(), drop.files.end(), isContactsFile)) {
        whenFree([] { toolkit::messageBox(dropRefusedText, toolkit::styleOk); });
        return false;
    }
    whenFree([files = drop.files] { importFilesIntoCard(files); });
    return true;
}

}  // namespace app
