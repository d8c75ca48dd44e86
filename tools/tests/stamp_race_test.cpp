// tavelnix-stamp beside another process that renames, exchanges or links
// the file, or ends the stamp, in the window between the stamp's last check
// and its replacement. The test build's pause point (TVX_STAMP_PAUSE) holds
// the stamp in that window, so the other process acts there every time;
// rounds with a random delay instead of the pause follow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "host/host.h"
#include "host/module_file.h"
#include "tests/common/scratch_folder.h"
#include "tools/stamp.h"

#ifndef _WIN32
namespace tvx::stamp {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string text_of(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The hotfix and description a module file holds ("" when unreadable).
std::pair<std::string, std::string> areas_of(const fs::path &path) {
    std::string error;
    auto bytes = host::read_module_file(path.string(), &error);
    if (!bytes) return {};
    auto m = parse(std::move(*bytes), &error);
    if (!m) return {};
    return {m->hotfix.value(), m->description.value()};
}

// The tool in a process of its own, stopped at its pause point when asked.
class StampProcess {
public:
    StampProcess(const std::vector<std::string> &args, const std::string &pause, const std::string &err)
        : pause_(pause) {
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!pause.empty()) ::setenv("TVX_STAMP_PAUSE", pause.c_str(), 1);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(e, 2);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            std::vector<char *> argv{const_cast<char *>(TVX_STAMP_TOOL)};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(TVX_STAMP_TOOL, argv.data());
            ::_exit(127);
        }
    }
    // True once the tool waits in its window.
    bool paused() {
        for (int i = 0; i < 30000; ++i) {
            if (fs::exists(pause_ + ".ready")) return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = status;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void go() { std::ofstream(pause_ + ".go").put('\n'); }
    void signal(int sig) { ::kill(pid_, sig); }
    // The raw wait status.
    int finish() {
        if (pid_ > 0) ::waitpid(pid_, &status_, 0);
        pid_ = -1;
        return status_;
    }
    ~StampProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status_, 0);
        }
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string pause_;
};

class StampRaceTest : public ::testing::Test {
public:
    fs::path dir;
    fs::path folder;  // where the module lies
    fs::path module;
    fs::path other;  // file B: another module beside it, told apart by its description
    std::string blank;

    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = own_scratch_folder(std::string("stamp-race-") + info->name());
        folder = dir / "modules";
        fs::create_directory(folder);
        const fs::path name = fs::path(host::Module::default_path()).filename();
        module = folder / name;
        other = folder / ("other-" + name.string());
        blank = text_of(host::Module::default_path());
        reset();
    }
    void TearDown() override { fs::remove_all(dir); }

    void reset() {
        for (const auto &e : fs::directory_iterator(folder)) fs::remove_all(e.path());
        for (const auto &[path, text] : {std::pair{module, "A"}, std::pair{other, "B"}}) {
            std::ofstream(path, std::ios::binary) << blank;
            std::string out;
            std::string err;
            ASSERT_EQ(run({path.string(), "--description", text}, out, err), 0) << err;
        }
        fs::remove(pause() + ".ready");
        fs::remove(pause() + ".go");
    }

protected:
    std::string pause() const { return (dir / "pause").string(); }
    std::string err_file() const { return (dir / "err.txt").string(); }

    // The temporaries a stamp leaves: any name in the folder but the modules'.
    std::vector<std::string> left_in(const fs::path &where) const {
        std::vector<std::string> left;
        for (const auto &e : fs::directory_iterator(where)) {
            const std::string n = e.path().filename().string();
            if (n.find(".stamp-") != std::string::npos) left.push_back(n);
        }
        return left;
    }
};

// What the other process does in the window, and what the folder must hold
// after: the file the stamp read is stamped or the stamp is refused, and no
// other file is ever replaced.
struct Interference {
    const char *what;
    void (*act)(const StampRaceTest &t);
    bool stamped;  // the stamp succeeds (on the file it read)
    const char *refusal;
};

void exchange(const fs::path &a, const fs::path &b) {
    ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0);
}

