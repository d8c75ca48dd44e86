// The Windows tools as programs, run under Wine between Wine processes: a
// folder whose name is not ASCII, another process acting in the stamp's
// window (the test build's pause point, TVX_STAMP_PAUSE), and two stamps
// of one file through two spellings of its path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "host/host.h"
#include "host/module_file.h"
#include "host/native_text.h"
#include "tests/common/scratch_folder.h"
#include "tools/stamp.h"

namespace tvx::stamp {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::wstring quoted_argument(const std::wstring &a) { return L"\"" + a + L"\""; }

// A program started from a wide command line; its exit status.
class Program {
public:
    // With `output`, standard output and error go to that file; `flags` are
    // CreateProcessW's (CREATE_NEW_CONSOLE: a console of its own).
    explicit Program(const std::vector<std::wstring> &command, const std::wstring &output = {},
                     DWORD flags = 0) {
        std::wstring line;
        for (const std::wstring &a : command) line += (line.empty() ? L"" : L" ") + quoted_argument(a);
        STARTUPINFOW start{};
        start.cb = sizeof start;
        HANDLE out = INVALID_HANDLE_VALUE;
        if (!output.empty()) {
            SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
            out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
            start.dwFlags = STARTF_USESTDHANDLES;
            start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            start.hStdOutput = out;
            start.hStdError = out;
        }
        started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, out != INVALID_HANDLE_VALUE,
                                  flags, nullptr, nullptr, &start, &info_) != 0;
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    }
    bool started() const { return started_; }
    DWORD id() const { return info_.dwProcessId; }
    void kill() { TerminateProcess(info_.hProcess, 9); }
    int finish() {
        if (!started_) return -1;
        WaitForSingleObject(info_.hProcess, 120000);
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        return static_cast<int>(code);
    }
    ~Program() {
        if (started_) {
            CloseHandle(info_.hProcess);
            CloseHandle(info_.hThread);
        }
    }

private:
    PROCESS_INFORMATION info_{};
    bool started_ = false;
};

std::string hotfix_of(const fs::path &path) {
    std::string error;
    auto bytes = host::read_module_file(host::utf8_path(path), &error);
    if (!bytes) return "?";
    auto m = parse(std::move(*bytes), &error);
    return m ? m->hotfix.value() : "?";
}

