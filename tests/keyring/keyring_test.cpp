// The password store on a real Secret Service, run by with_keyring.sh in a private session with
// HOME in a fresh folder: each suite is meant for one of its modes (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sync/password_store.h"

namespace cardsync {

void PrintTo(KeyringStatus status, std::ostream* out) {
    static constexpr const char* names[] = {"ok", "notFound", "unavailable", "failed"};
    *out << names[static_cast<int>(status)];
}

}  // namespace cardsync

namespace {

using namespace cardsync;
namespace fs = std::filesystem;

const QString url = QStringLiteral("https://dav.example.cn/dav/ming/contacts/");
const QString password = QStringLiteral("翎卡簿-测试密码-7f3a;\"'");

// Files under HOME, the private folder, that hold the text in the clear.
std::vector<std::string> filesHolding(const QString& text) {
    const std::string needle = text.toStdString();
    std::vector<std::string> found;
    const char* home = std::getenv("HOME");
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        if (bytes.find(needle) != std::string::npos) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// Regular files under a folder of HOME (the settings, the data).
std::vector<std::string> filesUnder(const char* variable) {
    std::vector<std::string> files;
    const char* folder = std::getenv(variable);
    if (folder == nullptr || !fs::exists(folder)) {
        return files;
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path().string());
        }
    }
    return files;
}

TEST(Keyring, WritesReadsOverwritesAndDeletes) {
    const QString key = keyringKey(QStringLiteral("ming"), url);
    EXPECT_EQ(writePassword(key, password).status, KeyringStatus::ok);
    KeyringAnswer read = readPassword(key);
    EXPECT_EQ(read.status, KeyringStatus::ok) << read.error.toStdString();
    EXPECT_EQ(read.password, password);

    EXPECT_EQ(writePassword(key, QStringLiteral("second")).status, KeyringStatus::ok);
    EXPECT_EQ(readPassword(key).password, QStringLiteral("second"));

    EXPECT_EQ(deletePassword(key).status, KeyringStatus::ok);
    read = readPassword(key);
    EXPECT_EQ(read.status, KeyringStatus::notFound);
    EXPECT_EQ(read.password, QString());
    EXPECT_FALSE(read.error.isEmpty());
    // Deleting what is not there is done already.
    EXPECT_EQ(deletePassword(key).status, KeyringStatus::ok);
}

TEST(Keyring, KeepsEachAccountApart) {
    const QString ming = keyringKey(QStringLiteral("ming"), url);
    const QString hong = keyringKey(QStringLiteral("hong"), url);
    const QString other = keyringKey(QStringLiteral("ming"), url + QStringLiteral("other/"));
    EXPECT_EQ(writePassword(ming, QStringLiteral("a")).status, KeyringStatus::ok);
    EXPECT_EQ(writePassword(hong, QStringLiteral("b")).status, KeyringStatus::ok);
    EXPECT_EQ(readPassword(other).status, KeyringStatus::notFound);
    EXPECT_EQ(deletePassword(ming).status, KeyringStatus::ok);
    EXPECT_EQ(readPassword(ming).status, KeyringStatus::notFound);
    EXPECT_EQ(readPassword(hong).password, QStringLiteral("b"));
    EXPECT_EQ(deletePassword(hong).status, KeyringStatus::ok);
}

TEST(Keyring, NeverWritesThePasswordInTheClear) {
    const QString key = keyringKey(QStringLiteral("ming"), url);
    ASSERT_EQ(writePassword(key, password).status, KeyringStatus::ok);
    ASSERT_EQ(readPassword(key).password, password);
    EXPECT_EQ(filesHolding(password), std::vector<std::string>());
    EXPECT_EQ(filesUnder("XDG_CONFIG_HOME"), std::vector<std::string>());
    EXPECT_EQ(deletePassword(key).status, KeyringStatus::ok);
}

// No keyring answers: every call says so at once, and nothing goes to a file instead.
void expectUnavailableEverywhere() {
    const QString key = keyringKey(QStringLiteral("ming"), url);
    for (const KeyringAnswer& answer :
         {writePassword(key, password), readPassword(key), deletePassword(key)}) {
        EXPECT_EQ(answer.status, KeyringStatus::unavailable) << answer.error.toStdString();
        EXPECT_TRUE(answer.error.startsWith(QStringLiteral("没有找到可用的钥匙环")))
            << answer.error.toStdString();
        EXPECT_EQ(answer.password.toStdString(), "");
    }
    EXPECT_EQ(filesHolding(password), std::vector<std::string>());
    EXPECT_EQ(filesUnder("XDG_CONFIG_HOME"), std::vector<std::string>());
    EXPECT_EQ(filesUnder("XDG_DATA_HOME"), std::vector<std::string>());
}

TEST(NoKeyring, EveryCallIsUnavailable) {
    expectUnavailableEverywhere();
}

// On that desktop the keyring library goes the way where, if allowed, it keeps the password in
// a settings file when no wallet answers. The desktop is read at the first call: a process of
// its own.
TEST(NoKeyringOnKde, EveryCallIsUnavailable) {
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    qputenv("KDE_SESSION_VERSION", "4");
    expectUnavailableEverywhere();
}

// Locks the keyring with_keyring.sh made; nobody is there to unlock it again.
void lockTheKeyring() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    call << QVariant::fromValue(
        QList<QDBusObjectPath>{QDBusObjectPath("/org/freedesktop/secrets/collection/login")});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
}

// A locked keyring that nobody unlocks: its entry is neither read nor deleted nor written, and
// is not taken for missing (which would have the person type the password again for nothing).
TEST(LockedKeyring, IsUnavailableForEveryCall) {
    const QString key = keyringKey(QStringLiteral("ming"), url);
    ASSERT_EQ(writePassword(key, password).status, KeyringStatus::ok);
    lockTheKeyring();
    for (const KeyringAnswer& answer :
         {readPassword(key), deletePassword(key), writePassword(key, QStringLiteral("second"))}) {
        EXPECT_EQ(answer.status, KeyringStatus::unavailable) << answer.error.toStdString();
        EXPECT_TRUE(answer.error.startsWith(QStringLiteral("钥匙环已锁定")))
            << answer.error.toStdString();
        EXPECT_EQ(answer.password.toStdString(), "");
    }
    EXPECT_EQ(filesHolding(QStringLiteral("second")), std::vector<std::string>());
    EXPECT_EQ(filesUnder("XDG_CONFIG_HOME"), std::vector<std::string>());
}

}  // namespace

int main(int argc, char** argv) {
    // The keyring's calls run on local event loops.
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