const Interference interferences[] = {
    {"the file renamed away and another put at its name",
     [](const StampRaceTest &t) {
         fs::rename(t.module, t.folder / "moved");
         fs::rename(t.other, t.module);
     },
     false, "replaced by another file"},
    {"the file exchanged with another", [](const StampRaceTest &t) { exchange(t.module, t.other); },
     false, "replaced by another file"},
    {"the file renamed away", [](const StampRaceTest &t) { fs::rename(t.module, t.folder / "moved"); },
     false, "cannot replace"},
    {"a hard link made to the file",
     [](const StampRaceTest &t) { fs::create_hard_link(t.module, t.folder / "link"); }, false,
     "hard link"},
    {"the folder exchanged with another holding another file at the name",
     [](const StampRaceTest &t) {
         const fs::path twin = t.dir / "twin";
         fs::create_directory(twin);
         fs::rename(t.other, twin / t.module.filename());
         exchange(t.folder, twin);
     },
     true, ""},
};

// Where each original file is after the interference: the stamp's A, and B.
std::pair<fs::path, fs::path> whereabouts(const StampRaceTest &t) {
    fs::path a;
    fs::path b;
    for (const fs::path &where : {t.folder, t.dir / "twin"}) {
        if (!fs::exists(where)) continue;
        for (const auto &e : fs::directory_iterator(where)) {
            const auto [hotfix, description] = areas_of(e.path());
            if (description == "A" && a.empty()) a = e.path();
            if (description == "B") b = e.path();
        }
    }
    return {a, b};
}

TEST_F(StampRaceTest, AnotherProcessActingInTheWindowNeverGetsAnotherFileReplaced) {
#ifndef TVX_STAMP_PAUSE_POINT
    GTEST_SKIP() << "the stamp tool of a release build has no pause point to act in";
#endif
    for (const Interference &i : interferences) {
        SCOPED_TRACE(i.what);
        reset();
        fs::remove_all(dir / "twin");
        const std::string b_before = text_of(other);
        StampProcess stamp({module.string(), "--hotfix", "7"}, pause(), err_file());
        ASSERT_TRUE(stamp.paused()) << text_of(err_file());
        i.act(*this);
        stamp.go();
        const int status = stamp.finish();
        ASSERT_TRUE(WIFEXITED(status));
        const std::string err = text_of(err_file());
        const auto [a, b] = whereabouts(*this);
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(b.empty());
        EXPECT_EQ(text_of(b), b_before) << "another file was replaced";
        EXPECT_EQ(areas_of(a).first, i.stamped ? "7" : "");
        if (i.stamped) {
            EXPECT_EQ(WEXITSTATUS(status), 0) << err;
        } else {
            EXPECT_EQ(WEXITSTATUS(status), exit_file);
            EXPECT_THAT(err, HasSubstr(i.refusal));
            EXPECT_THAT(err, HasSubstr("the file is unchanged"));
        }
        if (fs::exists(folder / "link")) {
            EXPECT_TRUE(fs::equivalent(folder / "link", a)) << "the link was split";
            EXPECT_EQ(fs::hard_link_count(a), 2u);
        }
        EXPECT_THAT(left_in(folder), ::testing::IsEmpty());
        if (fs::exists(dir / "twin")) {
            EXPECT_THAT(left_in(dir / "twin"), ::testing::IsEmpty());
        }
    }
}

// Without the pause: the other process acts after a random delay, before,
// during or after the stamp. Whatever the order, each file keeps its own
// lineage, at most one is stamped, a success stamped one, and nothing is
// left behind. TVX_STAMP_RACE_ROUNDS raises the count (tools/stamp-races).
TEST_F(StampRaceTest, RandomRoundsKeepEveryFileItsOwn) {
    const char *asked = std::getenv("TVX_STAMP_RACE_ROUNDS");
    const int rounds = asked ? std::atoi(asked) : 4;
    std::mt19937 random(std::random_device{}());
    for (const Interference &i : interferences) {
        SCOPED_TRACE(i.what);
        for (int round = 0; round < rounds; ++round) {
            reset();
            fs::remove_all(dir / "twin");
            const std::string b_before = text_of(other);
            StampProcess stamp({module.string(), "--hotfix", "7"}, "", err_file());
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            i.act(*this);
            const int status = stamp.finish();
            ASSERT_TRUE(WIFEXITED(status));
            const auto [a, b] = whereabouts(*this);
            ASSERT_FALSE(a.empty()) << round;
            ASSERT_FALSE(b.empty()) << round;
            const std::string ha = areas_of(a).first;
            const std::string hb = areas_of(b).first;
            // The stamp may have read B, when the swap came first.
            EXPECT_LE((ha == "7") + (hb == "7"), 1) << round;
            EXPECT_EQ(WEXITSTATUS(status) == 0, ha == "7" || hb == "7") << round << text_of(err_file());
            if (hb != "7") {
                EXPECT_EQ(text_of(b), b_before) << round;
            }
            if (fs::exists(folder / "link")) {
                EXPECT_TRUE(fs::equivalent(folder / "link", a)) << round;
            }
            EXPECT_THAT(left_in(folder), ::testing::IsEmpty()) << round;
        }
    }
}

