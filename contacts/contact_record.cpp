/*
 * Builds the field descriptions of a new contact file from the constant name table, and joins the
 * file's path without looking at the disk.
 */
#include "contacts/contact_record.h"

namespace contacts {

std::array<FieldInfo, contactFieldCount> contactFields() {
    std::array<FieldInfo, contactFieldCount> fields;
    for (int i = 0; i < contactFieldCount; ++i) {
        fields[i] = {std::string(contactFieldNames[i]), fieldTypeText, contactFieldMaxLength};
    }
    return fields;
}

std::string contactFilePath(std::string_view programDirectory) {
    return std::string(programDirectory) + "/" + std::string(contactFileName);
}

}  // namespace contacts
