// A card as a phone writes it, for the sync suites' "phone" side.
#pragma once

#include <string>

namespace synctest {

// Its own PRODID and UID, the name, a telephone when given, then `more` (whole content lines).
std::string phoneCard(const std::string& uid, const std::string& name, const std::string& tel,
                      const std::string& more = {});

}  // namespace synctest
