#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>

#include "toolkit/session_platform.h"
#include "toolkit/toolkit.h"

namespace toolkit {

// Qt reads its platform when the application object is made: choose it first.
struct PlatformChoice {
    PlatformChoice() { chooseSessionPlatform(); }
};

struct Application::Impl {
    PlatformChoice platform;
    QApplication app;
    Impl(int& argc, char** argv) : app(argc, argv) {}
};

Application::Application(int& argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {
    setUpApplication();
}

Application::~Application() = default;

void setUpApplication() {
    QCoreApplication::setApplicationName(QStringLiteral("lingkabu"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.01"));
    QGuiApplication::setDesktopFileName(QStringLiteral("lingkabu"));
    QIcon icon;
    for (const int size : {32, 64, 256}) {
        icon.addFile(QStringLiteral(":/desktop/lingkabu-%1.png").arg(size), QSize(size, size));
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
