// Holding and replacing the module file. Two stamps of one file are
// serialised from the read to the rename, so the second reads what the
// first wrote. On POSIX systems the lock is on the file; since the rename
// puts a new file at the name, a stamp that waited checks after the lock
// that it holds the file at the name, and otherwise starts again with the
// new one.
#include "tools/stamp_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "host/module_file.h"
#include "host/native_text.h"
#include "tools/stamp.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

[[maybe_unused]] std::string folder_of(const std::string &path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// A temporary is ".NAME.stamp-" and eight hexadecimal digits, NAME cut short
// (at a character's first byte) so that the whole fits in the longest name
// a folder takes whenever NAME itself does.
constexpr size_t longest_name = 255;
constexpr size_t temporary_digits = 8;

std::string temporary_prefix(const std::string &name) {
    const size_t room = longest_name - (1 + std::strlen(".stamp-") + temporary_digits);
    size_t keep = std::min(name.size(), room);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80)
        --keep;
    return "." + name.substr(0, keep) + ".stamp-";
}

[[maybe_unused]] std::string temporary_name(const std::string &name, uint32_t n) {
    char digits[temporary_digits + 1];
    std::snprintf(digits, sizeof digits, "%08lx", static_cast<unsigned long>(n));
    return temporary_prefix(name) + digits;
}

