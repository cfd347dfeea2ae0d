// A Radicale 3 CardDAV server of the test's own on 127.0.0.1: its config, users file, storage
// (and certificate) in a temporary folder, gone with it. Plus the raw requests a test makes as
// another client ("the phone"), with Basic credentials and no checks of the client under test.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <functional>
#include <vector>

namespace synctest {

enum class Transport { plain, tls };

class RadicaleServer {
  public:
    // password empty: a random one of ASCII letters and digits.
    explicit RadicaleServer(Transport transport = Transport::plain, const QString& password = {});
    ~RadicaleServer();
    RadicaleServer(const RadicaleServer&) = delete;
    RadicaleServer& operator=(const RadicaleServer&) = delete;

    // Empty when it answers; else why it did not start (with its output).
    QString startError() const { return error_; }
    QUrl baseUrl() const;  // "http(s)://127.0.0.1:port/"
    QString user() const { return QStringLiteral("lin"); }
    QString password() const { return password_; }
    QString certificateSha256() const { return certificateSha256_; }  // lower-case hex
    QString storageFolder() const;

    // An address book of the user's, made with an extended MKCOL; its URL, ending in "/".
    QUrl makeAddressBook(const QString& name, const QString& displayName = {});
    // Unconditional PUT of collection + name; the ETag the server gave (empty: it failed).
    QByteArray putCard(const QUrl& collection, const QString& name, const QByteArray& vcard);
    QByteArray getCard(const QUrl& url);
    bool deleteCard(const QUrl& url);
    // The members' hrefs as the server writes them, the collection left out.
    std::vector<QString> listHrefs(const QUrl& collection);
    // n cards written straight into the storage folder as seed-<i>.vcf, maker(i) giving each
    // vCard (with its UID). Radicale reads the folder on each request and checks its item
    // cache by the files' content, so it sees them at once, no cache to clear. It answers a
    // listing of 10,000 only after tens of seconds of silence (a minute when it first parses
    // them): give the client a timeoutMs to match.
    void seedCards(const QUrl& collection, int n, const std::function<QByteArray(int)>& maker);

  private:
    bool makeCertificate();
    bool writeConfig();
    bool waitUntilAnswering();

    Transport transport_;
    QTemporaryDir folder_;
    QProcess process_;
    quint16 port_ = 0;
    QString password_;
    QString certificateSha256_;
    QString error_;
};

}  // namespace synctest
