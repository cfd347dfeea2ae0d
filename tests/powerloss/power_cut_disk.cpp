/*
 * Simulates a disk that loses power in the middle of a program's file work. SQLite's file methods
 * and a table of system calls are wrapped: a modelled write, sync or removal first asks
 * beforeEvent() whether the power is still on, and its effect is then noted in one process-wide
 * Disk, which keeps synced data, later writes and the state of each name apart. The order is
 * install() once, arm() before the work, powerCut() after it. powerCut() rewrites the real files
 * to one state a cut could have left, drawn from the seed, and ends the recording.
 */
#include "tests/powerloss/power_cut_disk.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <vector>

namespace powerloss {
namespace {

using Bytes = std::vector<unsigned char>;
// Writes tear at multiples of this size within the file, not counted from the write's own start.
constexpr sqlite3_int64 sectorSize = 512;

// A write or a truncation since the file's last sync.
struct Pending {
    bool truncation = false;
    sqlite3_int64 offset = 0;  // for a truncation: the new size
    Bytes bytes;
};

// One name in a directory.
struct Entry {
    bool existsNow = false;     // in the operating system's cache
    bool durableNow = false;    // the durable directory names the file that is there now
    bool durableOther = false;  // ... or names an earlier file, holding otherData
    Bytes data;                 // the synced data of the file there now
    Bytes otherData;
    // Kept in the order made, since a later write may overlap an earlier one and the replay must
    // end with the later bytes.
    std::vector<Pending> pending;
};

struct Disk {
    bool armed = false;
    bool off = false;
    bool ignoreSyncs = false;
    long events = 0;
    long cutAt = 0;
    std::mt19937 random;
    std::map<std::string, Entry> entries;
};

Disk& disk() {
    // The environment is read once, at first use; the exact value 1 turns syncs off, and
    // setIgnoreSyncs() may change it later.
    static Disk instance = [] {
        Disk d;
        const char* ignore = std::getenv("LINGKABU_POWERLOSS_IGNORE_SYNCS");
        d.ignoreSyncs = ignore != nullptr && std::strcmp(ignore, "1") == 0;
        return d;
    }();
    return instance;
}

std::string key(const std::string& path) {
    // Makes different spellings of a path share one entry, as /tmp/a/../b and /tmp/b do. Symbolic
    // links are not followed.
    return std::filesystem::absolute(path).lexically_normal().string();
}

std::string parentOf(const std::string& normalPath) {
    return std::filesystem::path(normalPath).parent_path().string();
}

Bytes readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeWhole(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// from and to are file offsets inside the change. For 100 bytes written at 1000, the part from
// 1024 to 1100 copies bytes 24 to 99 of the change. A truncation ignores both and sets the new
// size.
void apply(Bytes& data, const Pending& change, sqlite3_int64 from, sqlite3_int64 to) {
    if (change.truncation) {
        data.resize(static_cast<std::size_t>(change.offset));
        return;
    }
    // Grows but does not shrink; a gap before the written part reads as zeros, as a hole in a file
    // does.
    if (data.size() < static_cast<std::size_t>(to)) {
        data.resize(static_cast<std::size_t>(to));
    }
    std::copy(change.bytes.begin() + (from - change.offset),
              change.bytes.begin() + (to - change.offset), data.begin() + from);
}

void applyWhole(Bytes& data, const Pending& change) {
    apply(data, change, change.offset,
          change.offset + static_cast<sqlite3_int64>(change.bytes.size()));
}

// The file's first sight while armed: what is there counts as durable.
Entry& entryFor(const std::string& normalPath) {
    auto [it, inserted] = disk().entries.try_emplace(normalPath);
    // The content is taken from the real file at this moment, so operations that remove or replace
    // a name hand it to beforeEvent() before they act.
    if (inserted && ::access(normalPath.c_str(), F_OK) == 0) {
        it->second.existsNow = true;
        it->second.durableNow = true;
        it->second.data = readWhole(normalPath);
    }
    return it->second;
}

bool decide() {
    return disk().random() % 2 == 0;
}

// What the disk holds of a file after the cut: its synced data and, by the cut's mode, all,
// none or some of the later writes, each whole or torn into sectors that did or did not land.
Bytes survivingData(const Entry& entry, unsigned mode) {
    Bytes data = entry.data;
    for (const Pending& change : entry.pending) {
        // In mode 2 a write is dropped half the time, lands whole a quarter of the time and is
        // otherwise torn. A truncation is either dropped or done, as it has no sectors to tear.
        if (mode == 0 || (mode == 2 && !decide())) {
            continue;
        }
        if (mode == 1 || change.truncation || decide()) {
            applyWhole(data, change);
            continue;
        }
        const sqlite3_int64 end = change.offset + static_cast<sqlite3_int64>(change.bytes.size());
        // Each piece ends at the next sector boundary: 600 bytes at offset 1000 give 1000 to 1024,
        // 1024 to 1536 and 1536 to 1600.
        for (sqlite3_int64 from = change.offset; from < end;) {
            const sqlite3_int64 to = std::min(end, (from / sectorSize + 1) * sectorSize);
            if (decide()) {
                apply(data, change, from, to);
            }
            from = to;
        }
    }
    return data;
}

// The sqlite3_file of the test VFS: the unix VFS's own file follows it in the same allocation.
struct File {
    // Has to be the first member: SQLite hands back a sqlite3_file pointer and asFile() casts it
    // to File.
    sqlite3_file base;
    sqlite3_file* real;
    // A pointer because SQLite supplies raw memory and runs no constructor; vfsOpen allocates the
    // string and fileClose deletes it.
    std::string* path;  // the entry's name while modelled, else null
    bool syncDirectoryOnFirstSync;
};

sqlite3_vfs* unixVfs = nullptr;
sqlite3_vfs testVfs;

File* asFile(sqlite3_file* file) {
    return reinterpret_cast<File*>(file);
}

int fileClose(sqlite3_file* file) {
    File* f = asFile(file);
    const int rc = f->real->pMethods->xClose(f->real);
    delete f->path;
    f->path = nullptr;
    return rc;
}

int fileRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    File* f = asFile(file);
    return f->real->pMethods->xRead(f->real, buffer, amount, offset);
}

int fileWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    File* f = asFile(file);
    if (f->path == nullptr) {
        return f->real->pMethods->xWrite(f->real, buffer, amount, offset);
    }
    // The write at which the cut falls reaches neither the file nor the model, and SQLite is told
    // of an I/O error.
    if (!beforeEvent()) {
        return SQLITE_IOERR_WRITE;
    }
    const int rc = f->real->pMethods->xWrite(f->real, buffer, amount, offset);
    if (rc == SQLITE_OK) {
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        entryFor(*f->path).pending.push_back(Pending{false, offset, Bytes(bytes, bytes + amount)});
    }
    return rc;
}

int fileTruncate(sqlite3_file* file, sqlite3_int64 size) {
    File* f = asFile(file);
    if (f->path == nullptr) {
        return f->real->pMethods->xTruncate(f->real, size);
    }
    if (!beforeEvent()) {
        return SQLITE_IOERR_TRUNCATE;
    }
    const int rc = f->real->pMethods->xTruncate(f->real, size);
    if (rc == SQLITE_OK) {
        entryFor(*f->path).pending.push_back(Pending{true, size, {}});
    }
    return rc;
}

// The model is the disk, so a modelled sync costs no real one. The unix VFS syncs the
// directory too on a new journal's first sync; so does the model.
int fileSync(sqlite3_file* file, int flags) {
    File* f = asFile(file);
    if (f->path == nullptr) {
        return f->real->pMethods->xSync(f->real, flags);
    }
    if (!beforeEvent()) {
        return SQLITE_IOERR_FSYNC;
    }
    syncedFile(*f->path);
    if (f->syncDirectoryOnFirstSync) {
        f->syncDirectoryOnFirstSync = false;
        syncedDirectory(parentOf(*f->path));
    }
    return SQLITE_OK;
}

int fileSize(sqlite3_file* file, sqlite3_int64* size) {
    File* f = asFile(file);
    return f->real->pMethods->xFileSize(f->real, size);
}

int fileLock(sqlite3_file* file, int level) {
    File* f = asFile(file);
    return f->real->pMethods->xLock(f->real, level);
}

int fileUnlock(sqlite3_file* file, int level) {
    File* f = asFile(file);
    return f->real->pMethods->xUnlock(f->real, level);
}

int fileCheckReservedLock(sqlite3_file* file, int* reserved) {
    File* f = asFile(file);
    return f->real->pMethods->xCheckReservedLock(f->real, reserved);
}

int fileControl(sqlite3_file* file, int op, void* argument) {
    File* f = asFile(file);
    return f->real->pMethods->xFileControl(f->real, op, argument);
}

int fileSectorSize(sqlite3_file* file) {
    File* f = asFile(file);
    return f->real->pMethods->xSectorSize(f->real);
}

int fileDeviceCharacteristics(sqlite3_file* file) {
    File* f = asFile(file);
    return f->real->pMethods->xDeviceCharacteristics(f->real);
}

// Version 1: no shared memory and no memory mapping, so every read and write passes here.
const sqlite3_io_methods ioMethods = {
    1,
    fileClose,
    fileRead,
    fileWrite,
    fileTruncate,
    fileSync,
    fileSize,
    fileLock,
    fileUnlock,
    fileCheckReservedLock,
    fileControl,
    fileSectorSize,
    fileDeviceCharacteristics,
    nullptr,  // xShmMap and the rest: version 2 and 3 only
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int vfsOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    File* f = asFile(file);
    // SQLite calls xClose after a failed open if pMethods is set, so it stays null until the open
    // has succeeded.
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->path = nullptr;
    f->syncDirectoryOnFirstSync = false;
    const bool modelled = disk().armed && name != nullptr;
    if (modelled && disk().off) {
        return SQLITE_CANTOPEN;
    }
    // Asked before the real open, which may create the file and hide the difference.
    const bool existed = name != nullptr && ::access(name, F_OK) == 0;
    const int rc = unixVfs->xOpen(unixVfs, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        // fileClose will not run for this handle, so a real file that still has its methods set is
        // closed here.
        if (f->real->pMethods != nullptr) {
            f->real->pMethods->xClose(f->real);
        }
        return rc;
    }
    f->base.pMethods = &ioMethods;
    if (modelled) {
        f->path = new std::string(key(name));
        // A creation here is not an event of its own, but the new name stays undurable until its
        // directory is synced.
        if (!existed) {
            created(*f->path);
        } else {
            entryFor(*f->path);
        }
        constexpr int journals =
            SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL;
        f->syncDirectoryOnFirstSync = (flags & SQLITE_OPEN_CREATE) && (flags & journals);
    }
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs*, const char* name, int syncDirectory) {
    if (!disk().armed) {
        return unixVfs->xDelete(unixVfs, name, syncDirectory);
    }
    const std::string path = key(name);
    if (!beforeEvent(path)) {
        return SQLITE_IOERR_DELETE;
    }
    // Without the directory sync, which the model does itself.
    const int rc = unixVfs->xDelete(unixVfs, name, 0);
    if (rc == SQLITE_OK) {
        removed(path);
        if (syncDirectory) {
            syncedDirectory(parentOf(path));
        }
    }
    return rc;
}

int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* result) {
    return unixVfs->xAccess(unixVfs, name, flags, result);
}