[[maybe_unused]] bool is_temporary_name(const std::string &entry, const std::string &name) {
    const std::string prefix = temporary_prefix(name);
    if (entry.size() != prefix.size() + temporary_digits || !entry.starts_with(prefix)) return false;
    return std::all_of(entry.begin() + static_cast<ptrdiff_t>(prefix.size()), entry.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The test builds' pause between the last check and the replacement: with
// TVX_STAMP_PAUSE=P set, the tool makes P.ready and waits (at most a
// minute) for P.go, so a test acts in the window every time. The shipped
// tools have no such point.
void pause_point() {
#ifdef TVX_STAMP_PAUSE_POINT
    const char *at = std::getenv("TVX_STAMP_PAUSE");
    if (at == nullptr || *at == '\0') return;
    const fs::path ready = host::native_path(std::string(at) + ".ready");
    const fs::path go = host::native_path(std::string(at) + ".go");
    std::ofstream(ready).put('\n');
    std::error_code ec;
    for (int waited = 0; waited < 60000 && !fs::exists(go, ec); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
}

}  // namespace

#ifdef _WIN32

// The file is held open from the first look to the replacement with a
// share mode that lets no writer in, and known by its volume and file index,
// whatever path, link or short name reaches it. Windows replaces no file a
// handle holds unless the handle allows deletion, which this one does: the
// replacement (ReplaceFileW, keeping the file's attributes and security)
// moves the file aside under a backup name, which is then checked to be the
// file read, with one link, and moved back when not.
struct HeldFile::State {
    std::string path;  // UTF-8, as given
    std::wstring wpath;
    std::wstring folder;
    std::string name;
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE mutex = nullptr;
    BY_HANDLE_FILE_INFORMATION info{};
    void close_file() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
    void unlock() {
        if (mutex != nullptr) {
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
        mutex = nullptr;
    }
    ~State() {
        close_file();
        unlock();
    }
};

namespace {

constexpr int open_attempts = 100;

std::string system_error(const std::string &what) {
    return what + " (error " + std::to_string(GetLastError()) + ")";
}

bool same_file(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// What is at `path` now, without keeping it open.
bool identify(const std::wstring &path, BY_HANDLE_FILE_INFORMATION &info) {
    HANDLE h =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}

// The stamps of one file, by its identity, wait for each other.
HANDLE lock_for(const BY_HANDLE_FILE_INFORMATION &info) {
    wchar_t name[80];
    std::swprintf(name, sizeof name / sizeof name[0], L"Local\\tavelnix-stamp-%08lx-%08lx%08lx",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh),
                  static_cast<unsigned long>(info.nFileIndexLow));
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr) return nullptr;
    const DWORD waited = WaitForSingleObject(mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return nullptr;
    }
    return mutex;
}

// A temporary left by a stamp that was killed: the tool's own name for
// this file. A live stamp holds its temporary open without sharing, so
// its name cannot be removed.
void remove_left_temporaries(const std::wstring &folder, const std::string &name) {
    WIN32_FIND_DATAW found;
    const std::wstring pattern = folder + L"\\" + host::wide_text(temporary_prefix(name)) + L"*";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> left;
    do {
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            is_temporary_name(host::utf8_text(found.cFileName), name))
            left.emplace_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // Opened without sharing, so a name a live stamp holds open stays.
    for (const std::wstring &t : left) {
        HANDLE h = CreateFileW((folder + L"\\" + t).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
}

// Another stamp's replacement in progress: ReplaceFileW moves the file to a
// backup name, then the temporary to its name (two renames under Wine), so
// for a moment the name is missing while the tool's own names for it stand
// in the folder. A killed stamp's leftover looks the same; the caller's
// attempts are bounded.
bool replacement_in_progress(const std::wstring &folder, const std::string &name) {
    WIN32_FIND_DATAW found;
    const std::wstring pattern = folder + L"\\" + host::wide_text(temporary_prefix(name)) + L"*";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool any = false;
    do {
        any = is_temporary_name(host::utf8_text(found.cFileName), name);
    } while (!any && FindNextFileW(search, &found));
    FindClose(search);
    return any;
}

// A name missing for the moment another stamp replaces the file: look again.
bool missing_for_a_moment(const std::wstring &folder, const std::string &name) {
    if (!replacement_in_progress(folder, name)) return false;
    Sleep(10);
    return true;
}

// The temporary Ctrl-C or the console's closing removes before the tool ends.
wchar_t console_temporary[32768];
volatile LONG console_armed = 0;

BOOL WINAPI remove_temporary_on_break(DWORD) {
    if (InterlockedExchange(&console_armed, 0) != 0) DeleteFileW(console_temporary);
    return FALSE;  // the tool ends as it would have
}

class ConsoleGuard {
public:
    explicit ConsoleGuard(const std::wstring &temporary) {
        temporary.copy(console_temporary, temporary.size());
        console_temporary[temporary.size()] = L'\0';
        SetConsoleCtrlHandler(remove_temporary_on_break, TRUE);
        InterlockedExchange(&console_armed, 1);
    }
    // Past this point the name may hold what the replacement moved there.
    void hold() { InterlockedExchange(&console_armed, 0); }
    ~ConsoleGuard() {
        hold();
        SetConsoleCtrlHandler(remove_temporary_on_break, FALSE);
    }
    ConsoleGuard(const ConsoleGuard &) = delete;
    ConsoleGuard &operator=(const ConsoleGuard &) = delete;
};

}  // namespace

std::unique_ptr<HeldFile> HeldFile::open(const std::string &path, std::string *why) {
    auto state = std::make_unique<State>();
    state->path = path;
    state->wpath = host::wide_text(path);
    const fs::path given = host::native_path(path);
    state->name = host::utf8_path(given.filename());
    const fs::path parent = given.parent_path();
    state->folder = parent.empty() ? std::wstring(L".") : parent.wstring();
    bool missing = false;
    for (int attempt = 0; attempt < open_attempts; ++attempt) {
        missing = false;
        const DWORD attributes = GetFileAttributesW(state->wpath.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            missing = error == ERROR_FILE_NOT_FOUND && missing_for_a_moment(state->folder, state->name);
            if (missing) continue;
            SetLastError(error);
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
        BY_HANDLE_FILE_INFORMATION first{};
        if (!identify(state->wpath, first)) {
            const DWORD error = GetLastError();
            missing = error == ERROR_FILE_NOT_FOUND && missing_for_a_moment(state->folder, state->name);
            if (missing) continue;
            SetLastError(error);
            *why = system_error("cannot open it");
            return nullptr;
        }
        state->unlock();
        state->close_file();
        state->mutex = lock_for(first);
        if (state->mutex == nullptr) {
            *why = system_error("cannot lock it");
            return nullptr;
        }
        // No writer while it is held; deletion shared, which the replacement needs.
        state->file =
            CreateFileW(state->wpath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (state->file == INVALID_HANDLE_VALUE) {
            *why = system_error("cannot open it (another program may be writing it)");
            return nullptr;
        }
        if (GetFileType(state->file) != FILE_TYPE_DISK ||
            !GetFileInformationByHandle(state->file, &state->info) ||
            (state->info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
            *why = "not a regular file";
            return nullptr;
        }
        // Another stamp replaced it while this one waited: start again.
        if (!same_file(state->info, first)) continue;
        remove_left_temporaries(state->folder, state->name);
        const uint64_t size = (uint64_t{state->info.nFileSizeHigh} << 32) | state->info.nFileSizeLow;
        if (size > host::module_file_limit) {
            *why = too_large();
            return nullptr;
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        DWORD got = 0;
        if (size != 0 &&
            (!ReadFile(state->file, bytes.data(), static_cast<DWORD>(size), &got, nullptr) ||
             got != size)) {
            *why = system_error("cannot read it");
            return nullptr;
        }
        std::unique_ptr<HeldFile> held(new HeldFile(std::move(state)));
        held->bytes_ = std::move(bytes);
        return held;
    }
    // Missing all along, beside a killed stamp's leftover temporary.
    if (missing) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        *why = system_error("cannot open it");
        return nullptr;
    }
    *why = "it kept being replaced while this stamp waited";
    return nullptr;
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
    const std::wstring in_folder = state_->folder + L"\\";
    std::wstring temporary;
    HANDLE out = INVALID_HANDLE_VALUE;
    DWORD n = GetTickCount() ^ (GetCurrentProcessId() << 16) ^
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(this));
    for (int tries = 0; tries < 100; ++tries, n = n * 69069 + 1) {
        temporary = in_folder + host::wide_text(temporary_name(state_->name, n));
        // CREATE_NEW: a name nobody holds, never a file or link already there;
        // no sharing, so no later stamp takes it for one left behind.
        out = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) break;
    }
    const std::string folder_named = escaped(host::utf8_text(state_->folder));
    if (out == INVALID_HANDLE_VALUE) {
        *why = system_error("cannot create a temporary in " + folder_named);
        return false;
    }
    ConsoleGuard guard(temporary);
    DWORD written = 0;
    const bool ok = WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size() && FlushFileBuffers(out);
    CloseHandle(out);
    if (!ok) {
        *why = system_error("cannot write a temporary in " + folder_named);
        DeleteFileW(temporary.c_str());
        return false;
    }
    pause_point();
    guard.hold();
    const std::wstring backup = in_folder + host::wide_text(temporary_name(state_->name, n * 69069 + 1));
    const DWORD attributes = state_->info.dwFileAttributes;
    const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    const std::string named = escaped(state_->path);
    if (read_only && !SetFileAttributesW(state_->wpath.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        *why = system_error("cannot replace " + named);
        DeleteFileW(temporary.c_str());
        return false;
    }
    // The held handle stays open: the backup must be the file it holds.
    if (!ReplaceFileW(state_->wpath.c_str(), temporary.c_str(), backup.c_str(),
                      REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        *why = system_error("cannot replace " + named);
        if (read_only) SetFileAttributesW(state_->wpath.c_str(), attributes);
        DeleteFileW(temporary.c_str());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION moved{};
    const bool read_moved = identify(backup, moved) && same_file(moved, state_->info);
    if (read_moved && moved.nNumberOfLinks == 1) {
        if (read_only) SetFileAttributesW(state_->wpath.c_str(), attributes);
        state_->close_file();
        SetFileAttributesW(backup.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(backup.c_str());
        return true;
    }
    const std::string problem = !read_moved ? "it was replaced by another file while this stamp ran"
                                            : "a hard link to it was made while this stamp ran";
    // What was moved aside goes back to the name; the stamped file goes.
    state_->close_file();
    if (!ReplaceFileW(state_->wpath.c_str(), backup.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                      nullptr, nullptr)) {
        *why = system_error(problem + "; cannot put it back at its name, where the stamped file now is");
        return false;
    }
    *why = problem;
    return false;
}

#else

// The folder and the file are held open from the first look to the last
// step, and every step names the file relative to the held folder, so a
// folder renamed or exchanged meanwhile changes nothing this stamp does.
// The replacement is an exchange: what it swaps out is then checked to be
// the file that was read, with no other link, and swapped back when not.
struct HeldFile::State {
    std::string path;  // as given, for messages
    std::string name;  // the file's name in its folder
    int dir = -1;
    int fd = -1;
    struct stat st {};
    ~State() {
        if (fd >= 0) ::close(fd);
        if (dir >= 0) ::close(dir);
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

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

int lock(int fd, int how) {
    int r;
    while ((r = ::flock(fd, how)) != 0 && errno == EINTR) {}
    return r;
}

// A temporary left by a stamp that was killed: the tool's own name for
// this file, a regular file of this user's, and locked by no live stamp
// (its maker holds a lock on it for as long as it runs).
void remove_left_temporaries(int dir, const std::string &name) {
    const int scan = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan < 0) return;
    DIR *listing = ::fdopendir(scan);
    if (listing == nullptr) {
        ::close(scan);
        return;
    }
    std::vector<std::string> left;
    while (const dirent *e = ::readdir(listing))
        if (is_temporary_name(e->d_name, name)) left.emplace_back(e->d_name);
    ::closedir(listing);
    for (const std::string &t : left) {
        struct stat named {};
        if (::fstatat(dir, t.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != ::geteuid())
            continue;
        const int fd = ::openat(dir, t.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {};
        if (::fstat(fd, &held) == 0 && same_file(held, named) && lock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dir, t.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same_file(held, named))
            ::unlinkat(dir, t.c_str(), 0);
        ::close(fd);
    }
}

// The temporary a caught signal removes before the tool ends. Set only
// while the temporary at that name is the tool's own new file.
int signal_dir = -1;
char signal_temporary[NAME_MAX + 1];
volatile sig_atomic_t signal_armed = 0;
constexpr int caught_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void remove_temporary_and_end(int sig) {
    if (signal_armed) ::unlinkat(signal_dir, signal_temporary, 0);
    signal_armed = 0;
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Catches the signals that end the tool while a temporary exists, and
// blocks them while the exchange and its checks run: a signal then waits
// until the folder is in order again.
class SignalGuard {
public:
    SignalGuard(int dir, const std::string &temporary) {
        signal_dir = dir;
        std::memcpy(signal_temporary, temporary.c_str(), temporary.size() + 1);
        struct sigaction action {};
        action.sa_handler = remove_temporary_and_end;
        sigemptyset(&action.sa_mask);
        for (int sig : caught_signals) sigaddset(&action.sa_mask, sig);
        for (size_t i = 0; i < std::size(caught_signals); ++i) {
            ::sigaction(caught_signals[i], nullptr, &previous_[i]);
            // A signal ignored when the tool started (nohup) stays ignored.
            if (previous_[i].sa_handler != SIG_IGN) ::sigaction(caught_signals[i], &action, nullptr);
        }
        signal_armed = 1;
    }
    void hold() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : caught_signals) sigaddset(&set, sig);
        ::sigprocmask(SIG_BLOCK, &set, &mask_);
        signal_armed = 0;
        held_ = true;
    }
    ~SignalGuard() {
        signal_armed = 0;
        for (size_t i = 0; i < std::size(caught_signals); ++i)
            ::sigaction(caught_signals[i], &previous_[i], nullptr);
        if (held_) ::sigprocmask(SIG_SETMASK, &mask_, nullptr);
    }
    SignalGuard(const SignalGuard &) = delete;
    SignalGuard &operator=(const SignalGuard &) = delete;

private:
    struct sigaction previous_[std::size(caught_signals)]{};
    sigset_t mask_{};
    bool held_ = false;
};

// A new temporary of this user's: created, never opened where it stood, and
// locked at once, so that no later stamp takes it for one left behind.
int create_temporary(int dir, const std::string &name, std::string &temporary) {
    uint32_t n = 0;
    for (int tries = 0; tries < 100; ++tries) {
        if (::getrandom(&n, sizeof n, 0) != sizeof n) n = n * 69069 + static_cast<uint32_t>(::getpid());
        temporary = temporary_name(name, n);
        const int fd =
            ::openat(dir, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (lock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
            ::unlinkat(dir, temporary.c_str(), 0);
            ::close(fd);
            errno = EBUSY;
            return -1;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool write_all(int fd, const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::unique_ptr<HeldFile> HeldFile::open(const std::string &path, std::string *why) {
    auto state = std::make_unique<State>();
    state->path = path;
    const fs::path given(path);
    state->name = given.filename().string();
    if (state->name.empty() || state->name == "." || state->name == "..") {
        *why = "a folder, not a module file";
        return nullptr;
    }
    const std::string folder = folder_of(path);
    state->dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (state->dir < 0) {
        *why = errno == ELOOP || errno == ENOTDIR
                   ? "its folder " + escaped(folder) +
                         " is a symbolic link or not a folder: name the folder it points to"
                   : system_error("cannot open its folder " + escaped(folder));
        return nullptr;
    }
    const char *name = state->name.c_str();
    for (int attempt = 0; attempt < open_attempts; ++attempt) {
        struct stat link {};
        if (::fstatat(state->dir, name, &link, AT_SYMLINK_NOFOLLOW) != 0) {
            *why = system_error("cannot open it");
            return nullptr;
        }
        if (S_ISLNK(link.st_mode)) {
            std::error_code ec;
            *why = "a symbolic link: stamp the file it points to (" +
                   escaped(fs::read_symlink(path, ec).string()) + ")";
            return nullptr;
        }
        if (state->fd >= 0) ::close(state->fd);
        // Not following a link planted since, and not waiting on a FIFO.
        state->fd = ::openat(state->dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (state->fd < 0) {
            *why = system_error("cannot open it");
            return nullptr;
        }
        if (::fstat(state->fd, &state->st) != 0) {
            *why = system_error("cannot open it");
            return nullptr;
        }
        if (!S_ISREG(state->st.st_mode)) {
            *why = kind_of(state->st.st_mode);
            return nullptr;
        }
        if (static_cast<uint64_t>(state->st.st_size) > host::module_file_limit) {
            *why = too_large();
            return nullptr;
        }
        // The lock is on the file itself, whatever name reaches it.
        if (lock(state->fd, LOCK_EX) != 0) {
            *why = system_error("cannot lock it");
            return nullptr;
        }
        struct stat now {};
        if (::fstatat(state->dir, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(now, state->st))
            continue;
        remove_left_temporaries(state->dir, state->name);
        std::vector<uint8_t> bytes;
        if (::fstat(state->fd, &state->st) != 0) {
            *why = system_error("cannot read it");
            return nullptr;
        }
        if (!read_all(state->fd, bytes, why)) return nullptr;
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
    struct statvfs volume {};
    if (::fstatvfs(state_->dir, &volume) == 0 && (volume.f_flag & ST_RDONLY))
        return "it is on a read-only file system, where nothing can replace it";
    if (::faccessat(state_->dir, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return "its folder is not writable, and a stamp replaces the file through a new one beside it";
    const bool read_only = (state_->st.st_mode & 0222) == 0 ||
                           ::faccessat(state_->dir, state_->name.c_str(), W_OK, AT_EACCESS) != 0;
    if (read_only && !force) return "it is read-only; --force stamps it anyway and keeps its mode";
    return {};
}

bool HeldFile::replace(const std::vector<uint8_t> &bytes, std::string *why) {
    const int dir = state_->dir;
    std::string temporary;
    const int out = create_temporary(dir, state_->name, temporary);
    if (out < 0) {
        *why = system_error("cannot create a temporary in " + escaped(folder_of(state_->path)));
        return false;
    }
    SignalGuard guard(dir, temporary);
    const char *temp = temporary.c_str();
    const char *name = state_->name.c_str();
    std::string problem;
    // Owner and group first: a change of owner clears the set-id bits.
    const struct stat &st = state_->st;
    struct stat made {};
    if (!write_all(out, bytes))
        problem = system_error("cannot write " + escaped(temporary));
    else if (::fchown(out, st.st_uid, st.st_gid) != 0)
        problem = system_error("cannot keep the file's owner and group (" + std::to_string(st.st_uid) +
                               ":" + std::to_string(st.st_gid) + ")");
    else if (::fchmod(out, st.st_mode & 07777) != 0)
        problem = system_error("cannot keep the file's mode");
    else if (::fsync(out) != 0 || ::fstat(out, &made) != 0)
        problem = system_error("cannot write " + escaped(temporary) + " through to the disk");
    if (!problem.empty()) {
        ::unlinkat(dir, temp, 0);  // the tool's own temporary, never another name
        ::close(out);
        *why = problem;
        return false;
    }
    pause_point();
    guard.hold();
    bool exchanged = ::renameat2(dir, temp, dir, name, RENAME_EXCHANGE) == 0;
    if (!exchanged && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without exchange: the last check before a plain
        // rename, which leaves the shortest window it can.
        struct stat now {};
        if (::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(now, st))
            problem = "it was replaced by another file while this stamp ran";
        else if (::fstat(state_->fd, &now) != 0 || now.st_nlink != 1)
            problem = "a hard link to it was made while this stamp ran";
        else if (::renameat(dir, temp, dir, name) != 0)
            problem = system_error("cannot replace " + escaped(state_->path));
        if (!problem.empty()) ::unlinkat(dir, temp, 0);
        ::close(out);
        *why = problem;
        return problem.empty();
    }
    if (!exchanged) {
        problem = system_error("cannot replace " + escaped(state_->path));
        ::unlinkat(dir, temp, 0);
        ::close(out);
        *why = problem;
        return false;
    }
    // What the exchange put at the temporary's name must be the file read,
    // with no name but that one; otherwise everything goes back.
    struct stat out_there {};
    struct stat old {};
    const bool swapped_out_read =
        ::fstatat(dir, temp, &out_there, AT_SYMLINK_NOFOLLOW) == 0 && same_file(out_there, st);
    const bool one_link = ::fstat(state_->fd, &old) == 0 && old.st_nlink == 1;
    if (swapped_out_read && one_link) {
        ::unlinkat(dir, temp, 0);
        ::close(out);
        return true;
    }
    problem = !swapped_out_read ? "it was replaced by another file while this stamp ran"
                                : "a hard link to it was made while this stamp ran";
    if (::renameat2(dir, temp, dir, name, RENAME_EXCHANGE) != 0) {
        *why = system_error(problem + "; cannot put it back at its name, where the stamped file now is");
        ::close(out);
        return false;
    }
    struct stat back {};
    if (::fstatat(dir, temp, &back, AT_SYMLINK_NOFOLLOW) == 0 && same_file(back, made))
        ::unlinkat(dir, temp, 0);
    ::close(out);
    *why = problem;
    return false;
}

#endif

HeldFile::HeldFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete: the header merely declares it, and unique_ptr cannot
// delete an incomplete type.
HeldFile::~HeldFile() = default;

}  // namespace tvx::stamp
