// lingkabu-contacts sync killed with SIGKILL at random moments, round after round of changes on
// both sides: after one sync that runs to its end, nothing is lost and nothing is doubled on
// either side. LINGKABU_SYNC_KILL_ROUNDS sets the rounds (default 12), LINGKABU_SYNC_KILL_SEED
// the seed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <set>

#include "tests/sync/sync_fixture.h"

namespace synctest {
namespace {

int fromEnvironment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

class SyncKillTest : public SyncFixture {
  protected:
    // One run of the command, killed after killAfterMs (never, when negative); true when it ran
    // to its end with exit code 0 or 1.
    bool runCommand(int killAfterMs) {
        engine_.closeFile();
        QProcess command;
        command.start(QStringLiteral(LINGKABU_CONTACTS),
                      {"sync", "--file", QString::fromStdString(file_), "--password-stdin"});
        command.write((server().password() + "\n").toUtf8());
        command.closeWriteChannel();
        const bool ended = command.waitForFinished(killAfterMs >= 0 ? killAfterMs : 120000);
        if (!ended) {
            command.kill();
            command.waitForFinished();
            ++killed_;
        }
        const bool finished =
            ended && command.exitStatus() == QProcess::NormalExit && command.exitCode() <= 1;
        if (ended && !finished) {
            ADD_FAILURE() << command.readAllStandardError().toStdString();
        }
        EXPECT_TRUE(engine_.openFile(file_)) << engine_.lastErrorText();
        return finished;
    }

    int killed_ = 0;  // runs that were still going when killed

    // One run of the command, killed lateMs after killWhen first holds (polled every
    // millisecond); true when it was killed.
    bool runKilledWhen(const std::function<bool()>& killWhen, int lateMs) {
        engine_.closeFile();
        QProcess command;
        command.start(QStringLiteral(LINGKABU_CONTACTS),
                      {"sync", "--file", QString::fromStdString(file_), "--password-stdin"});
        command.write((server().password() + "\n").toUtf8());
        command.closeWriteChannel();
        bool killed = false;
        while (!command.waitForFinished(1)) {
            if (killWhen()) {
                if (!command.waitForFinished(lateMs)) {
                    command.kill();
                    command.waitForFinished();
                    killed = true;
                }
                break;
            }
        }
        command.waitForFinished();
        EXPECT_TRUE(engine_.openFile(file_)) << engine_.lastErrorText();
        return killed;
    }

    // The book's cards as Radicale keeps them, one file each, with `part` in them.
    int storedOnServer(const QByteArray& part) {
        const QDir folder(server().storageFolder() + "/collection-root/" + server().user() + "/" +
                          book_.path().section('/', -2, -2));
        int count = 0;
        for (const QString& name : folder.entryList({"*.vcf"}, QDir::Files)) {
            QFile card(folder.filePath(name));
            count += card.open(QIODevice::ReadOnly) && card.readAll().contains(part) ? 1 : 0;
        }
        return count;
    }

    // Links whose upload of a card with `part` in its base is confirmed in the file.
    int confirmedHere(const std::string& part) {
        contacts::RecordSync state(engine_);
        int count = 0;
        EXPECT_TRUE(state.forEachLink(0, [&](const contacts::SyncLink& link) {
            count += !link.etag.empty() && link.base.find(part) != std::string::npos ? 1 : 0;
            return true;
        }));
        return count;
    }

    std::set<std::string> namesOf(const std::map<std::string, contacts::SyncFields>& cards) {
        std::set<std::string> names;
        for (const auto& entry : cards) {
            names.insert(entry.first);
        }
        return names;
    }
};

TEST_F(SyncKillTest, KilledAnywhereLosesNothingAndDoublesNothing) {
    const int rounds = fromEnvironment("LINGKABU_SYNC_KILL_ROUNDS", 12);
    std::mt19937 random(static_cast<unsigned>(fromEnvironment("LINGKABU_SYNC_KILL_SEED", 2026)));
    std::set<std::string> expected;
    for (int k = 0; k < 60; ++k) {
        addLocal("本地" + std::to_string(k), std::to_string(1000 + k));
        expected.insert("本地" + std::to_string(k));
        const std::string uid = "phone-" + std::to_string(k);
        phonePut(uid, phoneCard(uid, "手机" + std::to_string(k), std::to_string(2000 + k)));
        expected.insert("手机" + std::to_string(k));
    }
    int kills = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 8; ++k) {
            const std::string tag = std::to_string(round) + "-" + std::to_string(k);
            addLocal("本地新" + tag, "3" + std::to_string(round));
            phonePut("new-" + tag, phoneCard("new-" + tag, "手机新" + tag, "4" + tag));
            expected.insert("本地新" + tag);
            expected.insert("手机新" + tag);
        }
        // Changed on both sides in other fields, so that a merge runs under the kills too.
        editLocal("本地" + std::to_string(round), 2, "改过 " + std::to_string(round));
        const std::string phoneUid = "phone-" + std::to_string(round);
        phonePut(phoneUid, phoneCard(phoneUid, "手机" + std::to_string(round), "改过"));
        if (round > 0) {
            deleteLocal("本地新" + std::to_string(round - 1) + "-0");
            expected.erase("本地新" + std::to_string(round - 1) + "-0");
            phoneDelete("new-" + std::to_string(round - 1) + "-1");
            expected.erase("手机新" + std::to_string(round - 1) + "-1");
        }
        // The first sync, with every card to send, takes longest.
        std::uniform_int_distribution<int> at(0, round == 0 ? 1500 : 400);
        for (int kill = 0; kill < 3; ++kill, ++kills) {
            runCommand(at(random));
        }
    }
    ASSERT_TRUE(runCommand(-1));
    ASSERT_TRUE(runCommand(-1));

