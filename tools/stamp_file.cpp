// Holding and replacing the module file. Two stamps of one file are
// serialised from the read to the rename, so the second reads what the
// first wrote. On POSIX systems the lock is on the file; since the rename
// puts a new file at the name, a stamp that waited checks after the lock
// that it holds the file at the name, and otherwise starts again with the
// new one.
#include "tools/stamp_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/module_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tvx::stamp {

namespace fs = std::filesystem;

namespace {

// Takes a module file through three steps, with a separate Windows and POSIX body for each: open
// locks the file and reads it into memory, refusal judges the links and attributes that open
// recorded, and replace writes the new bytes beside the file and moves them over it. State carries
// the path, the recorded attributes and the lock between the steps, and its destructor gives the
// lock up, so the HeldFile has to live until replace has returned. Neither replace body asks
// refusal, so a caller does that first. Failures come back as text in `why`.
std::string too_large() {
    return "larger than a module can be (" + std::to_string(host::module_file_limit >> 20) + " MiB)";
}

// A bare name such as "mod.so" has an empty parent, which would join into a path without a folder;
// "." stands for the current one.
std::string folder_of(const std::string &path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// On POSIX "lib/mod.so" gives "lib/.mod.so.stamp-", to which each replace adds its own suffix.
// Staying in the file's folder keeps the final move within one file system, where it is a rename
// and not a copy.
std::string temporary_prefix(const std::string &path) {
    return (fs::path(folder_of(path)) / ("." + fs::path(path).filename().string() + ".stamp-")).string();
}

}  // namespace

#ifdef _WIN32

// Windows replaces no file that is open, so the lock is not on the file: a
// named mutex for the file's full path serialises the stamps of one file
// from the read to the rename.
struct HeldFile::State {
    std::string path;
    // Owned by the thread that waited for it, and ReleaseMutex works from that thread alone, so a
    // HeldFile is destroyed on the thread that opened it. It stays null when open gives up before
    // the lock.
    HANDLE mutex = nullptr;
    // Filled from the open handle under the lock; refusal reads the link count from it and replace
    // the attributes to restore.
    BY_HANDLE_FILE_INFORMATION info{};
    ~State() {
        if (mutex != nullptr) {
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
    }
};

namespace {

std::string system_error(const std::string &what) {
    return what + " (error " + std::to_string(GetLastError()) + ")";
}

// Returns the mutex already owned, or null. Two paths that happen to share a hash merely wait for
// each other, which costs time but mixes nothing up.
HANDLE lock_for(const std::string &path) {
    char full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    uint32_t hash = 2166136261u;  // FNV-1a over the path, case folded as the file system does
    for (DWORD i = 0; i < n && i < sizeof full; ++i)
        hash = (hash ^ static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(full[i])))) *
               16777619u;
    char name[64];
    std::snprintf(name, sizeof name, "Local\\tavelnix-stamp-%08lx", static_cast<unsigned long>(hash));
    // Opens the mutex if another stamp has made it already. FALSE leaves it unowned, so creator
    // and latecomer both get ownership through the wait below.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
    if (mutex == nullptr) return nullptr;
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    // WAIT_ABANDONED means the previous owner ended without releasing the mutex; ownership has
    // passed to this thread all the same, so it counts as locked.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return nullptr;
    }
    return mutex;
}

}  // namespace

// `*why` must be empty on entry, since the end of the function takes any text in it as a failure.
std::unique_ptr<HeldFile> HeldFile::open(const std::string &path, std::string *why) {
    auto state = std::make_unique<State>();
    state->path = path;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *why = system_error("cannot open it");
        return nullptr;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        *why = "a link: stamp the file it points to";
        return nullptr;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *why = "a folder, not a module file";
        return nullptr;
    }
    state->mutex = lock_for(path);
    if (state->mutex == nullptr) {
        *why = system_error("cannot lock it");
        return nullptr;
    }
    // Sharing for reading alone keeps writers out while the bytes are read. The reparse flag opens
    // a link itself and not its target, so a link put at the name after the attribute check is
    // still caught by the next test.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *why = system_error("cannot open it");
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    const bool regular =
        GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &state->info) &&
        !(state->info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    // The size comes in two 32-bit halves: high 1 and low 0 make 4294967296. Comparing the joined
    // value with the limit comes before the casts to DWORD below, which would cut it.
    const uint64_t size = (uint64_t{state->info.nFileSizeHigh} << 32) | state->info.nFileSizeLow;
    DWORD got = 0;
    if (!regular)
        *why = "not a regular file";
    else if (size > host::module_file_limit)
        *why = too_large();
    else {
        bytes.resize(static_cast<size_t>(size));
        // An empty file skips the read and is held with no bytes. A short read counts as a
        // failure, so the bytes are the whole file or nothing.
        if (size != 0 &&
            (!ReadFile(file, bytes.data(), static_cast<DWORD>(size), &got, nullptr) || got != size))
            *why = system_error("cannot read it");
    }
    // The handle goes before replace can run, because Windows would not replace a file still open
    // here; the mutex stays held in the state.
    CloseHandle(file);
    if (!why->empty()) return nullptr;
    // The constructor is private, out of reach of make_unique, hence the plain new.
    std::unique_ptr<HeldFile> held(new HeldFile(std::move(state)));
    held->bytes_ = std::move(bytes);
    return held;
}

