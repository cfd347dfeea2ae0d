// Stands in for the web browser: records every web address the desktop is asked to open.
#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

namespace support {

class BrowserStub : public QObject {
    Q_OBJECT
  public:
    BrowserStub();
    ~BrowserStub() override;
    QStringList opened;

  public slots:
    void open(const QUrl& url) { opened << url.toString(); }
};

}  // namespace support