int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return unixVfs->xFullPathname(unixVfs, name, size, out);
}

}  // namespace

void install() {
    if (unixVfs != nullptr) {
        return;
    }
    sqlite3_initialize();
    unixVfs = sqlite3_vfs_find("unix");
    if (unixVfs == nullptr) {
        std::fprintf(stderr, "powerloss: no unix VFS\n");
        std::abort();
    }
    testVfs = *unixVfs;
    testVfs.iVersion = std::min(unixVfs->iVersion, 2);
    // Room for File and, right behind it, the unix VFS's own file, where vfsOpen places real.
    testVfs.szOsFile = static_cast<int>(sizeof(File)) + unixVfs->szOsFile;
    testVfs.zName = "powerloss";
    testVfs.pNext = nullptr;
    testVfs.xOpen = vfsOpen;
    testVfs.xDelete = vfsDelete;
    testVfs.xAccess = vfsAccess;
    testVfs.xFullPathname = vfsFullPathname;
    // Registered as the default, so connections that name no VFS come through here.
    if (sqlite3_vfs_register(&testVfs, 1) != SQLITE_OK) {
        std::fprintf(stderr, "powerloss: cannot register the test VFS\n");
        std::abort();
    }
}

void arm(unsigned seed, long cutAt) {
    Disk& d = disk();
    d.armed = true;
    d.off = false;
    d.events = 0;
    d.cutAt = cutAt;
    d.random.seed(seed);
    // Forgets what was noted before, so a file on the disk now counts as durable when first
    // touched.
    d.entries.clear();
}

