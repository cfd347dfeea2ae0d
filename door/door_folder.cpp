#include "door/door_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace exchange::door {

namespace {

// A folder of this user's own that nobody else can enter; never one reached through a link.
bool isPrivateFolder(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

bool isAbsolute(const char* path) {
    return path != nullptr && *path == '/';
}

// $HOME, else the home the password database gives.
std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); isAbsolute(home)) {
        return home;
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && isAbsolute(found->pw_dir)) {
        return found->pw_dir;
    }
    return {};
}

std::string cacheFolder() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); isAbsolute(cache)) {
        return cache;
    }
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.cache";
}

std::string cannotMake(const std::string& folder, int error) {
    return "无法建立文件夹“" + folder + "”：" + std::strerror(error) + "。";
}

// Made with the private mode when missing; one of ours left open to others (a loose umask when
// it was made) is closed.
bool makePrivate(const std::string& folder, std::string& failure) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        failure = cannotMake(folder, errno);
        return false;
    }
    struct stat status {};
    if (::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
        status.st_uid == ::geteuid() && (status.st_mode & 077) != 0 &&
        ::chmod(folder.c_str(), 0700) != 0) {
        failure = cannotMake(folder, errno);
        return false;
    }
    if (!isPrivateFolder(folder)) {
        failure = "文件夹“" + folder + "”不是只有你能进入的文件夹，不在那里等候请求。";
        return false;
    }
    return true;
}

}  // namespace

std::string doorFolder(std::string& failure) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        isAbsolute(runtime) && isPrivateFolder(runtime)) {
        return runtime;
    }
    const std::string cache = cacheFolder();
    if (cache.empty()) {
        failure = "找不到你的主文件夹，无法建立等候请求的文件夹。";
        return {};
    }
    // The cache folder itself is the user's: made as the desktop's rules make it when missing.
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
        failure = cannotMake(cache, errno);
        return {};
    }
    const std::string folder = cache + "/lingkabu-door";
    return makePrivate(folder, failure) ? folder : std::string();
}

}  // namespace exchange::door
