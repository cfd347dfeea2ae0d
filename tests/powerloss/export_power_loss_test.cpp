// The export under a power cut at each of its writes, syncs and renames: afterwards the target
// is the earlier file whole or the new export whole, never a mix, and never missing where a file
// was; once the export has answered, a cut takes nothing from it. The next export then removes
// what the cut left beside the target.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "contacts/contact_record.h"
#include "contacts/record_engine.h"
#include "contacts/record_file_system_calls.h"
#include "tests/powerloss/power_cut_disk.h"

namespace {

// A file that cannot be opened reads as an empty string, so a caller that must tell missing from
// empty has to check for existence first.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ExportPowerLoss : public ::testing::Test {
  protected:
    // The test VFS has to be the default before the engine opens its first file.
    static void SetUpTestSuite() { powerloss::install(); }

    void SetUp() override {
        // The copy is taken before modelSystemCalls changes the table in place; the other way
        // round, TearDown would put the modelled calls back.
        saved = contacts::creationSystemCalls();
        powerloss::modelSystemCalls(contacts::creationSystemCalls());
        char pattern[] = "/tmp/export-powerloss-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        contactFile = dir + "/ming.edb";
        target = dir + "/out.vcf";
        // Enough cards for several writes of the export's buffer.
        std::vector<std::vector<std::string>> cards;
        for (int k = 0; k < 1500; ++k) {
            cards.push_back({"联系人" + std::to_string(k), "公司", "", "北京", "",
                             "1380013" + std::to_string(k), "k" + std::to_string(k) + "@x.cn"});
        }
        // This runs before the first arm, so the records count as durable in every later cut and
        // only the export is at risk.
        contacts::RecordEngine engine;
        ASSERT_TRUE(engine.createFile(contactFile, contacts::contactFields()));
        ASSERT_TRUE(engine.openFile(contactFile));
        ASSERT_TRUE(engine.addRecords(cards)) << engine.lastErrorText();
    }

    void TearDown() override {
        contacts::creationSystemCalls() = saved;
        std::filesystem::remove_all(dir);
    }

    // The contact file is the same each time, and the test relies on equal input giving equal
    // bytes whatever the output is called.
    exchange::Outcome exportTo(const std::string& output) const {
        exchange::ExportOptions options;
        options.contactFile = contactFile;
        options.output = output;
        return exchange::exportContacts(options);
    }

    contacts::CreationSystemCalls saved{};
    std::string dir;
    std::string contactFile;
    std::string target;
};

TEST_F(ExportPowerLoss, EveryCutLeavesTheOldFileOrTheNewOneWhole) {
    // The reference is made with the disk not armed. It is removed again because the folder check
    // below accepts only the contact file and the target.
    ASSERT_EQ(exportTo(dir + "/reference.vcf").exitCode, exchange::exitDone);
    const std::string exported = readWhole(dir + "/reference.vcf");
    std::filesystem::remove(dir + "/reference.vcf");
    const std::string old = "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:旧的导出\r\nEND:VCARD\r\n";

    // A cut at 0 never happens, so this run just counts the export's steps. A count of five or
    // fewer would suggest the export bypasses the model, leaving the loops below little to cut.
    powerloss::arm(1, 0);
    ASSERT_EQ(exportTo(target).exitCode, exchange::exitDone);
    const long steps = powerloss::events();
    powerloss::powerCut();
    ASSERT_GT(steps, 5);

    long cases = 0;
    for (const bool replacing : {true, false}) {
        // The range goes one past the count: an export of that many steps then finishes with the
        // power on, and powerCut tests what an acknowledged export keeps. With 9 steps the loops
        // make 2 * 10 * 10 = 200 cases.
        for (long cutAt = 1; cutAt <= steps + 1; ++cutAt) {
            for (unsigned seed = 1; seed <= 10; ++seed) {
                SCOPED_TRACE(std::string(replacing ? "replacing" : "new") + ", cut at step " +
                             std::to_string(cutAt) + " of " + std::to_string(steps) + ", seed " +
                             std::to_string(seed));
                std::filesystem::remove(target);
                if (replacing) {
                    // The temporary stream closes at the end of this statement, so the earlier
                    // file is complete before arm takes it as durable.
                    std::ofstream(target, std::ios::binary) << old;
                }
                // The factor keeps the seeds of different cases apart while cutAt stays below it:
                // seed 2 with cut 3 gives 15841.
                powerloss::arm(seed * 7919 + static_cast<unsigned>(cutAt), cutAt);
                // The export runs first, then the power is checked, before powerCut ends the
                // modelling. An export that answers done although the power went off on the way
                // does not count as acknowledged.
                const bool acknowledged =
                    exportTo(target).exitCode == exchange::exitDone && !powerloss::powerIsOff();
                powerloss::powerCut();
                ++cases;

                // A missing target is acceptable only if there was no earlier file and the export
                // had not been acknowledged.
                if (!std::filesystem::exists(target)) {
                    EXPECT_FALSE(acknowledged) << "the export answered done and the file is gone";
                    EXPECT_FALSE(replacing) << "the earlier file is gone";
                } else {
                    const std::string found = readWhole(target);
                    // A disk that ignores syncs may lose even an acknowledged export, so this
                    // demand is dropped there; the next one still holds.
                    if (acknowledged && !powerloss::ignoringSyncs()) {
                        EXPECT_TRUE(found == exported)
                            << "the export answered done and lost it: " << found.size() << " of "
                            << exported.size() << " bytes";
                    }
                    // The old content passes only when an old file was put there. An empty or
                    // shortened file matches neither text and fails.
                    EXPECT_TRUE(found == exported || (replacing && found == old))
                        << "neither file whole: " << found.size() << " bytes";
                }
                // The next export removes what the cut left and leaves only the two files.
                ASSERT_EQ(exportTo(target).exitCode, exchange::exitDone);
                EXPECT_TRUE(readWhole(target) == exported);
                for (const auto& entry : std::filesystem::directory_iterator(dir)) {
                    const std::string name = entry.path().filename().string();
                    EXPECT_TRUE(name == "ming.edb" || name == "out.vcf") << "left: " << name;
                }
                // EXPECT does not leave the test, so this stops at the first bad case. The zeros
                // printed at the end are fixed text and hold because that line is reached only
                // without failures.
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
    std::printf("export power cuts: %ld steps, %ld cases, mixed: 0, lost: 0, left behind: 0\n",
                steps, cases);
}

}  // namespace
