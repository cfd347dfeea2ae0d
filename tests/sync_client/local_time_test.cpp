// The sync's times as the setup window and sync --status show them: local, with the zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "sync/local_time.h"

namespace {

struct Zoned {
    const char* zone;
    const char* utc;
    const char* shown;
};

class LocalTimeTest : public ::testing::TestWithParam<Zoned> {
  protected:
    void SetUp() override {
        const char* kept = std::getenv("TZ");
        hadZone_ = kept != nullptr;
        keptZone_ = hadZone_ ? kept : "";
        ::setenv("TZ", GetParam().zone, 1);
        ::tzset();
    }
    void TearDown() override {
        if (hadZone_) {
            ::setenv("TZ", keptZone_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    bool hadZone_ = false;
    std::string keptZone_;
};

TEST_P(LocalTimeTest, TimeIsShownInTheLocalZoneWithTheZone) {
    EXPECT_EQ(cardsync::localTimeText(GetParam().utc), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, LocalTimeTest,
    ::testing::Values(
        Zoned{"Asia/Shanghai", "2027-01-04T14:31:05Z", "2027-01-04 22:31（UTC+8）"},
        // Past midnight the local date is the next day.
        Zoned{"Asia/Shanghai", "2027-01-04T16:00:00Z", "2027-01-05 00:00（UTC+8）"},
        Zoned{"UTC", "2027-01-04T14:31:05Z", "2027-01-04 14:31（UTC）"},
        Zoned{"Asia/Kolkata", "2027-01-04T14:31:05Z", "2027-01-04 20:01（UTC+5:30）"},
        // Summer time: the offset of that moment, not of today.
        Zoned{"America/New_York", "2026-07-01T12:00:00Z", "2026-07-01 08:00（UTC-4）"},
        Zoned{"America/New_York", "2027-01-04T12:00:00Z", "2027-01-04 07:00（UTC-5）"},
        // Not a time: kept as it is, never an empty line.
        Zoned{"Asia/Shanghai", "不是时间", "不是时间"}));

TEST(LocalOutcomeTest, OnlyTheLeadingTimeIsTurned) {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    EXPECT_EQ(cardsync::localOutcomeText("2027-01-04T14:31:05Z 已同步：上传 1，下载 2"),
              "2027-01-04 22:31（UTC+8） 已同步：上传 1，下载 2");
    EXPECT_EQ(cardsync::localOutcomeText("没有时间"), "没有时间");
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
