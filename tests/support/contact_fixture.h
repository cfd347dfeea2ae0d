// Contact files for the GUI suites, at the path the program itself uses.
#pragma once

#include <QStringList>
#include <array>
#include <string>
#include <vector>

namespace support {

using Contact = std::array<std::string, 7>;

// A contact whose seven fields are derived from one name, e.g. "张三" → "张三", "张三的职务", ...
Contact contactNamed(const std::string& name);
// One such contact per name, in order.
std::vector<Contact> contactsNamed(const QStringList& names);

// Replaces the program's contact file with a new one holding these records, in order.
void writeContactFile(const std::vector<Contact>& records);
// Removes the program's contact file.
void removeContactFile();
// The records of the program's contact file, read with a fresh engine.
std::vector<Contact> readContactFile();

}  // namespace support