bool powerIsOff() {
    return disk().off;
}

long events() {
    return disk().events;
}

void powerCut() {
    Disk& d = disk();
    const unsigned mode = d.random() % 3;  // 0: no unsynced write lands, 1: all, 2: some
    for (const auto& [path, entry] : d.entries) {
        // A name whose directory was not synced survives by chance, even if the file's data was
        // synced.
        const bool keepsNew = entry.existsNow && (entry.durableNow || decide());
        if (keepsNew) {
            writeWhole(path, survivingData(entry, mode));
        } else if (entry.durableOther && (entry.existsNow || decide())) {
            // The earlier file returns for certain if its replacement did not survive, and by
            // chance if it was removed without a directory sync. A name with neither outcome is
            // unlinked.
            writeWhole(path, entry.otherData);
        } else {
            ::unlink(path.c_str());
        }
    }
    d.entries.clear();
    d.armed = false;
    d.off = false;
}

void setIgnoreSyncs(bool ignore) {
    disk().ignoreSyncs = ignore;
}

bool ignoringSyncs() {
    return disk().ignoreSyncs;
}

bool beforeEvent(const std::string& path) {
    Disk& d = disk();
    if (!d.armed) {
        return true;
    }
    if (!path.empty()) {
        entryFor(key(path));
    }
    if (d.off) {
        return false;
    }
    // The event that reaches cutAt is itself refused, and so is every later one until powerCut()
    // or arm(): with cutAt 3, events 1 and 2 happen. A cutAt of 0 is not matched, as the count is
    // already 1 at the first comparison.
    if (++d.events == d.cutAt) {
        d.off = true;
        return false;
    }
    return true;
}

