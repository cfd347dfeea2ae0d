/*
 * Builds vCard text with CRLF line ends, as the format requires.
 */
#include "tests/sync_support/phone_card.h"

namespace synctest {

std::string phoneCard(const std::string& uid, const std::string& name, const std::string& tel,
                      const std::string& more) {
    std::string card = "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Phone Maker//Contacts 9.1//EN\r\n";
    // The whole name fills the first of N's five parts, the rest stay empty.
    card += "UID:" + uid + "\r\nFN:" + name + "\r\nN:" + name + ";;;;\r\n";
    if (!tel.empty()) {
        card += "TEL;TYPE=CELL:" + tel + "\r\n";
    }
    return card + more + "END:VCARD\r\n";
}

}  // namespace synctest
