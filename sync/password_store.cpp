#include "sync/password_store.h"

#include <qt6keychain/keychain.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QEventLoop>
#include <QMap>
#include <QObject>

namespace cardsync {

namespace {

const QString service = QStringLiteral("lingkabu");

// libsecret hands GDBus's failures on as OtherError: these say that no keyring was there to ask.
bool noKeyringAnswered(const QString& text) {
    for (const char* sign :
         {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NoServer",
          "was not provided by any", "Could not connect", "Cannot autolaunch",
          "Connection is closed", "org.freedesktop.DBus.Error.NoReply", "Timeout was reached"}) {
        if (text.contains(QLatin1String(sign))) {
            return true;
        }
    }
    return false;
}

// The job run to its end on a local loop. Never the plain-text fallback: a password stored in a
// settings file would be worse than none.
void runToEnd(QKeychain::Job& job) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    bool finished = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    job.start();
    if (!finished) {
        loop.exec();
    }
}

// libsecret takes an entry in a locked keyring that it could not unlock for none at all, when
// reading and when deleting: the Secret Service itself tells one that is there but locked.
// Asked without starting a service that is not running.
bool lockedEntry(const QString& key) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    using Attributes = QMap<QString, QString>;
    qDBusRegisterMetaType<Attributes>();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    call.setAutoStartService(false);
    // The attributes QtKeychain stores its entries under.
    call << QVariant::fromValue(
        Attributes{{QStringLiteral("user"), key}, {QStringLiteral("server"), service}});
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
        return false;
    }
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    return !locked.isEmpty();
}

QString withCause(const char* leadIn, const QString& cause) {
    QString text = QString::fromUtf8(leadIn);
    if (!cause.isEmpty()) {
        text += QStringLiteral("（") + cause + QStringLiteral("）");
    }
    return text;
}

KeyringAnswer lockedAnswer(const QString& cause) {
    return {KeyringStatus::unavailable, {}, withCause("钥匙环已锁定或拒绝了访问。", cause)};
}

// The job's outcome; the password is never part of any text.
KeyringAnswer answerOf(const QKeychain::Job& job) {
    KeyringAnswer answer;
    const QString cause = job.errorString();
    switch (job.error()) {
        case QKeychain::NoError:
            return answer;
        case QKeychain::EntryNotFound:
            answer.status = KeyringStatus::notFound;
            answer.error = withCause("钥匙环里没有这个账户的密码。", cause);
            return answer;
        case QKeychain::NoBackendAvailable:
            answer.status = KeyringStatus::unavailable;
            answer.error = withCause("没有找到可用的钥匙环（密码保管服务）。", cause);
            return answer;
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
            // A locked keyring that was not unlocked: nothing could be read or kept.
            return lockedAnswer(cause);
        default:
            break;
    }
    if (noKeyringAnswered(cause)) {
        answer.status = KeyringStatus::unavailable;
        answer.error = withCause("没有找到可用的钥匙环（密码保管服务）。", cause);
    } else {
        answer.status = KeyringStatus::failed;
        answer.error = withCause("钥匙环出错。", cause);
    }
    return answer;
}

}  // namespace

QString keyringKey(const QString& user, const QString& url) {
    return user + QLatin1Char('@') + url;
}

QString keyringKey(const QString& user, const QString& url, const QString& fileId) {
    return keyringKey(user, url) + QStringLiteral(" #") + fileId;
}

KeyringAnswer readPassword(const QString& key) {
    QKeychain::ReadPasswordJob job(service);
    job.setKey(key);
    runToEnd(job);
    KeyringAnswer answer = answerOf(job);
    if (answer.status == KeyringStatus::ok) {
        answer.password = job.textData();
    } else if (answer.status == KeyringStatus::notFound && lockedEntry(key)) {
        return lockedAnswer(job.errorString());
    }
    return answer;
}

KeyringAnswer writePassword(const QString& key, const QString& password) {
    QKeychain::WritePasswordJob job(service);
    job.setKey(key);
    job.setTextData(password);
    runToEnd(job);
    return answerOf(job);
}

KeyringAnswer deletePassword(const QString& key) {
    QKeychain::DeletePasswordJob job(service);
    job.setKey(key);
    runToEnd(job);
    KeyringAnswer answer = answerOf(job);
    if (answer.status != KeyringStatus::ok && answer.status != KeyringStatus::notFound) {
        return answer;
    }
    // Gone, unless it is still there in a locked keyring.
    return lockedEntry(key) ? lockedAnswer(job.errorString()) : KeyringAnswer{};
}

}  // namespace cardsync
