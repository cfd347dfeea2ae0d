/*
 * Sends http addresses opened through QDesktopServices to this object's open slot while it exists.
 */
#include "tests/support/browser_stub.h"

#include <QDesktopServices>

namespace support {

BrowserStub::BrowserStub() {
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
}

BrowserStub::~BrowserStub() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

}  // namespace support
