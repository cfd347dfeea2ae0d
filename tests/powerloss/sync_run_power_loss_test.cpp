// A whole first sync of new cards against a real Radicale, with the power cut at writes and
// syncs spread over its run, most of them while uploads wait for their batch's commit: the
// server then holds cards the file does not know were sent. After the cut, one sync with the
// power on leaves every card once on each side, field for field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include <QUuid>

#include "tests/powerloss/power_cut_disk.h"
#include "tests/sync/sync_fixture.h"

namespace synctest {
namespace {

constexpr int cards = 40;

class SyncRunPowerLoss : public SyncFixture {
  protected:
    static void SetUpTestSuite() {
        SyncFixture::SetUpTestSuite();
        powerloss::install();
    }

    void SetUp() override {
        SyncFixture::SetUp();
        for (int k = 0; k < cards; ++k) {
            addLocal("断电" + std::to_string(k), std::to_string(7000 + k));
        }
        engine_.closeFile();
        source_ = dir_ + "/source.edb";
        std::filesystem::copy_file(file_, source_);
    }

    // The source file synced with a new address book, the power cut at the cutAt-th write or
    // sync (never with 0); the disk's events counted.
    long syncWithCut(unsigned seed, long cutAt) {
        std::filesystem::remove(file_ + "-journal");
        std::filesystem::copy_file(source_, file_,
                                   std::filesystem::copy_options::overwrite_existing);
        EXPECT_TRUE(engine_.openFile(file_)) << engine_.lastErrorText();
        book_ = server().makeAddressBook(QUuid::createUuid().toString(QUuid::WithoutBraces));
        useUrl(book_);
        engine_.closeFile();
        powerloss::arm(seed, cutAt);
        EXPECT_TRUE(engine_.openFile(file_)) << engine_.lastErrorText();
        cardsync::SyncRequest request;
        request.password = password_;
        cardsync::runSync(engine_, request);
        engine_.closeFile();
        const long events = powerloss::events();
        powerloss::powerCut();
        return events;
    }

    std::string source_;
};

TEST_F(SyncRunPowerLoss, ACutAnywhereInTheUploadsLosesAndDoublesNothing) {
    const long events = syncWithCut(1, 0);
    ASSERT_GT(events, 20);
    ASSERT_TRUE(engine_.openFile(file_));
    expectBothSidesHold(cards);
    engine_.closeFile();

    int cases = 0;
    int sentUnconfirmed = 0;
    constexpr long spread = 16;
    for (long k = 1; k <= spread; ++k) {
        const long cutAt = std::max(1L, events * k / (spread + 1));
        syncWithCut(static_cast<unsigned>(7919 * k), cutAt);
        ++cases;
        ASSERT_TRUE(engine_.openFile(file_))
            << "cut at " << cutAt << ": " << engine_.lastErrorText();
        std::size_t confirmed = 0;
        contacts::RecordSync state(engine_);
        ASSERT_TRUE(state.forEachLink(0, [&](const contacts::SyncLink& link) {
            confirmed += link.etag.empty() ? 0 : 1;
            return true;
        }));
        sentUnconfirmed += server().listHrefs(book_).size() > confirmed ? 1 : 0;

        const cardsync::SyncReport again = sync();
        EXPECT_FALSE(again.failure) << again.failure.text.toStdString();
        expectBothSidesHold(cards);
        EXPECT_EQ(server().listHrefs(book_).size(), static_cast<std::size_t>(cards))
            << "cut at " << cutAt;
        EXPECT_EQ(engine_.recordCount(), cards) << "cut at " << cutAt;
        engine_.closeFile();
    }
    std::printf(
        "sync run power cuts: %ld events, %d cases, %d with uploads on the server not "
        "yet confirmed in the file\n",
        events, cases, sentUnconfirmed);
    EXPECT_GT(sentUnconfirmed, 0);
}

}  // namespace
}  // namespace synctest