void created(const std::string& path) {
    if (!disk().armed) {
        return;
    }
    // Not first seen now: the name was not there before the call.
    Entry& entry = disk().entries[key(path)];
    if (entry.durableNow) {
        // A name removed and made again before its directory was synced.
        entry.durableNow = false;
        entry.durableOther = true;
        // The synced data alone is kept for the earlier file; its unsynced writes are dropped
        // below with the rest of the pending list.
        entry.otherData = entry.data;
    }
    entry.existsNow = true;
    entry.data.clear();
    entry.pending.clear();
}

// Makes the content durable but leaves the name as it was, so a new file can still be gone after
// the cut if its directory was not synced.
void syncedFile(const std::string& path) {
    if (!disk().armed || disk().ignoreSyncs) {
        return;
    }
    Entry& entry = entryFor(key(path));
    for (const Pending& change : entry.pending) {
        applyWhole(entry.data, change);
    }
    entry.pending.clear();
}

void syncedDirectory(const std::string& directory) {
    if (!disk().armed || disk().ignoreSyncs) {
        return;
    }
    const std::string normal = key(directory);
    for (auto& [path, entry] : disk().entries) {
        if (parentOf(path) == normal) {
            // Settles removals as well: a name gone now ends with both flags false, and powerCut()
            // unlinks it.
            entry.durableNow = entry.existsNow;
            entry.durableOther = false;
            entry.otherData.clear();
        }
    }
}

// The new name shares the file: its data, synced or not, is the same.
void linked(const std::string& from, const std::string& to) {
    if (!disk().armed) {
        return;
    }
    const Entry source = entryFor(key(from));
    created(to);
    Entry& target = entryFor(key(to));
    target.data = source.data;
    target.pending = source.pending;
}

