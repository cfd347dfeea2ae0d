/*
 * Has the openssl command-line tool make a key and a self-signed certificate in the caller's
 * folder, then reads the certificate back through Qt and hashes it. The tool must therefore be on
 * the search path.
 */
#include "tests/sync_support/test_certificate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>
#include <QSslCertificate>

namespace synctest {

QString makeTestCertificate(const QString& folder, QString& error) {
    const QDir dir(folder);
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // The address stands in subjectAltName as well as CN because TLS clients match an IP address
    // there; -nodes leaves the key without a passphrase.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                   dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                   dir.filePath(QStringLiteral("cert.pem"))});
    // waitForFinished is also false when openssl could not be started; the text after the colon is
    // then empty.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAll());
        return {};
    }
    const auto certificates = QSslCertificate::fromPath(dir.filePath(QStringLiteral("cert.pem")));
    if (certificates.isEmpty()) {
        error = QStringLiteral("openssl wrote no certificate");
        return {};
    }
    return QString::fromLatin1(
        QCryptographicHash::hash(certificates.first().toDer(), QCryptographicHash::Sha256).toHex());
}

}  // namespace synctest