class StampWindowsTest : public ::testing::Test {
protected:
    fs::path dir;
    fs::path module;
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = host::native_path(own_scratch_folder(std::string("stamp-win-") + info->name()));
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"TVX_STAMP_PAUSE", nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path copy_into(const fs::path &folder) {
        fs::create_directories(folder);
        const fs::path to = folder / fs::path(host::Module::default_path()).filename();
        fs::copy_file(host::Module::default_path(), to);
        return to;
    }
    fs::path pause() const { return dir / "pause"; }
    bool wait_for(const fs::path &path) {
        for (int i = 0; i < 60000; ++i) {
            if (fs::exists(path)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    std::vector<std::wstring> left_in(const fs::path &folder) {
        std::vector<std::wstring> left;
        for (const auto &e : fs::directory_iterator(folder))
            if (e.path().filename().wstring().find(L".stamp-") != std::wstring::npos)
                left.push_back(e.path().filename().wstring());
        return left;
    }
};

// Both tools take a folder named in any script: the wide calls throughout.
TEST_F(StampWindowsTest, BothToolsWorkInAFolderWhoseNameIsNotAscii) {
    for (const wchar_t *name : {L"\u6a21\u5757", L"caf\u00e9", L"\u0161\u0111\u010d \u03a9"}) {
        const fs::path folder = dir / name;
        const fs::path copy = copy_into(folder);
        fs::copy_file(host::native_path(TVX_EXAMPLE_SCRIPT), folder / L"tour.call");
        Program stamp({host::native_path(TVX_STAMP_TOOL).wstring(), copy.wstring(), L"--hotfix", L"12"});
        ASSERT_TRUE(stamp.started());
        EXPECT_EQ(stamp.finish(), 0) << host::utf8_path(folder);
        EXPECT_EQ(hotfix_of(copy), "12");
        Program show({host::native_path(TVX_STAMP_TOOL).wstring(), copy.wstring(), L"--show"});
        EXPECT_EQ(show.finish(), 0);
        Program runner({host::native_path(TVX_RUN_TOOL).wstring(), L"--module", copy.wstring(),
                        (folder / L"tour.call").wstring()});
        EXPECT_EQ(runner.finish(), 0) << host::utf8_path(folder);
        // The library in-process as well, from the same UTF-8 text.
        std::string out;
        std::string err;
        EXPECT_EQ(run({host::utf8_path(copy), "--hotfix", "13", "--force"}, out, err), exit_success)
            << err;
        EXPECT_THAT(left_in(folder), ::testing::IsEmpty());
    }
}

// The module the runner names by default is spelled with one kind of
// separator, as Windows spells paths.
TEST_F(StampWindowsTest, TheRunnersVersionNamesTheModuleInWindowsSpelling) {
    const fs::path output = dir / L"version.txt";
    Program version({host::native_path(TVX_RUN_TOOL).wstring(), L"--version"}, output.wstring());
    ASSERT_TRUE(version.started());
    EXPECT_EQ(version.finish(), 0);
    std::ifstream in(output);
    std::string line;
    bool named = false;
    while (std::getline(in, line))
        if (line.starts_with("module ")) {
            named = true;
            const std::string path = line.substr(0, line.find(": release"));
            EXPECT_EQ(path.find('/'), std::string::npos) << line;
            EXPECT_NE(path.find('\\'), std::string::npos) << line;
        }
    EXPECT_TRUE(named);
}

// What another process does while the stamp waits in its window, and what
// the stamp then does: refuse and leave both files as they were.
TEST_F(StampWindowsTest, AFileSwappedOrLinkedInTheWindowIsNotReplaced) {
#ifndef TVX_STAMP_PAUSE_POINT
    GTEST_SKIP() << "the stamp tool of a release build has no pause point to act in";
#endif
    struct Case {
        const char *what;
        void (*act)(const fs::path &module, const fs::path &other);
        const char *refusal;
    };
    const Case cases[] = {
        {"renamed away and another put at its name",
         [](const fs::path &m, const fs::path &o) {
             MoveFileExW(m.c_str(), (m.parent_path() / L"moved").c_str(), 0);
             MoveFileExW(o.c_str(), m.c_str(), 0);
         },
         "replaced by another file"},
        {"a hard link made to it",
         [](const fs::path &m, const fs::path &) {
             CreateHardLinkW((m.parent_path() / L"link").c_str(), m.c_str(), nullptr);
         },
         "hard link"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir / c.what;
        const fs::path copy = copy_into(folder);
        const fs::path other = folder / L"other.dll";
        fs::copy_file(copy, other);
        std::string out;
        std::string err;
        ASSERT_EQ(run({host::utf8_path(other), "--hotfix", "99"}, out, err), exit_success) << err;
        fs::remove(pause().wstring() + L".ready");
        fs::remove(pause().wstring() + L".go");
        SetEnvironmentVariableW(L"TVX_STAMP_PAUSE", pause().c_str());
        Program stamp({host::native_path(TVX_STAMP_TOOL).wstring(), copy.wstring(), L"--hotfix", L"7"});
        SetEnvironmentVariableW(L"TVX_STAMP_PAUSE", nullptr);
        ASSERT_TRUE(wait_for(pause().wstring() + L".ready"));
        c.act(copy, other);
        std::ofstream(fs::path(pause().wstring() + L".go")).put('\n');
        EXPECT_EQ(stamp.finish(), exit_file);
        for (const auto &e : fs::directory_iterator(folder)) {
            const std::string h = hotfix_of(e.path());
            EXPECT_TRUE(h == "" || h == "99") << host::utf8_path(e.path()) << " holds " << h;
        }
        EXPECT_THAT(left_in(folder), ::testing::IsEmpty());
    }
}

// A stamp ended without a chance to clean up leaves its temporary; the
// next stamp of the file removes it.
TEST_F(StampWindowsTest, AKilledStampsTemporaryGoesWithTheNextStamp) {
#ifndef TVX_STAMP_PAUSE_POINT
    GTEST_SKIP() << "the stamp tool of a release build has no pause point to act in";
#endif
    const fs::path folder = dir / L"killed";
    const fs::path copy = copy_into(folder);
    fs::remove(pause().wstring() + L".ready");
    SetEnvironmentVariableW(L"TVX_STAMP_PAUSE", pause().c_str());
    Program stamp({host::native_path(TVX_STAMP_TOOL).wstring(), copy.wstring(), L"--hotfix", L"7"});
    SetEnvironmentVariableW(L"TVX_STAMP_PAUSE", nullptr);
    ASSERT_TRUE(wait_for(pause().wstring() + L".ready"));
    stamp.kill();
    stamp.finish();
    EXPECT_EQ(hotfix_of(copy), "");
    ASSERT_THAT(left_in(folder), ::testing::SizeIs(1));
    std::string out;
    std::string err;
    EXPECT_EQ(run({host::utf8_path(copy), "--hotfix", "8"}, out, err), exit_success) << err;
    EXPECT_EQ(hotfix_of(copy), "8");
    EXPECT_THAT(left_in(folder), ::testing::IsEmpty());
}

// Ctrl-C in the window: the console handler removes the temporary, the
// file keeps its old bytes. Wine delivers Ctrl-C only to the processes of
// one console, so the stamp gets a console of its own and the test joins
// it to press the keys (ignoring them itself), then leaves it.
TEST_F(StampWindowsTest, CtrlCInTheWindowLeavesTheFileOldAndNoTemporary) {
#ifndef TVX_STAMP_PAUSE_POINT
    GTEST_SKIP() << "the stamp tool of a release build has no pause point to act in";
#endif
    const fs::path folder = dir / L"ctrl-c";
    const fs::path copy = copy_into(folder);
    fs::remove(pause().wstring() + L".ready");
    SetEnvironmentVariableW(L"TVX_STAMP_PAUSE", pause().c_str());
    Program stamp({host::native_path(TVX_STAMP_TOOL).wstring(), copy.wstring(), L"--hotfix", L"7"}, {},
                  CREATE_NEW_CONSOLE);
    SetEnvironmentVariableW(L"TVX_STAMP_PAUSE", nullptr);
    ASSERT_TRUE(stamp.started());
    ASSERT_TRUE(wait_for(pause().wstring() + L".ready"));
    ASSERT_THAT(left_in(folder), ::testing::SizeIs(1));  // the temporary, written and waiting
    FreeConsole();
    ASSERT_TRUE(AttachConsole(stamp.id())) << GetLastError();
    SetConsoleCtrlHandler(nullptr, TRUE);
    const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    const int code = stamp.finish();
    SetConsoleCtrlHandler(nullptr, FALSE);
    FreeConsole();
    ASSERT_TRUE(sent) << GetLastError();
    EXPECT_NE(code, static_cast<int>(STILL_ACTIVE));  // it ended (Wine gives it status 0)
    EXPECT_EQ(hotfix_of(copy), "");
    EXPECT_THAT(left_in(folder), ::testing::IsEmpty());
}

// The lock goes by the file, not by the text of its path: a stamp through
// a linked folder waits for the one stamping through the folder itself,
// then sees its value.
TEST_F(StampWindowsTest, TwoSpellingsOfOnePathShareOneLock) {
#ifndef TVX_STAMP_PAUSE_POINT
    GTEST_SKIP() << "the stamp tool of a release build has no pause point to act in";
#endif
    const fs::path folder = dir / L"real";
    const fs::path copy = copy_into(folder);
    std::vector<fs::path> spellings;
    const fs::path alias = dir / L"alias";
    if (CreateSymbolicLinkW(alias.c_str(), folder.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) &&
        GetFileAttributesW((alias / copy.filename()).c_str()) != INVALID_FILE_ATTRIBUTES)
        spellings.push_back(alias / copy.filename());
    // Under Wine the same file is on drive Z: by its host path as well.
    using UnixName = char *(__cdecl *)(const wchar_t *);
    const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_name != nullptr)
        if (char *host_path = unix_name(copy.c_str())) {
            std::wstring z = L"Z:" + host::wide_text(host_path);
            for (wchar_t &c : z)
                if (c == L'/') c = L'\\';
            HeapFree(GetProcessHeap(), 0, host_path);
            spellings.push_back(z);
        }
    if (spellings.empty()) GTEST_SKIP() << "no second spelling of a path here";
    for (const fs::path &other_spelling : spellings) {
        SCOPED_TRACE(host::utf8_path(other_spelling));
        fs::remove(copy);
        fs::copy_file(host::Module::default_path(), copy);
        fs::remove(pause().wstring() + L".ready");
        fs::remove(pause().wstring() + L".go");
        SetEnvironmentVariableW(L"TVX_STAMP_PAUSE", pause().c_str());
        Program first({host::native_path(TVX_STAMP_TOOL).wstring(), copy.wstring(), L"--hotfix", L"1"});
        SetEnvironmentVariableW(L"TVX_STAMP_PAUSE", nullptr);
        ASSERT_TRUE(wait_for(pause().wstring() + L".ready"));
        std::atomic<bool> done{false};
        int status = -1;
        std::string err;
        std::thread second([&] {
            std::string out;
            status = run({host::utf8_path(other_spelling), "--hotfix", "2"}, out, err);
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(done) << "the second stamp did not wait for the first";
        std::ofstream(fs::path(pause().wstring() + L".go")).put('\n');
        EXPECT_EQ(first.finish(), exit_success);
        second.join();
        EXPECT_EQ(status, exit_refused) << err;
        EXPECT_THAT(err, HasSubstr("stamped already ('1')"));
        EXPECT_EQ(hotfix_of(copy), "1");
    }
}

}  // namespace
}  // namespace tvx::stamp
#endif