// A signal the tool can catch removes its temporary; after kill -9 the
// next stamp of the file removes the one left, but never a live stamp's.
TEST_F(StampRaceTest, AnInterruptedStampLeavesNoTemporaryBehind) {
#ifndef TVX_STAMP_PAUSE_POINT
    GTEST_SKIP() << "the stamp tool of a release build has no pause point to act in";
#endif
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        reset();
        const std::string before = text_of(module);
        StampProcess stamp({module.string(), "--hotfix", "7"}, pause(), err_file());
        ASSERT_TRUE(stamp.paused());
        EXPECT_THAT(left_in(folder), ::testing::SizeIs(1));
        stamp.signal(sig);
        const int status = stamp.finish();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(text_of(module), before);
        EXPECT_THAT(left_in(folder), ::testing::IsEmpty());
    }

    reset();
    const std::string before = text_of(module);
    {
        StampProcess killed({module.string(), "--hotfix", "7"}, pause(), err_file());
        ASSERT_TRUE(killed.paused());
        killed.signal(SIGKILL);
        killed.finish();
    }
    EXPECT_EQ(text_of(module), before);
    const auto left = left_in(folder);
    ASSERT_THAT(left, ::testing::SizeIs(1));
    // Names a stamp of this file never makes stay: another file's, a
    // shorter pattern, and the pattern as another user's file.
    const fs::path others_own = folder / ("." + other.filename().string() + ".stamp-0123abcd");
    const fs::path not_the_pattern = folder / ("." + module.filename().string() + ".stamp-0123");
    const fs::path another_users = folder / ("." + module.filename().string() + ".stamp-89abcdef");
    for (const fs::path &p : {others_own, not_the_pattern, another_users}) std::ofstream(p) << "x";
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(another_users.c_str(), 12345, 12345), 0);
    }
    fs::remove(pause() + ".ready");

    // A live stamp holds its temporary: stopped in its window on the file,
    // which is then renamed away and a fresh copy put at the name, so a
    // second stamp gets past the first one's lock.
    StampProcess live({module.string(), "--hotfix", "8"}, pause(), err_file());
    ASSERT_TRUE(live.paused());
    fs::rename(module, folder / "moved");
    std::ofstream(module, std::ios::binary) << blank;
    std::string out;
    std::string err;
    EXPECT_EQ(run({module.string(), "--hotfix", "9"}, out, err), 0) << err;
    EXPECT_EQ(areas_of(module).first, "9");
    EXPECT_FALSE(fs::exists(folder / left[0])) << "the killed stamp's temporary stayed";
    EXPECT_EQ(left_in(folder).size(), root ? 4u : 3u) << "a live stamp's temporary was removed";
    live.go();
    EXPECT_EQ(WEXITSTATUS(live.finish()), exit_file);
    EXPECT_THAT(text_of(err_file()), HasSubstr("replaced by another file"));
    EXPECT_EQ(areas_of(module).first, "9");
    EXPECT_EQ(areas_of(folder / "moved").first, "");
    for (const fs::path &p : {others_own, not_the_pattern}) EXPECT_TRUE(fs::exists(p)) << p;
    if (root) {
        EXPECT_TRUE(fs::exists(another_users));
    }
}

// A program's exit status and standard error, run with `preload` preloaded.
std::pair<int, std::string> run_program(const std::vector<std::string> &command,
                                        const std::string &preload, const std::string &err) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!preload.empty()) ::setenv("LD_PRELOAD", preload.c_str(), 1);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(e, 2);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        std::vector<char *> argv;
        for (const std::string &a : command) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text_of(err)};
}