    // localCards and serverCards fail the test on a name met twice.
    const auto localNow = localCards();
    const auto there = serverCards();
    std::set<std::string> serverNames;
    for (const auto& entry : there) {
        serverNames.insert(entry.first);
    }
    EXPECT_EQ(namesOf(localNow), expected);
    EXPECT_EQ(serverNames, expected);
    for (const auto& [name, fields] : localNow) {
        if (there.count(name) != 0) {
            EXPECT_EQ(there.at(name).fields, fields) << name;
        }
    }
    std::size_t lost = 0;
    for (const std::string& name : expected) {
        lost += localNow.count(name) == 0 || there.count(name) == 0 ? 1 : 0;
    }
    const std::size_t doubled = server().listHrefs(book_).size() - there.size() +
                                static_cast<std::size_t>(engine_.recordCount()) - localNow.size();
    std::cout << "sync kills: runs " << kills << " (" << killed_ << " killed mid-sync), cards "
              << expected.size() << ", lost " << lost << ", duplicated " << doubled << "\n";
    EXPECT_EQ(doubled, 0u);
}

// Killed while uploads wait for their batch's commit: the server holds cards (new ones, then
// changed ones) that the file does not yet know were sent. The next sync finds each at the href
// its link names and links it again: none is lost, none is made twice.
TEST_F(SyncKillTest, KilledInsideABatchOfConfirmationsLosesAndDoublesNothing) {
    constexpr int cards = 200;
    std::mt19937 random(static_cast<unsigned>(fromEnvironment("LINGKABU_SYNC_KILL_SEED", 2026)));
    for (int k = 0; k < cards; ++k) {
        addLocal("批量" + std::to_string(k), std::to_string(5000 + k));
    }
    int inside = 0;
    int kills = 0;
    // The first sync sends every card new; the second every card changed.
    for (const std::string& part : {std::string("批量"), std::string("改过")}) {
        if (part == "改过") {
            for (int k = 0; k < cards; ++k) {
                editLocal("批量" + std::to_string(k), 2, "改过");
            }
        }
        const QByteArray onServer = QByteArray::fromStdString(part);
        for (int kill = 0; kill < 4; ++kill) {
            const int before = storedOnServer(onServer);
            if (before >= cards - 10) {
                break;
            }
            std::uniform_int_distribution<int> more(1, (cards - before) / 2);
            std::uniform_int_distribution<int> late(0, 30);
            const int target = before + more(random);
            if (runKilledWhen([&] { return storedOnServer(onServer) >= target; }, late(random))) {
                ++kills;
                inside += storedOnServer(onServer) > confirmedHere(part) ? 1 : 0;
            }
        }
        ASSERT_TRUE(runCommand(-1));
    }
    ASSERT_TRUE(runCommand(-1));

    const auto localNow = localCards();
    const auto there = serverCards();
    EXPECT_EQ(localNow.size(), static_cast<std::size_t>(cards));
    EXPECT_EQ(there.size(), static_cast<std::size_t>(cards));
    for (const auto& [name, fields] : localNow) {
        EXPECT_EQ(fields[1], "改过") << name;
        EXPECT_TRUE(there.count(name) != 0 && there.at(name).fields == fields) << name;
    }
    EXPECT_EQ(server().listHrefs(book_).size(), there.size());
    EXPECT_EQ(static_cast<std::size_t>(engine_.recordCount()), localNow.size());
    EXPECT_EQ(confirmedHere("改过"), cards);
    std::cout << "sync kills inside a batch: " << kills << " killed, " << inside
              << " with uploads on the server not yet confirmed in the file\n";
    EXPECT_GT(inside, 0);
}

}  // namespace
}  // namespace synctest