std::string HeldFile::refusal(bool force) const {
    // The move puts a new file at one name while the other names keep the old contents. `force`
    // does not lift this refusal.
    if (state_->info.nNumberOfLinks > 1)
        return "it has " + std::to_string(state_->info.nNumberOfLinks) +
               " hard links, which a stamp would split (stamp a copy of its own)";
    if ((state_->info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) && !force)
        return "it is read-only; --force stamps it anyway and keeps it read-only";
    return {};
}

bool HeldFile::replace(const std::vector<uint8_t> &bytes, std::string *why) {
    const std::string prefix = temporary_prefix(state_->path);
    std::string temporary;
    HANDLE out = INVALID_HANDLE_VALUE;
    // Tick count, process id and object address make it unlikely that two stamps start at the same
    // suffix; CREATE_NEW settles it when they do.
    DWORD n = GetTickCount() ^ (GetCurrentProcessId() << 16) ^
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(this));
    // Steps to another suffix when a name is taken, at most 100 times. An error other than
    // ERROR_FILE_EXISTS ends the loop at once, as another name would not help.
    for (int tries = 0; tries < 100; ++tries, n = n * 69069 + 1) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08lx", static_cast<unsigned long>(n));
        temporary = prefix + suffix;
        // CREATE_NEW: a name nobody holds, never a file or link already there.
        out = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (out == INVALID_HANDLE_VALUE) {
        *why = system_error("cannot create a temporary in " + folder_of(state_->path));
        return false;
    }
    DWORD written = 0;
    // The data is flushed to disk before the move, so the name does not come to stand for contents
    // still in a cache.
    const bool ok = WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && FlushFileBuffers(out);
    CloseHandle(out);
    const DWORD attributes = state_->info.dwFileAttributes;
    // MoveFileEx does not replace a read-only file, so the attribute is taken off just before the
    // move.
    const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    bool moved = false;
    if (!ok) {
        *why = system_error("cannot write " + temporary);
    } else if (read_only &&
               !SetFileAttributesA(state_->path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        *why = system_error("cannot replace " + state_->path);
    } else {
        moved = MoveFileExA(temporary.c_str(), state_->path.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (!moved) *why = system_error("cannot replace " + state_->path);
        // Runs whether or not the move worked: it marks the new file read-only, or gives the old
        // one its attribute back.
        if (read_only) SetFileAttributesA(state_->path.c_str(), attributes);
    }
    if (!moved) DeleteFileA(temporary.c_str());  // the tool's own temporary, never another name
    return moved;
}

#else

struct HeldFile::State {
    std::string path;
    // Closing the descriptor drops the flock, so each early return from open unlocks through the
    // destructor. -1 means nothing was opened.
    int fd = -1;
    // Taken before the lock to identify the file, then again under it; refusal and replace use the
    // second reading.
    struct stat st {};
    ~State() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

// Gives up after this many replacements by others while waiting.
constexpr int open_attempts = 100;

// Reads errno, so it has to be called before anything else can change it.
std::string system_error(const std::string &what) { return what + ": " + std::strerror(errno); }

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder, not a module file";
    if (S_ISFIFO(mode)) return "a FIFO, not a module file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a module file";
    return "not a regular file";
}

// Appends until read returns 0. The limit is tested after each chunk because a file can grow after
// its size was taken; at most one chunk of 65536 bytes is held beyond it.
bool read_all(int fd, std::vector<uint8_t> &bytes, std::string *why) {
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = system_error("cannot read it");
            return false;
        }
        if (n == 0) return true;
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > host::module_file_limit) {
            *why = too_large();
            return false;
        }
    }
}

}  // namespace