// Past what the narrow calls report: a file over 4 GiB is refused for the
// module size limit, not for EOVERFLOW, by both tools.
TEST_F(StampRaceTest, AFileOverFourGibIsRefusedForTheSizeLimit) {
    const fs::path large = folder / "large.so";
    std::ofstream(large).close();
    fs::resize_file(large, (uint64_t{5} << 30));  // sparse
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{TVX_STAMP_TOOL, large.string(), "--hotfix", "1"},
          std::vector<std::string>{TVX_STAMP_TOOL, large.string(), "--show"},
          std::vector<std::string>{TVX_RUN_TOOL, "--module", large.string(), TVX_EXAMPLE_SCRIPT}}) {
        const auto [status, err] = run_program(command, "", err_file());
        EXPECT_NE(status, 0) << command[1];
        EXPECT_THAT(err, HasSubstr("MiB")) << command[1];
        EXPECT_THAT(err, ::testing::Not(HasSubstr("too large for defined data type")));
    }
}

// A FIFO no program writes to yet: the runner says it waits, then reads
// what a writer sends.
TEST_F(StampRaceTest, TheRunnerSaysItWaitsForAFifosWriter) {
    const fs::path fifo = dir / "script.call";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int e = ::open(err_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(e, 2);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execl(TVX_RUN_TOOL, TVX_RUN_TOOL, "--module", module.c_str(), fifo.c_str(), nullptr);
        ::_exit(127);
    }
    std::string said;
    for (int i = 0; i < 10000 && said.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        said = text_of(err_file());
    }
    EXPECT_THAT(said, HasSubstr("is a FIFO no program writes to yet: waiting for one"));
    std::ofstream(fifo) << "package 1;\nshow;\n";
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << text_of(err_file());
}

// An empty --module is no module at all, not the default one.
TEST_F(StampRaceTest, AnEmptyModulePathIsACommandLineError) {
    const auto [status, err] =
        run_program({TVX_RUN_TOOL, "--module", "", TVX_EXAMPLE_SCRIPT}, "", err_file());
    EXPECT_EQ(status, exit_usage);
    EXPECT_THAT(err, HasSubstr("--module: the path is empty"));
}

// A script is named by its file name alone: on Linux a backslash is part of
// that name, not a folder's end, and a newline in it is shown as \x0a, never
// written raw into what the run reports.
TEST_F(StampRaceTest, AScriptsNameIsItsFileNameWithControlBytesShown) {
    const fs::path script = folder / "a\\b\nc.call";
    std::ofstream(script) << "package 1;\ncall (;\n";
    const auto [status, err] =
        run_program({TVX_RUN_TOOL, "--module", module.string(), script.string()}, "", err_file());
    EXPECT_EQ(status, exit_usage);
    EXPECT_THAT(err, ::testing::StartsWith("a\\b\\x0ac.call:2:6: expected a routine name"));
}

// The host loads a module by the library name its record carries: a copy
// under another file name is refused for that, as docs/call-scripts.md says.
TEST_F(StampRaceTest, AModuleUnderAnotherFileNameIsRefusedForItsRecordsName) {
    const fs::path renamed = folder / "renamed.so";
    fs::copy_file(module, renamed);
    const auto [status, err] =
        run_program({TVX_RUN_TOOL, "--module", renamed.string(), TVX_EXAMPLE_SCRIPT}, "", err_file());
    EXPECT_EQ(status, exit_file);
    EXPECT_THAT(err, HasSubstr("the module record does not carry the library's name renamed"));
}

#ifdef TVX_NARROW_STAT_SHIM
// On a file system with inode numbers past 2^32 every narrow stat fails
// with EOVERFLOW; the shim makes every one fail so. Neither tool notices.
TEST_F(StampRaceTest, TheToolsWorkWhereTheNarrowStatCallsOverflow) {
    struct Case {
        std::vector<std::string> command;
        int status;
    };
    const Case cases[] = {
        {{TVX_STAMP_TOOL, module.string(), "--hotfix", "5"}, 0},
        {{TVX_STAMP_TOOL, module.string(), "--show"}, 0},
        {{TVX_RUN_TOOL, "--module", module.string(), TVX_EXAMPLE_SCRIPT}, 0},
    };
    for (const Case &c : cases) {
        const auto [status, err] = run_program(c.command, TVX_NARROW_STAT_SHIM, err_file());
        EXPECT_EQ(status, c.status) << c.command[1] << " " << c.command.back() << ": " << err;
    }
    EXPECT_EQ(areas_of(module).first, "5");
    // The shim does fail a narrow call: a program built without the 64-bit
    // definitions (the shell's stat, as a C program would) would fail.
}
#endif

}  // namespace
}  // namespace tvx::stamp
#endif
