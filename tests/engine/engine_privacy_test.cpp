// Only the owner can read the contact file, its journal and its copies, whatever the umask the
// program runs with and whatever modes an earlier build left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "contacts/record_engine.h"
#include "engine_test_support.h"

using contacts::RecordEngine;
using engine_test::ScratchDirectory;

namespace {

unsigned modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Every file and folder the engine made or left beside the contact file, and its mode.
void expectAllPrivate(const ScratchDirectory& dir) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        const std::string path = entry.path().string();
        EXPECT_EQ(modeOf(path), entry.is_directory() ? 0700u : 0600u) << path;
    }
}

class UmaskScope {
  public:
    explicit UmaskScope(mode_t mask) : before_(::umask(mask)) {}
    ~UmaskScope() { ::umask(before_); }

  private:
    mode_t before_;
};

class PrivateFilesTest : public ::testing::TestWithParam<mode_t> {};

TEST_P(PrivateFilesTest, TheFileItsJournalAndItsCopiesArePrivateWhateverTheUmask) {
    const UmaskScope mask(GetParam());
    ScratchDirectory dir;
    const std::string path = dir.file("ming.edb");
    RecordEngine engine;
    ASSERT_TRUE(engine.createFile(path, contacts::contactFields())) << engine.lastErrorText();
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    ASSERT_TRUE(engine.addRecord(engine_test::sampleRecord(1))) << engine.lastErrorText();
    std::string copy;
    ASSERT_TRUE(engine.backupFile("manual", copy)) << engine.lastErrorText();
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(copy), 0600u);
    expectAllPrivate(dir);
}

INSTANTIATE_TEST_SUITE_P(Umasks, PrivateFilesTest, ::testing::Values(022, 002, 0, 0277));

// A file of an earlier version left readable by all: opening it for writing closes it, its
// journal and its copies' folder, and the copy the upgrade makes is private too.
TEST(PrivateFilesTest, AnOpenTightensWhatAnEarlierBuildLeftOpen) {
    const UmaskScope mask(022);
    ScratchDirectory dir;
    const std::string path = engine_test::versionThreeCopy(dir);
    std::ofstream(path + "-journal").close();
    std::filesystem::create_directory(dir.file("backups"));
    for (const std::string& loose : {path, path + "-journal"}) {
        ASSERT_EQ(::chmod(loose.c_str(), 0664), 0);
    }
    ASSERT_EQ(::chmod(dir.file("backups").c_str(), 0775), 0);
    RecordEngine engine;
    ASSERT_TRUE(engine.openFile(path)) << engine.lastErrorText();
    EXPECT_EQ(modeOf(path), 0600u);
    expectAllPrivate(dir);
    EXPECT_FALSE(std::filesystem::is_empty(dir.file("backups"))) << "the upgrade's copy";
}

}  // namespace