void removed(const std::string& path) {
    if (!disk().armed) {
        return;
    }
    Entry& entry = entryFor(key(path));
    // Until the directory is synced the cut may undo the removal, so the synced data is kept for
    // the name to come back with.
    if (entry.durableNow) {
        entry.durableNow = false;
        entry.durableOther = true;
        entry.otherData = entry.data;
    }
    entry.existsNow = false;
    entry.data.clear();
    entry.pending.clear();
}

void wrote(const std::string& path, off_t offset, const void* bytes, std::size_t size) {
    if (!disk().armed) {
        return;
    }
    const auto* data = static_cast<const unsigned char*>(bytes);
    entryFor(key(path)).pending.push_back(Pending{false, offset, Bytes(data, data + size)});
}

void renamed(const std::string& from, const std::string& to) {
    if (!disk().armed) {
        return;
    }
    const Entry source = entryFor(key(from));
    entryFor(key(to));
    // Moves the replaced file's synced data aside, so a cut before the directory sync can bring
    // back the old target or show the new one.
    created(to);
    Entry& target = entryFor(key(to));
    target.data = source.data;
    target.pending = source.pending;
    removed(from);
}

namespace {

std::map<int, std::string>& openPaths() {
    static std::map<int, std::string> paths;
    return paths;
}

int modelOpen(const char* path, int flags, mode_t mode) {
    // Checked before the open, which would make the name exist. Opening a file that is already
    // there is not counted as an event.
    const bool creates = (flags & O_CREAT) && ::access(path, F_OK) != 0;
    if (creates && !beforeEvent(path)) {
        return failWithEio();
    }
    const int fd = ::open(path, flags, mode);
    if (fd >= 0) {
        openPaths()[fd] = path;
        if (creates) {
            created(path);
        }
    }
    return fd;
}

int modelClose(int fd) {
    // Forgotten first, since the system may give the number out again after the close. Closing is
    // not an event, so descriptors can be released with the power off.
    openPaths().erase(fd);
    return ::close(fd);
}

int modelFsync(int fd) {
    if (!beforeEvent()) {
        return failWithEio();
    }
    const std::string& path = openedPath(fd);
    // A directory's sync makes names durable and a file's sync makes content durable; a new file
    // needs both to survive for certain.
    if (std::filesystem::is_directory(path)) {
        syncedDirectory(path);
    } else {
        syncedFile(path);
    }
    return 0;
}

int modelLink(const char* from, const char* to) {
    if (!beforeEvent(to)) {
        return failWithEio();
    }
    const int result = ::link(from, to);
    if (result == 0) {
        linked(from, to);
    }
    return result;
}

int modelUnlink(const char* path) {
    if (!beforeEvent(path)) {
        return failWithEio();
    }
    const int result = ::unlink(path);
    if (result == 0) {
        removed(path);
    }
    return result;
}

// Standard output and other descriptors the model did not open pass straight through.
ssize_t modelWrite(int fd, const void* bytes, size_t size) {
    const auto opened = openPaths().find(fd);
    if (opened == openPaths().end()) {
        return ::write(fd, bytes, size);
    }
    if (!beforeEvent()) {
        return failWithEio();
    }
    // Taken before the write moves the position. The bytes actually written are what is noted, so
    // a short write of 100 out of 4096 notes 100.
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    const ssize_t written = ::write(fd, bytes, size);
    if (written > 0) {
        wrote(opened->second, offset, bytes, static_cast<std::size_t>(written));
    }
    return written;
}

int modelRename(const char* from, const char* to) {
    if (!beforeEvent(to)) {
        return failWithEio();
    }
    const int result = ::rename(from, to);
    if (result == 0) {
        renamed(from, to);
    }
    return result;
}

}  // namespace

// The table is overwritten in place, so a caller wanting the former calls back saves a copy first.
void modelSystemCalls(contacts::CreationSystemCalls& calls) {
    calls.open = modelOpen;
    calls.close = modelClose;
    calls.fsync = modelFsync;
    calls.link = modelLink;
    calls.unlink = modelUnlink;
    calls.write = modelWrite;
    calls.rename = modelRename;
}

const std::string& openedPath(int fd) {
    // Throws for a descriptor that was not opened through modelOpen or is already closed; the
    // reference holds until modelClose.
    return openPaths().at(fd);
}

int failWithEio() {
    errno = EIO;
    return -1;
}

}  // namespace powerloss
