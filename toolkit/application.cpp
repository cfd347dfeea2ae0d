#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QImageReader>
#include <QLibraryInfo>
#include <QPixmap>
#include <QTranslator>

#include "toolkit/session_platform.h"
#include "toolkit/toolkit.h"
#include "toolkit/window_internal.h"

namespace toolkit {
namespace {

// Qt's own texts (an edit box's menu, the standard buttons) in Chinese like the rest, whatever the
// locale. Without the translation installed they stay in English.
void loadQtsChinese() {
    static QTranslator* loaded = nullptr;
    if (loaded != nullptr) {
        return;
    }
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    loaded = translator;
}

}  // namespace

// Qt reads its platform when the application object is made: choose it first.
struct PlatformChoice {
    bool chosen = chooseSessionPlatform();
};

struct Application::Impl {
    PlatformChoice platform;
    QApplication app;
    Impl(int& argc, char** argv) : app(argc, argv) {
        if (platform.chosen) {
            forgetChosenPlatform();
        }
    }
};

Application::Application(int& argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {
    setUpApplication();
}

Application::~Application() = default;

void setUpApplication() {
    loadQtsChinese();
    installAccessibleKinds();
    QCoreApplication::setApplicationName(QStringLiteral("lingkabu"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.01"));
    QGuiApplication::setDesktopFileName(QStringLiteral("lingkabu"));
    // The window's own icon, for task bars that do not take the desktop entry's (installed in
    // every size). Read as PNG without a guess, which would load every image plugin to ask it;
    // the large size is left to the desktop entry, as decoding it is a tenth of the start.
    QIcon icon;
    for (const int size : {32, 64}) {
        QImageReader reader(QStringLiteral(":/desktop/lingkabu-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    QApplication::setWindowIcon(icon);

    // The layouts name the classic Song face; it comes out in an installed Song (Ming) face.
    QFont::insertSubstitutions(
        QStringLiteral("宋体"),
        {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN"),
         QStringLiteral("AR PL SungtiL GB"), QStringLiteral("Noto Serif CJK")});
    // Chinese text in the default face, Latin letters included, rather than a mixed fallback.
    const QString sans = QStringLiteral("Noto Sans CJK SC");
    if (QFontDatabase::families().contains(sans)) {
        QFont font = QApplication::font();
        font.setFamily(sans);
        QApplication::setFont(font);
    }
}

}  // namespace toolkit
