/*
 * Runs Radicale as a Python child process on the loopback address and talks to it as a second
 * client would. The constructor works in a fixed order: folder, port, certificate if TLS is asked
 * for, config, process, then a wait until the port accepts connections. A step that fails leaves
 * its reason in error_, so startError must be empty before the other calls mean anything. The
 * address book and card methods send real requests with the user's credentials and report failure
 * as an empty value or false. seedCards alone goes around the server and writes into its storage
 * folder.
 */
#include "tests/sync_support/radicale_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QXmlStreamReader>

#include "tests/sync_support/raw_http.h"
#include "tests/sync_support/test_certificate.h"

namespace synctest {

namespace {

// Port 0 lets the system pick. The probe closes on return, which frees the number for the server
// to bind. 0 means that nothing could be opened.
quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    return probe.serverPort();
}

// QSaveFile puts the content in place only at commit, and a short write stops the chain before it,
// so a failure leaves no half-written file under this name.
bool writeFile(const QString& path, const QByteArray& content) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
           file.commit();
}

// Straight, for thousands of cards written before the server is asked about them.
bool writeSeed(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// "/lin/b1/" and "/lin/b1" both give "b1". Without the chop, the last section after a closing
// slash would be empty.
QString lastSegment(const QUrl& collection) {
    QString path = collection.path();
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path.section(QLatin1Char('/'), -1);
}

}  // namespace

RadicaleServer::RadicaleServer(Transport transport, const QString& password)
    : transport_(transport), password_(password) {
    // Eight hex digits, padded with zeros: 0x1a2b gives "pw-00001a2b".
    if (password_.isEmpty()) {
        password_ = QStringLiteral("pw-%1").arg(QRandomGenerator::global()->generate(), 8, 16,
                                                QLatin1Char('0'));
    }
    if (!folder_.isValid()) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    port_ = freePort();
    // The order counts: the config contains the port and, with TLS, names the certificate files,
    // so both come before writeConfig.
    if (port_ == 0 || (transport_ == Transport::tls && !makeCertificate()) || !writeConfig()) {
        // makeCertificate may already have left a more exact reason, which is kept.
        if (error_.isEmpty()) {
            error_ = QStringLiteral("could not prepare the server's folder");
        }
        return;
    }
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setWorkingDirectory(folder_.path());
    process_.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-m"), QStringLiteral("radicale"), QStringLiteral("--config"),
                    folder_.filePath(QStringLiteral("config"))});
    // The first wait only shows that Python was launched; the second shows that something listens
    // on the port. After a failure the process may still be running, and the destructor ends it.
    if (!process_.waitForStarted(10000) || !waitUntilAnswering()) {
        error_ =
            QStringLiteral("Radicale did not start: ") + QString::fromLocal8Bit(process_.readAll());
    }
}

// The wait after kill matters because folder_, which holds the server's storage, is removed after
// process_ is destroyed.
RadicaleServer::~RadicaleServer() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool RadicaleServer::makeCertificate() {
    certificateSha256_ = makeTestCertificate(folder_.path(), error_);
    return !certificateSha256_.isEmpty();
}

// Needs port_ and password_ set beforehand. The users file is a single "user:password" line in
// plain text, matching the htpasswd_encryption given here.
bool RadicaleServer::writeConfig() {
    const bool tls = transport_ == Transport::tls;
    QByteArray config;
    config += "[server]\nhosts = 127.0.0.1:" + QByteArray::number(port_) + "\n";
    config += tls ? "ssl = True\n" : "ssl = False\n";
    if (tls) {
        config += "certificate = " + folder_.filePath(QStringLiteral("cert.pem")).toUtf8() + "\n";
        config += "key = " + folder_.filePath(QStringLiteral("key.pem")).toUtf8() + "\n";
    }
    config += "[auth]\ntype = htpasswd\nhtpasswd_encryption = plain\ndelay = 0\n";
    config += "htpasswd_filename = " + folder_.filePath(QStringLiteral("users")).toUtf8() + "\n";
    // With owner_only a user reaches just what lies under their own name, which is why
    // makeAddressBook puts the user first in the path.
    config += "[rights]\ntype = owner_only\n";
    config += "[storage]\nfilesystem_folder = " + storageFolder().toUtf8() + "\n";
    config += "[web]\ntype = none\n[logging]\nlevel = warning\n";
    // Stops at the first failure, so false can mean the storage folder, the users file or the
    // config.
    return QDir().mkpath(storageFolder()) &&
           writeFile(folder_.filePath(QStringLiteral("users")),
                     user().toUtf8() + ':' + password_.toUtf8() + '\n') &&
           writeFile(folder_.filePath(QStringLiteral("config")), config);
}

// An accepted TCP connection counts as ready; no request is sent, so credentials and TLS are not
// tried here.
bool RadicaleServer::waitUntilAnswering() {
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (process_.state() == QProcess::NotRunning) {
            return false;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        if (socket.waitForConnected(200)) {
            return true;
        }
        // A refused connection fails at once rather than after 200 ms, so without this pause the
        // loop would spin.
        QThread::msleep(50);
    }
    return false;
}

