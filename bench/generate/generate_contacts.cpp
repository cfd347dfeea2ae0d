// generate_contacts N path: writes a new contact file of N realistic records.
#include <charconv>
#include <cstdio>
#include <string_view>

#include "contact_generator.h"

int main(int argc, char** argv) {
    int records = 0;
    const std::string_view count = argc == 3 ? argv[1] : "";
    const auto parsed = std::from_chars(count.data(), count.data() + count.size(), records);
    // from_chars stops at the first character that is no digit, so 10x parses as 10 and only the
    // end pointer shows the rest; -5 parses too and needs the sign test.
    if (argc != 3 || parsed.ec != std::errc() || parsed.ptr != count.data() + count.size() ||
        records < 0) {
        std::fprintf(stderr, "usage: generate_contacts N path\n");
        return 2;
    }
    std::string error;
    // Exit code 1 means the file could not be made, 2 wrong usage.
    if (!bench::generateContactFile(argv[2], records, error)) {
        std::fprintf(stderr, "generate_contacts: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