std::unique_ptr<HeldFile> HeldFile::open(const std::string &path, std::string *why) {
    for (int attempt = 0; attempt < open_attempts; ++attempt) {
        // lstat describes the name itself, so a symbolic link shows up as a link and not as its
        // target.
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0) {
            *why = system_error("cannot open it");
            return nullptr;
        }
        if (S_ISLNK(link.st_mode)) {
            // With an error code read_symlink does not throw; if the link is gone by now, the
            // message has an empty target.
            std::error_code ec;
            *why = "a symbolic link: stamp the file it points to (" +
                   fs::read_symlink(path, ec).string() + ")";
            return nullptr;
        }
        auto state = std::make_unique<State>();
        state->path = path;
        // Not following a link planted since, and not waiting on a FIFO.
        state->fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (state->fd < 0) {
            *why = system_error("cannot open it");
            return nullptr;
        }
        // Asks the descriptor and not the name, since something else may have been put there after
        // the lstat.
        if (::fstat(state->fd, &state->st) != 0 || !S_ISREG(state->st.st_mode)) {
            *why = kind_of(state->st.st_mode);
            return nullptr;
        }
        if (static_cast<uint64_t>(state->st.st_size) > host::module_file_limit) {
            *why = too_large();
            return nullptr;
        }
        // flock blocks until the other stamp lets go; a signal can interrupt the wait, which then
        // simply resumes.
        while (::flock(state->fd, LOCK_EX) != 0)
            if (errno != EINTR) {
                *why = system_error("cannot lock it");
                return nullptr;
            }
        struct stat now {};
        // Device and inode together identify a file. If they differ, or the name is gone, the lock
        // is on a file that has been replaced; `continue` destroys the state, which closes and
        // unlocks it, and the next round opens the name afresh.
        if (::lstat(path.c_str(), &now) != 0 || now.st_dev != state->st.st_dev ||
            now.st_ino != state->st.st_ino)
            continue;
        std::vector<uint8_t> bytes;
        // A chmod, a new link or a write in place may have happened during the wait, so the
        // attributes are read again before the contents.
        if (::fstat(state->fd, &state->st) != 0 || !read_all(state->fd, bytes, why)) return nullptr;
        std::unique_ptr<HeldFile> held(new HeldFile(std::move(state)));
        held->bytes_ = std::move(bytes);
        return held;
    }
    *why = "it kept being replaced while this stamp waited";
    return nullptr;
}

std::string HeldFile::refusal(bool force) const {
    if (state_->st.st_nlink > 1)
        return "it has " + std::to_string(state_->st.st_nlink) +
               " hard links, which a stamp would split (stamp a copy of its own)";
    // The replacement must keep the owner, and only root gives a file away.
    const uid_t me = ::geteuid();
    if (me != 0 && state_->st.st_uid != me)
        return "it belongs to user " + std::to_string(state_->st.st_uid) + ", whom a stamp by user " +
               std::to_string(me) + " could not keep as its owner (stamp it as that user or as root)";
    // Both tests are needed: access normally grants root writing even at mode 0444, which the mode
    // bits reveal, while for another user the bits may allow writing that access denies, as on a
    // read-only mount.
    const bool read_only = (state_->st.st_mode & 0222) == 0 || ::access(state_->path.c_str(), W_OK) != 0;
    if (read_only && !force) return "it is read-only; --force stamps it anyway and keeps its mode";
    return {};
}

bool HeldFile::replace(const std::vector<uint8_t> &bytes, std::string *why) {
    // mkstemp overwrites the six X's in place, so afterwards the string holds the real name used
    // by the messages, the rename and the unlink.
    std::string temporary = temporary_prefix(state_->path) + "XXXXXX";
    const int out = ::mkstemp(temporary.data());  // O_CREAT | O_EXCL: a name no one else holds
    if (out < 0) {
        *why = system_error("cannot create a temporary in " + folder_of(state_->path));
        return false;
    }
    // Holds the first failure. Each later step runs only while it is empty, apart from the close,
    // so the cause is not overwritten by what follows from it.
    std::string problem;
    size_t done = 0;
    // write may take less than asked: of 100 bytes it may take 60, and the next round offers the
    // 40 from offset 60.
    while (problem.empty() && done < bytes.size()) {
        const ssize_t n = ::write(out, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            problem = system_error("cannot write " + temporary);
        else
            done += static_cast<size_t>(n);
    }
    // Owner and group first: a change of owner clears the set-id bits.
    const struct stat &st = state_->st;
    if (problem.empty() && ::fchown(out, st.st_uid, st.st_gid) != 0)
        problem = system_error("cannot keep the file's owner and group (" + std::to_string(st.st_uid) +
                               ":" + std::to_string(st.st_gid) + ")");
    // The mask drops the file type and keeps permissions, set-id and sticky bits: 0100755 becomes
    // 0755. Until here the temporary has mkstemp's private mode.
    if (problem.empty() && ::fchmod(out, st.st_mode & 07777) != 0)
        problem = system_error("cannot keep the file's mode");
    // Flushed before the rename, so a crash afterwards does not leave the name on a file whose
    // data never reached the disk.
    if (problem.empty() && ::fsync(out) != 0) problem = system_error("cannot write " + temporary);
    // Closed on failure too. Some file systems report a write error only at close, so its result
    // counts.
    if (::close(out) != 0 && problem.empty()) problem = system_error("cannot write " + temporary);
    // The rename swaps the file in one step, so a reader sees the old or the new one whole. The
    // lock stays on the old file until the HeldFile goes, and a waiting stamp then finds another
    // inode at the name.
    if (problem.empty() && ::rename(temporary.c_str(), state_->path.c_str()) != 0)
        problem = system_error("cannot replace " + state_->path);
    if (problem.empty()) return true;
    ::unlink(temporary.c_str());  // the tool's own temporary, never another name
    *why = problem;
    return false;
}

#endif

HeldFile::HeldFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete: the header merely declares it, and unique_ptr cannot
// delete an incomplete type.
HeldFile::~HeldFile() = default;

}  // namespace tvx::stamp