QUrl RadicaleServer::baseUrl() const {
    const QString scheme =
        transport_ == Transport::tls ? QStringLiteral("https") : QStringLiteral("http");
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/").arg(scheme).arg(port_));
}

QString RadicaleServer::storageFolder() const {
    return folder_.filePath(QStringLiteral("collections"));
}

QUrl RadicaleServer::makeAddressBook(const QString& name, const QString& displayName) {
    // The closing slash is needed: putCard resolves "p.vcf" against ".../b/" to ".../b/p.vcf",
    // while against ".../b" it would replace the b.
    const QUrl url = baseUrl().resolved(QUrl(user() + QLatin1Char('/') + name + QLatin1Char('/')));
    QByteArray body;
    QXmlStreamWriter w(&body);
    w.writeStartDocument();
    w.writeNamespace(QStringLiteral("DAV:"), QStringLiteral("d"));
    w.writeNamespace(QStringLiteral("urn:ietf:params:xml:ns:carddav"), QStringLiteral("c"));
    w.writeStartElement(QStringLiteral("DAV:"), QStringLiteral("mkcol"));
    w.writeStartElement(QStringLiteral("DAV:"), QStringLiteral("set"));
    w.writeStartElement(QStringLiteral("DAV:"), QStringLiteral("prop"));
    w.writeStartElement(QStringLiteral("DAV:"), QStringLiteral("resourcetype"));
    w.writeEmptyElement(QStringLiteral("DAV:"), QStringLiteral("collection"));
    w.writeEmptyElement(QStringLiteral("urn:ietf:params:xml:ns:carddav"),
                        QStringLiteral("addressbook"));
    // Closes resourcetype, so that displayname becomes its sibling inside prop. writeEndDocument
    // closes prop, set and mkcol.
    w.writeEndElement();
    w.writeTextElement(QStringLiteral("DAV:"), QStringLiteral("displayname"),
                       displayName.isEmpty() ? name : displayName);
    w.writeEndDocument();
    const RawAnswer answer =
        rawRequest("MKCOL", url, body, {{"Content-Type", "application/xml; charset=utf-8"}}, user(),
                   password_);
    // Only 201 Created counts, so any other status gives an empty URL.
    return answer.status == 201 ? url : QUrl();
}

// No If-Match or If-None-Match is sent, so a card already under this name is overwritten.
QByteArray RadicaleServer::putCard(const QUrl& collection, const QString& name,
                                   const QByteArray& vcard) {
    const RawAnswer answer =
        rawRequest("PUT", collection.resolved(QUrl(name)), vcard,
                   {{"Content-Type", "text/vcard; charset=utf-8"}}, user(), password_);
    // Whole-number division takes in the 2xx range: 201 for a new card and 204 for a replaced one
    // both give 2.
    return answer.status / 100 == 2 ? answer.header("ETag") : QByteArray();
}

QByteArray RadicaleServer::getCard(const QUrl& url) {
    const RawAnswer answer = rawRequest("GET", url, {}, {}, user(), password_);
    return answer.status == 200 ? answer.body : QByteArray();
}

// A card that is already gone answers 404, which gives 4 here and so false.
bool RadicaleServer::deleteCard(const QUrl& url) {
    return rawRequest("DELETE", url, {}, {}, user(), password_).status / 100 == 2;
}

std::vector<QString> RadicaleServer::listHrefs(const QUrl& collection) {
    const QByteArray body =
        "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/></d:prop>"
        "</d:propfind>";
    // Depth 1 asks for the collection and its direct members.
    const RawAnswer answer = rawRequest(
        "PROPFIND", collection, body,
        {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}}, user(), password_);
    std::vector<QString> hrefs;
    QXmlStreamReader r(answer.body);
    // atEnd is also true after a parse error, so a broken answer gives the hrefs read up to that
    // point, and an empty one gives none.
    while (!r.atEnd()) {
        if (r.readNext() == QXmlStreamReader::StartElement &&
            r.namespaceUri() == QLatin1String("DAV:") && r.name() == QLatin1String("href")) {
            const QString href = r.readElementText();
            // The listing includes the collection itself, which is dropped here. Decoded paths are
            // compared, so percent-encoding or a full URL in the href makes no difference, while
            // the text stored stays as the server wrote it.
            if (QUrl(href).path() != collection.path()) {
                hrefs.push_back(href);
            }
        }
    }
    return hrefs;
}

// The book has to exist already, through makeAddressBook, since QFile creates no folders. For book
// b1 the first file is collection-root/lin/b1/seed-0.vcf under the storage folder. A second call
// starts at 0 again and overwrites the earlier seeds.
void RadicaleServer::seedCards(const QUrl& collection, int n,
                               const std::function<QByteArray(int)>& maker) {
    const QDir book(storageFolder() + QStringLiteral("/collection-root/") + user() +
                    QLatin1Char('/') + lastSegment(collection));
    for (int i = 0; i < n; ++i) {
        writeSeed(book.filePath(QStringLiteral("seed-%1.vcf").arg(i)), maker(i));
    }
}

}  // namespace synctest
