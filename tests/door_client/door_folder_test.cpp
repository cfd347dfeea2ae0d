// Where the door's socket lives when the session gives no private runtime folder: a folder of
// the user's own under the cache folder, never one that another user could have made first.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>

#include "door/door_folder.h"
#include "door/door_protocol.h"
#include "tests/door_client/environment_scope.h"
#include "tests/exchange/scratch_folder.h"

namespace {

using exchange::door::doorFolder;
using exchange::door::doorPath;

struct FolderCase {
    const char* name;
    const char* runtime;    // XDG_RUNTIME_DIR under the scratch folder, or none
    unsigned runtimeMode;   // the mode that folder is given
    const char* cacheHome;  // XDG_CACHE_HOME under the scratch folder, or none
    const char* expected;   // the door's folder under the scratch folder
};

void PrintTo(const FolderCase& row, std::ostream* out) {
    *out << row.name;
}

const FolderCase folderCases[] = {
    {"RuntimeFolderOfOurOwn", "run", 0700, "cache", "run"},
    {"NoRuntimeFolder", nullptr, 0, "cache", "cache/lingkabu-door"},
    {"RuntimeFolderOthersCanEnter", "run", 0755, "cache", "cache/lingkabu-door"},
    {"NoCacheFolderNamed", nullptr, 0, nullptr, "home/.cache/lingkabu-door"},
};

class DoorFolderTest : public exchangetest::ScratchFolder,
                       public ::testing::WithParamInterface<FolderCase> {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        std::filesystem::create_directory(path("home"));
        environment_.set("HOME", path("home"));
        environment_.set("XDG_RUNTIME_DIR", std::nullopt);
        environment_.set("XDG_CACHE_HOME", path("cache"));
    }

    static unsigned modeOf(const std::string& folder) {
        struct stat status {};
        EXPECT_EQ(::lstat(folder.c_str(), &status), 0) << folder;
        return status.st_mode & 07777;
    }

    doortest::EnvironmentScope environment_;
};

TEST_P(DoorFolderTest, TheDoorIsInAFolderOnlyTheUserCanEnter) {
    const FolderCase& row = GetParam();
    if (row.runtime != nullptr) {
        ASSERT_EQ(::mkdir(path(row.runtime).c_str(), row.runtimeMode), 0);
        ASSERT_EQ(::chmod(path(row.runtime).c_str(), row.runtimeMode), 0);
        environment_.set("XDG_RUNTIME_DIR", path(row.runtime));
    }
    environment_.set("XDG_CACHE_HOME",
                     row.cacheHome ? std::optional(path(row.cacheHome)) : std::nullopt);
    std::string failure;
    const std::string folder = doorFolder(failure);
    EXPECT_EQ(folder, path(row.expected)) << failure;
    EXPECT_EQ(modeOf(folder), 0700u);

    // The door itself opens there and answers.
    const std::string door = doorPath(path("ming.edb"), failure);
    ASSERT_EQ(door.rfind(folder + "/", 0), 0u) << door << failure;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, door.c_str(), sizeof address.sun_path - 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(client);
    ::close(listener);
    ::unlink(door.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, DoorFolderTest, ::testing::ValuesIn(folderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One of ours that a loose umask left open is closed; a link in its place, which could lead
// anywhere, is never followed.
TEST_F(DoorFolderTest, ALooseFolderIsClosedAndALinkInItsPlaceRefused) {
    std::filesystem::create_directories(path("cache/lingkabu-door"));
    ASSERT_EQ(::chmod(path("cache/lingkabu-door").c_str(), 0755), 0);
    std::string failure;
    EXPECT_EQ(doorFolder(failure), path("cache/lingkabu-door")) << failure;
    EXPECT_EQ(modeOf(path("cache/lingkabu-door")), 0700u);

    std::filesystem::remove(path("cache/lingkabu-door"));
    std::filesystem::create_directory(path("elsewhere"));
    ASSERT_EQ(::chmod(path("elsewhere").c_str(), 0777), 0);
    std::filesystem::create_directory_symlink(path("elsewhere"), path("cache/lingkabu-door"));
    EXPECT_EQ(doorFolder(failure), "");
    EXPECT_NE(failure.find(path("cache/lingkabu-door")), std::string::npos) << failure;
    EXPECT_EQ(doorPath(path("ming.edb"), failure), "");
}

}  // namespace
