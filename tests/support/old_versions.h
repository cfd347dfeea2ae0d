// Record files as earlier versions of the engine wrote them, for the upgrade's suites.
#pragma once

#include <string>

namespace support {

// A file of version 2 at path, holding what the version 1 file at versionOnePath holds: that
// file's copy brought to version 2 exactly as the engine of version 2 upgraded it.
void writeVersionTwoCopy(const std::string& versionOnePath, const std::string& path);
// The same at version 3, with the cards table and its trigger, still empty.
void writeVersionThreeCopy(const std::string& versionOnePath, const std::string& path);

}  // namespace support
