// The sync's times as a person reads them: kept in UTC, shown in the local zone with the zone.
#pragma once

#include <string>

namespace cardsync {

// "2027-01-04T14:31:00Z" in UTC+8 is "2027-01-04 22:31（UTC+8）"; a text that is no time stays as
// it is.
std::string localTimeText(const std::string& utc);

// A kept outcome begins with the time it was written, in UTC: that time in the local zone, then
// the rest as it is.
std::string localOutcomeText(const std::string& outcome);

}  // namespace cardsync
