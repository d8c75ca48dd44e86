// tavelnix-stamp on a copy of the built module: what it finds in the file,
// what the loaded module then reports, and every refusal leaving the file
// byte-identical.
#include "tools/stamp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host/host.h"
#include "host/module_file.h"
#include "tavelnix/module_records.h"
#include "tests/common/scratch_folder.h"

namespace tvx::stamp {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A file that cannot be read is recorded as a failure and comes back empty, so a comparison of two
// empty results cannot pass unnoticed.
std::vector<uint8_t> bytes_of(const std::string &path) {
    std::string error;
    auto bytes = host::read_module_file(path, &error);
    EXPECT_TRUE(bytes.has_value()) << error;
    return bytes.value_or(std::vector<uint8_t>{});
}

// Each test works on its own copy of the built module in a folder named after the test. The copy
// starts as the folder's sole entry, which lets tests count entries to find a temporary left
// behind.
class StampTest : public ::testing::Test {
protected:
    std::string dir;
    std::string module;

    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = own_scratch_folder(std::string("stamp-") + info->name());
        // The copy keeps the built module's file name, because the host checks that name against
        // the module's record when a test loads it.
        module = (fs::path(dir) / fs::path(host::Module::default_path()).filename()).string();
        fs::copy_file(host::Module::default_path(), module);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Rewrites a file in place with exactly these bytes; an empty path means the module. Tests use
    // it to plant altered modules before a stamp.
    void write(const std::vector<uint8_t> &bytes, const std::string &path = {}) {
        std::ofstream(path.empty() ? module : path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    // Stamps and expects a refusal that leaves the file byte for byte.
    void expect_refused(const std::vector<std::string> &args, const std::string &message, int status,
                        const std::string &path = {}) {
        const std::string target = path.empty() ? module : path;
        // Taken before the run, so the comparison at the end covers the whole file and not just
        // the patch areas.
        const std::vector<uint8_t> before = bytes_of(target);
        std::vector<std::string> full = args;
        // The file comes first on the command line, so callers pass the options alone.
        full.insert(full.begin(), target);
        std::string out;
        std::string err;
        EXPECT_EQ(run(full, out, err), status) << message;
        EXPECT_THAT(err, HasSubstr(message));
        EXPECT_THAT(err, HasSubstr("the file is unchanged"));
        EXPECT_EQ(bytes_of(target), before) << message;
    }

    // Runs the tool's entry point inside this process on the module. The arguments are taken by
    // value since the path is put in front of them, and the message is handed back only when asked
    // for.
    int stamp(std::vector<std::string> args, std::string *err = nullptr) {
        std::string out;
        std::string error;
        args.insert(args.begin(), module);
        const int status = run(args, out, error);
        if (err) *err = error;
        return status;
    }
    // Reads the file afresh on each call, so it shows what a stamp has just written. A file that
    // does not parse fails the test and yields an empty ModuleFile instead of stopping.
    ModuleFile parsed() {
        std::string error;
        auto m = parse(bytes_of(module), &error);
        EXPECT_TRUE(m.has_value()) << error;
        return m.value_or(ModuleFile{});
    }
};

TEST_F(StampTest, FindsTheRecordsOfTheBuiltModule) {
    const ModuleFile m = parsed();
    EXPECT_FALSE(m.hotfix.stamped());
    EXPECT_FALSE(m.description.stamped());
    // Both areas are 65 bytes long: the hotfix name with its '=' takes 26 and leaves 39, the
    // description's takes 25 and leaves 40.
    EXPECT_EQ(m.hotfix.room(), 39u);
    EXPECT_EQ(m.description.room(), 40u);
    // The table the file holds is the one the loaded module hands the host.
    host::Host host;
    std::string error;
    auto loaded = host::Module::load(host, module, &error);
    ASSERT_NE(loaded, nullptr) << error;
    // Must stop the test on a mismatch, since the loop indexes the loaded table by the file's
    // count.
    ASSERT_EQ(m.routines.size(), static_cast<size_t>(loaded->routine_count()));
    for (size_t i = 0; i < m.routines.size(); ++i) {
        const routine_descriptor &d = loaded->table()[i];
        SCOPED_TRACE(d.name);
        EXPECT_EQ(m.routines[i].name, d.name);
        EXPECT_EQ(m.routines[i].min_args, d.min_args);
        EXPECT_EQ(m.routines[i].max_args, d.max_args);
        EXPECT_EQ(m.routines[i].arg_kinds, d.arg_kinds);
    }
    // Words of the version vector that point at a text have it resolved from the file; the others
    // carry no text.
    EXPECT_EQ(m.vector[10].text, "::");
    EXPECT_FALSE(m.vector[3].text.has_value()) << "word 3 is the build time, a number";
}

// What the loaded module hands the host must be what the tool wrote.
TEST_F(StampTest, TheLoadedModuleReportsTheStampedTexts) {
    // The options are stamped in one run, before the load, so the loaded image is made from the
    // finished file.
    ASSERT_EQ(stamp({"--hotfix", "42", "--description", "Quarter close fixes"}), 0);
    host::Host host;
    std::string error;
    auto loaded = host::Module::load(host, module, &error);
    ASSERT_NE(loaded, nullptr) << error;
    uint32_t out[version_vector_words] = {};
    ASSERT_EQ(loaded->tkvercn1()(out), 0);
    // The word holds a 32-bit address in this process. The string is read up to a zero byte, so
    // the checks below also show that each area is still terminated at its full length.
    const auto text = [&](int word) { return std::string(reinterpret_cast<const char *>(out[word])); };
    // The area keeps its length: 26 bytes of name, 2 of value and 37 spaces make 65. Below it is
    // 25 + 19 + 21.
    EXPECT_EQ(text(12), "ZYM_VERSION_HOTFIX_NUMBER=42" + std::string(37, ' '));
    EXPECT_EQ(text(14), "DOLMAK_IMAGE_DESCRIPTION=Quarter close fixes" + std::string(21, ' '));
    // The value comes back without its padding spaces.
    EXPECT_EQ(parsed().hotfix.value(), "42");
}

// What a stamp prints is the file as it left it, version vector included
// (words 12 and 14 point at the areas).
TEST_F(StampTest, WhatAStampPrintsIsWhatShowThenReads) {
    std::string printed;
    std::string err;
    ASSERT_EQ(run({module, "--hotfix", "42", "--description", "Quarter close fixes"}, printed, err), 0)
        << err;
    std::string shown;
    ASSERT_EQ(run({module, "--show"}, shown, err), 0) << err;
    // Compares the whole output, so a stamp that printed the state from before its own write would
    // fail here.
    EXPECT_EQ(printed, shown);
    EXPECT_THAT(printed, HasSubstr("'ZYM_VERSION_HOTFIX_NUMBER=42 "));
    EXPECT_THAT(printed, HasSubstr("'DOLMAK_IMAGE_DESCRIPTION=Quarter close fixes "));
}

TEST_F(StampTest, ForceOverwritesAndClearsTheOldValue) {
    ASSERT_EQ(stamp({"--description", "a longer first description"}), 0);
    // Writing the 5 bytes of "short" over the old 26 without blanking the rest would leave
    // "shortger first description".
    ASSERT_EQ(stamp({"--description", "short", "--force"}), 0);
    EXPECT_EQ(parsed().description.value(), "short");
    // The area is 25 bytes of name and 40 of value, whatever the value's length.
    EXPECT_EQ(parsed().description.text.size(), 65u);
}

TEST_F(StampTest, ShowReadsTheFileAlone) {
    ASSERT_EQ(stamp({"--hotfix", "7"}), 0);
    std::string out;
    std::string err;
    ASSERT_EQ(run({module, "--show", "--json"}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("\"value\": \"7\""));
    EXPECT_THAT(out, HasSubstr("\"name\": \"INSERT_SQLVIEW\""));
    ASSERT_EQ(run({module, "--show"}, out, err), 0) << err;
    EXPECT_THAT(out, HasSubstr("ZYM_VERSION_HOTFIX_NUMBER=  '7'"));
    // One kind is listed for each of the 10 possible arguments, the optional last three included.
    EXPECT_THAT(out, HasSubstr("INSERT_FILE  min 7  max 10  kinds 1,2,2,2,2,2,5,2,2,2"));
}

// One request that must be turned down. The arguments leave out the file, and an empty list stands
// for a command line with nothing to do, which has its own exit status.
struct Refusal {
    const char *label;
    std::vector<std::string> args;
    const char *message;
};

// The two length rows go one byte past the room: 40 digits for 39, 41 letters for 40. The tab is
// reported by its code, 9.
TEST_F(StampTest, EveryRefusalLeavesTheFileByteIdentical) {
    const Refusal refusals[] = {
        {"hotfix too long", {"--hotfix", std::string(40, '9')}, "do not fit"},
        {"description too long", {"--description", std::string(41, 'x')}, "do not fit"},
        {"hotfix not a number", {"--hotfix", "12a"}, "digits only"},
        {"tab in description", {"--description", "a\tb"}, "cannot show the character 9"},
        {"byte past ASCII", {"--description", "caf\xc3\xa9"}, "cannot show"},
        {"empty value", {"--description", ""}, "empty"},
        {"blank value", {"--description", "   "}, "blank"},
        {"blank hotfix", {"--hotfix", " "}, "blank"},
        {"nothing asked", {}, "nothing to stamp"},
    };
    // One snapshot serves every row, because no row may change the file; a change made by one
    // would show in that row's own check.
    const std::vector<uint8_t> before = bytes_of(module);
    for (const Refusal &r : refusals) {
        std::string err;
        EXPECT_EQ(stamp(r.args, &err), r.args.empty() ? exit_usage : exit_refused) << r.label;
        EXPECT_THAT(err, HasSubstr(r.message)) << r.label;
        EXPECT_EQ(bytes_of(module), before) << r.label;
    }
    // The module is the one entry the folder may hold after all the refusals.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "a temporary was left";
}

TEST_F(StampTest, RefusesToStampTwiceWithoutForce) {
    ASSERT_EQ(stamp({"--hotfix", "1"}), 0);
    const std::vector<uint8_t> before = bytes_of(module);
    std::string err;
    EXPECT_EQ(stamp({"--hotfix", "2"}, &err), 1);
    EXPECT_THAT(err, HasSubstr("stamped already ('1')"));
    EXPECT_EQ(bytes_of(module), before);
    // Either area refused refuses the whole request.
    EXPECT_EQ(stamp({"--description", "new", "--hotfix", "2"}, &err), 1);
    EXPECT_EQ(bytes_of(module), before);
}

// The marker text alone is not a module: the tool's own program holds it,
// and so can any file.
TEST_F(StampTest, RefusesFilesThatAreNotModules) {
    const std::string text = (fs::path(dir) / "marker.txt").string();
    {
        // The block closes the stream, so the text is on disk before the tool reads it.
        std::ofstream out(text, std::ios::binary);
        // The literal is split after \x7f because the E that follows is a hexadecimal digit and
        // would be taken into the escape.
        out << "\x7f"
               "ELF junk "
            << TVX_IMAGE_MARKER << std::string(300, ' ');
    }
    const std::string tool = (fs::path(dir) / fs::path(TVX_STAMP_TOOL).filename()).string();
    // A copy is stamped, so a tool that wrongly accepted the file would not alter the program
    // other tests run.
    fs::copy_file(TVX_STAMP_TOOL, tool);
    for (const std::string &path : {text, tool}) {
        const std::vector<uint8_t> before = bytes_of(path);
        std::string out;
        std::string err;
        EXPECT_EQ(run({path, "--hotfix", "1"}, out, err), 1) << path;
        EXPECT_THAT(err, HasSubstr("not a tavelnix module")) << path;
        EXPECT_EQ(bytes_of(path), before) << path;
    }
}

// Reads four bytes, lowest first, from any offset, aligned or not. The top byte is widened to
// unsigned before the shift, since a value of 128 or more moved up by 24 does not fit an int. The
// caller keeps at + 3 inside the vector.
uint32_t word_at(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                 static_cast<uint32_t>(b[at + 3]) << 24);
}
// The inverse of word_at, with the same byte order and the same need for four bytes at the offset.
void set_word(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
// Overwrites bytes in place and adds no terminator; a caller that needs one puts it into the text.
// The text must fit before the end of the vector.
void put_text(std::vector<uint8_t> &b, size_t at, const std::string &text) {
    std::copy(text.begin(), text.end(), b.begin() + static_cast<ptrdiff_t>(at));
}
// The address the file's bytes at `offset` are loaded at.
uint32_t address_of(const ModuleFile &m, uint32_t offset) {
    // Ranges are half open. With a range at offset 0x400 loaded at 0x1000, offset 0x410 gives
    // 0x1010, while an offset equal to the range's end belongs to no part of it.
    for (const host::ImageRange &r : m.image.ranges)
        if (offset >= r.offset && offset < r.offset + r.size) return r.address + (offset - r.offset);
    // The failure is recorded but the test goes on, with 0 as the address.
    ADD_FAILURE() << "offset " << offset << " is not loaded";
    return 0;
}
// Where word w of the version vector lies from the start of the record: word 12 is 48 bytes into
// the vector, word 14 is 56.
constexpr size_t vector_word(int w) {
    return offsetof(image_information, version_vector) + 4 * static_cast<size_t>(w);
}
// A complete unstamped area, 26 bytes of name and 39 spaces. The description's below comes to the
// same 65.
const std::string blank_hotfix = "ZYM_VERSION_HOTFIX_NUMBER=" + std::string(39, ' ');
const std::string blank_description = "DOLMAK_IMAGE_DESCRIPTION=" + std::string(40, ' ');

// The tool once wrote through a fixed name beside the module: whatever is
// found there now is left alone, and the folder holds no temporary after.
TEST_F(StampTest, NothingAtANameBesideTheModuleIsFollowedOrRemoved) {
    const std::string planted = module + ".stamp-tmp";
#ifndef _WIN32
    const std::string victim = (fs::path(dir) / "victim.txt").string();
    std::ofstream(victim) << "keep me";
    // A tool that opened this name for writing would follow the link and overwrite the victim.
    fs::create_symlink(victim, planted);
    ASSERT_EQ(stamp({"--hotfix", "3"}), 0);
    EXPECT_EQ(std::ifstream(victim).rdbuf() != nullptr, true);
    std::string kept;
    std::getline(std::ifstream(victim), kept);
    EXPECT_EQ(kept, "keep me");
    EXPECT_TRUE(fs::is_symlink(planted));
    // The module must also stay a regular file: renaming the planted link over it would put a link
    // in its place.
    EXPECT_FALSE(fs::is_symlink(module));
    EXPECT_EQ(parsed().hotfix.value(), "3");
    // Frees the name for the folder made next.
    fs::remove(planted);
#endif
    fs::create_directory(planted);
    // The first stamp in this half is refused for its value, to see that cleaning up after a
    // refusal leaves the folder alone.
    expect_refused({"--hotfix", "4a"}, "digits only", exit_refused);
    EXPECT_TRUE(fs::is_directory(planted)) << "a refusal removed a folder it did not make";
    // Needs --force where the first half ran, because the hotfix area already holds 3.
    ASSERT_EQ(stamp({"--hotfix", "4", "--force"}), 0);
    EXPECT_TRUE(fs::is_directory(planted));
}

// A module that is gone is reported gone, even beside a temporary a killed
// stamp left, which is what another stamp's replacement in progress looks
// like for a moment.
TEST_F(StampTest, AMissingModuleBesideALeftTemporaryIsReportedMissing) {
    const std::string name = fs::path(module).filename().string();
    // The shape of a temporary's name: a dot, the module's name, .stamp- and eight hexadecimal
    // digits.
    const std::string left = (fs::path(dir) / ("." + name + ".stamp-0000abcd")).string();
    // Renaming leaves a complete, valid module under the temporary's name and nothing under its
    // own, so the tool has every chance to wait for it or take it up by mistake.
    fs::rename(module, left);
    std::string out;
    std::string err;
    EXPECT_EQ(run({module, "--hotfix", "5"}, out, err), exit_file);
    EXPECT_THAT(err, HasSubstr("cannot open it"));
    // The tool must not put the leftover back in the module's place either.
    EXPECT_FALSE(fs::exists(module));
}

// Of two stamps at once, one wins and the other sees its value: none is
// lost without a word, and each message is true of the file left.
TEST_F(StampTest, TwoStampsAtOnceLoseNoValueSilently) {
    const std::vector<uint8_t> blank = bytes_of(module);
    for (int round = 0; round < 30; ++round) {
        // Every round starts from the unstamped bytes, or the previous round's value would get
        // both stamps refused.
        write(blank);
        // Rounds 2, 5, 8 and so on up to 29 use --force: 10 of the 30.
        const bool force = round % 3 == 2;
        int status[2] = {-1, -1};
        std::string err[2];
        std::vector<std::thread> threads;
        // Both stamps run as threads of this process, so an exclusion that works only between
        // processes would not keep them apart. Each thread copies k, which the loop goes on
        // changing, and writes just its own elements of status and err.
        for (int k = 0; k < 2; ++k)
            threads.emplace_back([&, k] {
                std::vector<std::string> args = {module, "--hotfix", std::to_string(100 + k)};
                if (force) args.push_back("--force");
                std::string out;
                status[k] = run(args, out, err[k]);
            });
        // Both must have ended before the results, shared by reference, are read.
        for (std::thread &t : threads) t.join();
        const std::string value = parsed().hotfix.value();
        // With --force neither stamp is refused, so both succeed and the later one's value stays.
        // Either order is right.
        if (force) {
            EXPECT_EQ(status[0] + status[1], 0) << round << ": " << err[0] << err[1];
            EXPECT_TRUE(value == "100" || value == "101") << value;
            continue;
        }
        // Exactly one success (0) and one refusal (1). Two successes would mean a value was
        // overwritten without a word.
        ASSERT_EQ(status[0] + status[1], 1) << round << ": " << err[0] << err[1];
        const int winner = status[0] == 0 ? 0 : 1;
        EXPECT_EQ(value, std::to_string(100 + winner)) << round;
        // The loser must name the winner's value, which shows that it read the file after the
        // winner's replacement and not before.
        EXPECT_THAT(err[1 - winner], HasSubstr("stamped already ('" + value + "')")) << round;
    }
}

TEST_F(StampTest, RefusesWhatIsNotARegularFileOfItsOwn) {
    std::string out;
    std::string err;
    EXPECT_EQ(run({dir, "--hotfix", "1"}, out, err), exit_file);
    EXPECT_THAT(err, HasSubstr("folder"));
    EXPECT_EQ(run({dir, "--show"}, out, err), exit_file);
    EXPECT_THAT(err, HasSubstr("folder"));
    const std::string large = (fs::path(dir) / "large.so").string();
    std::ofstream(large, std::ios::binary).close();
    // One byte past the limit. The file is sparse, so it takes up almost no disk space.
    fs::resize_file(large, host::module_file_limit + 1);  // sparse
    EXPECT_EQ(run({large, "--hotfix", "1"}, out, err), exit_file);
    EXPECT_THAT(err, HasSubstr("MiB"));
    EXPECT_EQ(run({large, "--show"}, out, err), exit_file);
    EXPECT_THAT(err, HasSubstr("MiB"));
#ifndef _WIN32
    const std::string fifo = (fs::path(dir) / "fifo").string();
    // Opening a FIFO for reading normally blocks until a writer comes, and there is none here. A
    // tool that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(run({fifo, "--hotfix", "1"}, out, err), exit_file);
    EXPECT_THAT(err, HasSubstr("FIFO"));
    EXPECT_EQ(run({fifo, "--show"}, out, err), exit_file);
    const std::string zero = (fs::path(dir) / "zero.so").string();
    // The device gives bytes without end, so the type has to be checked before reading. Showing
    // looks through the link and names the device's type, while stamping is refused for the link
    // itself.
    fs::create_symlink("/dev/zero", zero);
    EXPECT_EQ(run({zero, "--show"}, out, err), exit_file);
    EXPECT_THAT(err, HasSubstr("not a regular file"));
    EXPECT_EQ(run({zero, "--hotfix", "1"}, out, err), exit_file);
    EXPECT_THAT(err, HasSubstr("symbolic link"));
    // The program itself: one line and no abort.
    const std::string command =
        std::string(TVX_STAMP_TOOL) + " " + dir + " --hotfix 1 2>" + dir + "/err.txt";
    // The shell's result is a wait status, and the macro takes the tool's exit code out of it.
    EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), exit_file);
    std::ifstream lines(dir + "/err.txt");
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) ++count;
    // An uncaught exception or a message printed twice would add lines.
    EXPECT_EQ(count, 1);
#endif
}

#ifndef _WIN32
TEST_F(StampTest, KeepsOwnerGroupAndModeAndRefusesAReadOnlyFile) {
    // A mode unlike the usual defaults, so a replacement file created with default permissions
    // would be noticed.
    ASSERT_EQ(::chmod(module.c_str(), 0750), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        // Only root can give a file away, so owner and group are checked in that case alone.
        ASSERT_EQ(::chown(module.c_str(), 1234, 5678), 0);
    }
    ASSERT_EQ(stamp({"--hotfix", "1"}), 0);
    struct stat st {};
    ASSERT_EQ(::stat(module.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-ID and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    ASSERT_EQ(::chmod(module.c_str(), 0444), 0);
    // This holds for root too, whom the system would let write: the refusal goes by the file's
    // mode and not by whether a write would work.
    expect_refused({"--description", "x"}, "read-only", exit_file);
    // The description is still blank, so --force is needed here for the read-only mode alone.
    ASSERT_EQ(stamp({"--description", "x", "--force"}), 0);
    ASSERT_EQ(::stat(module.c_str(), &st), 0);
    // The replaced file is read-only again.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(parsed().description.value(), "x");
}

// Stamps `module` as user 65534 and exits with the tool's status, its
// message on standard error; 4 when the message offers --force.
[[noreturn]] void stamp_as_another_user(const std::string &module, bool force) {
    // The group goes first, because the process may no longer change it once it has given up root.
    // A failure here ends the process without a message, so the caller's pattern cannot match.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
    std::vector<std::string> args = {module, "--hotfix", "1"};
    if (force) args.emplace_back("--force");
    std::string out;
    std::string err;
    const int status = run(args, out, err);
    std::fputs(err.c_str(), stderr);
    // Ends the child at once, without running the test program's exit handlers. Status 4 takes the
    // place of the real one when --force is offered, so the caller's check of the exit code fails.
    std::_Exit(err.find("--force") == std::string::npos ? status : 4);
}

// Another user's file cannot keep its owner through a stamp by this one:
// refused for that reason, not as read-only with --force as the way out.
TEST_F(StampTest, AnotherUsersFileIsRefusedForWhatStandsInTheWay) {
    if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
    // The other user may create and rename files in the folder and, with mode 0644 below, read the
    // module. The owner is then what stands in the way.
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(module.c_str(), 0644), 0);
    const std::vector<uint8_t> before = bytes_of(module);
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "--force" : "without --force");
        // The statement runs in a child process, so giving up root there does not touch this one.
        // The pattern is matched against the child's standard error.
        EXPECT_EXIT(stamp_as_another_user(module, force), ::testing::ExitedWithCode(exit_file),
                    "belongs to user 0, .*; the file is unchanged");
        EXPECT_EQ(bytes_of(module), before);
    }
}

TEST_F(StampTest, RefusesALinkToTheModuleAndAFileWithOtherHardLinks) {
    const std::string link = (fs::path(dir) / "link.so").string();
    fs::create_symlink(module, link);
    expect_refused({"--hotfix", "1"}, "symbolic link", exit_file, link);
    EXPECT_TRUE(fs::is_symlink(link));
    // The module behind the link must be untouched as well, not just the link.
    EXPECT_FALSE(parsed().hotfix.stamped());
    const std::string hard = (fs::path(dir) / "hard.so").string();
    // Replacing the module by renaming a new file over it would leave this second name with the
    // old contents, so the stamp is refused while the count is 2.
    fs::create_hard_link(module, hard);
    expect_refused({"--hotfix", "1"}, "2 hard links", exit_file);
    EXPECT_EQ(fs::hard_link_count(module), 2u);
}
#endif

// A second record, consistent in itself but never relocated, placed before
// the real one: the stamp goes where the loaded module reads.
TEST_F(StampTest, ADecoyRecordIsNotTheOneStamped) {
    const ModuleFile m = parsed();
    std::vector<uint8_t> b = m.bytes;
    // Looks for a loaded range past the headers, with at least 2048 bytes, that ends no later than
    // the real record starts. A search from the front of the file then meets the decoy first.
    const host::ImageRange *room = nullptr;
    for (const host::ImageRange &r : m.image.ranges)
        if (r.offset >= m.image.headers_size && r.size >= 2048 && r.offset + r.size <= m.record_offset) {
            room = &r;
            break;
        }
    ASSERT_NE(room, nullptr);
    // Starts 256 bytes into the range and rounds down to a multiple of 4: 0x1102 becomes 0x1100.
    const uint32_t decoy = (room->offset + 256) & ~3u;
    // The hotfix area follows the copied record and the description follows that. An area takes 65
    // bytes and a zero, 66 in all, rounded up to 68 to keep the alignment.
    const uint32_t hotfix = decoy + sizeof(image_information), description = hotfix + 68;
    std::copy_n(m.bytes.begin() + m.record_offset, sizeof(image_information), b.begin() + decoy);
    // The copied pointers still lead to the real record and areas. This one and the two below are
    // aimed at the decoy's own parts, so it holds together when read from the file alone.
    set_word(b, decoy + offsetof(image_information, module_field),
             address_of(m, decoy) + offsetof(image_information, module));
    set_word(b, decoy + vector_word(12), address_of(m, hotfix));
    set_word(b, decoy + vector_word(14), address_of(m, description));
    put_text(b, hotfix, blank_hotfix + '\0');
    put_text(b, description, blank_description + '\0');
    write(b);
    ASSERT_EQ(stamp({"--hotfix", "7"}), 0);
    const std::vector<uint8_t> after = bytes_of(module);
    // The name takes the first 26 bytes of the area, so the first byte of the value is at 26.
    EXPECT_EQ(after[m.hotfix.offset + 26], '7');
    EXPECT_EQ(after[hotfix + 26], ' ') << "the decoy was stamped";
}

TEST_F(StampTest, OverlappingPatchAreasAreRefused) {
    const ModuleFile m = parsed();
    std::vector<uint8_t> b = m.bytes;
    // A description area that starts inside the hotfix area.
    const uint32_t inside = m.hotfix.offset + 30;
    // The areas are 65 bytes each and start 30 apart, so they share 35 bytes. Stamping both would
    // have one value overwrite part of the other.
    put_text(b, inside, blank_description);
    // Each area still gets its zero after 65 bytes, so a missing terminator is not what the
    // refusal is about.
    b[m.hotfix.offset + 65] = 0;
    b[inside + 65] = 0;
    set_word(b, m.record_offset + vector_word(14), address_of(m, inside));
    write(b);
    // The hotfix area now holds letters of the description's name where its value goes. With
    // --force that cannot be refused as an earlier stamp, which leaves the overlap as the reason.
    expect_refused({"--force", "--hotfix", "1", "--description", "x"}, "overlap", exit_refused);
}

TEST_F(StampTest, AFileExportingOtherNamesIsNotAModule) {
    std::vector<uint8_t> b = bytes_of(module);
    // Nine bytes, with the closing zero, so a longer name that merely starts the same way does not
    // match.
    const std::string name("tkvercn1", 9);
    // Changes every occurrence and not just the first, as the name may be stored in more than one
    // place. The new name has the same length, so nothing in the file moves.
    for (auto at = std::search(b.begin(), b.end(), name.begin(), name.end()); at != b.end();
         at = std::search(at + 1, b.end(), name.begin(), name.end()))
        at[7] = '2';
    write(b);
    expect_refused({"--hotfix", "1"}, "not exactly mcn_main and tkvercn1", exit_refused);
}

TEST_F(StampTest, BytesFromTheFileReachTheTerminalEscaped) {
    std::vector<uint8_t> b = bytes_of(module);
    // Plants five bytes straight into the hotfix value: the sequence that clears a terminal, then
    // a bell. A stamp would refuse them, but a file can hold them.
    put_text(b, parsed().hotfix.offset + 26, "\x1b[2J\x07");
    write(b);
    std::string out;
    std::string err;
    ASSERT_EQ(run({module, "--show"}, out, err), 0) << err;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_THAT(out, HasSubstr("'\\x1b[2J\\x07'"));
    // The file's name reaches the terminal through the error message, so it needs the same
    // escaping as the contents.
    EXPECT_EQ(run({dir + "/no\x1b[2Jsuch.so", "--show"}, out, err), exit_file);
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
    EXPECT_THAT(err, HasSubstr("no\\x1b[2Jsuch.so"));
}

// The checksum read another way: every 16-bit word summed at full width,
// folded once at the end, with the field's four bytes taken as zero.
uint32_t reference_checksum(std::vector<uint8_t> b, size_t field) {
    // Works on a copy, so the caller's bytes keep their checksum. The second bound covers a field
    // that runs past the end.
    for (size_t i = field; i < field + 4 && i < b.size(); ++i) b[i] = 0;
    uint64_t sum = 0;
    // Words are read low byte first, and an odd last byte counts as a word with a zero high byte:
    // 01 02 03 gives 0x0201 + 0x0003 = 0x0204. The wide sum cannot overflow for a file of this
    // size, so the carries can wait for the fold below, where 0x12345 becomes 0x2345 + 1 = 0x2346.
    for (size_t i = 0; i < b.size(); i += 2) sum += b[i] + (i + 1 < b.size() ? b[i + 1] * 256u : 0u);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    // The file's length is added after folding, so the result can exceed 16 bits.
    return static_cast<uint32_t>(sum + b.size());
}

TEST(PeChecksum, CountsTheFieldAsZeroWhereverItLies) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    // An even and an odd length; the odd one ends in half a word.
    for (const size_t size : {size_t{0x200}, size_t{0x201}}) {
        std::vector<uint8_t> b(size);
        for (uint8_t &c : b) c = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
        // At an even offset the field fills two 16-bit words. At 0x81 it touches three, the first
        // and last by one byte each, and the neighbouring bytes must still be counted.
        for (const uint32_t field : {0x80u, 0x81u, 0x82u, 0x83u})
            EXPECT_EQ(pe_checksum(b, field), reference_checksum(b, field)) << size << " " << field;
    }
}

// A DLL whose header starts at an odd offset still loads; its checksum is
// the format's, not a sum that skips the wrong words.
TEST_F(StampTest, AStampKeepsTheChecksumOfADllWithAnOddHeaderOffset) {
    std::vector<uint8_t> b = bytes_of(module);
    if (b[0] != 'M') GTEST_SKIP() << "a PE matter";
    // A PE file keeps the offset of its header in the word at 0x3c.
    const uint32_t pe = word_at(b, 0x3c);
    // The end of the section table: 24 bytes of signature and file header, the optional header,
    // whose size is at 20, and 40 bytes for each section counted at 6. A header at 128 with 224
    // optional bytes and 5 sections ends at 128 + 24 + 224 + 200 = 576.
    const size_t end =
        pe + 24 + (b[pe + 20] | b[pe + 21] << 8) + 40 * size_t(b[pe + 6] | b[pe + 7] << 8);
    // The move by one byte overwrites this one, so it has to be unused.
    ASSERT_EQ(b[end], 0) << "no room to move the headers";
    // Copied from the back because source and target overlap with the target higher; from the
    // front, the first byte would be spread over all the rest.
    std::copy_backward(b.begin() + pe, b.begin() + static_cast<ptrdiff_t>(end),
                       b.begin() + static_cast<ptrdiff_t>(end) + 1);
    b[pe] = 0;
    set_word(b, 0x3c, pe + 1);
    // The checksum lies 64 bytes into the optional header, which starts 24 past the moved header.
    const size_t field = pe + 1 + 24 + 64;
    // Set to a nonzero value.
    set_word(b, field, 1);  // a checksum the tool must keep true
    write(b);
    ASSERT_EQ(stamp({"--hotfix", "9"}), 0);
    const std::vector<uint8_t> after = bytes_of(module);
    // The file is compared with a checksum worked out separately by reference_checksum, not with
    // the tool's own pe_checksum.
    EXPECT_EQ(word_at(after, field), reference_checksum(after, field));
}

TEST_F(StampTest, RejectsABadCommandLine) {
    std::string out;
    std::string err;
    EXPECT_EQ(run({}, out, err), exit_usage);
    // Showing and stamping exclude each other, and below, --json is refused without --show.
    EXPECT_EQ(run({module, "--show", "--hotfix", "1"}, out, err), exit_usage);
    EXPECT_EQ(run({module, "--json"}, out, err), exit_usage);
    EXPECT_EQ(run({module, "--bogus"}, out, err), exit_usage);
    // A value given twice is no choice of the tool's to make.
    for (const char *option : {"--hotfix", "--description"}) {
        EXPECT_EQ(run({module, option, "1", option, "2"}, out, err), exit_usage) << option;
        EXPECT_THAT(err, HasSubstr(std::string(option) + " given twice"));
    }
    // None of the command lines above may have written anything, including the two that gave a
    // valid hotfix value twice.
    EXPECT_EQ(parsed().hotfix.value(), "");
    EXPECT_EQ(run({"--help"}, out, err), exit_success);
    EXPECT_THAT(out, HasSubstr("3 a file that cannot be read"));
}

// A name as long as a folder takes still has room for the temporary, which
// then shortens its copy of the name.
TEST_F(StampTest, AFileWithTheLongestNameAFolderTakesIsStamped) {
#ifdef _WIN32
    const size_t longest = 200;  // the folder's path and this fit MAX_PATH
#else
    const size_t longest = 255;
#endif
    // A temporary adds 16 bytes to the name: a dot, .stamp- and eight digits. With a limit of 255,
    // a name of 241 bytes would already need 257, so both lengths call for the shortening, the
    // first barely and the second by the full 16.
    for (const size_t length : {longest - 14, longest}) {
        // The extension takes 3 of the bytes, so the whole name is exactly length bytes long.
        const std::string named = (fs::path(dir) / (std::string(length - 3, 'm') + ".so")).string();
        fs::copy_file(module, named);
        std::string out;
        std::string err;
        EXPECT_EQ(run({named, "--hotfix", "3"}, out, err), exit_success) << length << ": " << err;
        // Removed so that the count at the end finds the module alone.
        fs::remove(named);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
        << "a temporary was left";
}

#ifndef _WIN32
// On a read-only mount nothing replaces the file, --force or not, and the
// refusal says so rather than offering --force.
TEST_F(StampTest, AFileOnAReadOnlyMountIsRefusedForTheMount) {
    const std::string mount = (fs::path(dir) / "mount").string();
    fs::create_directory(mount);
    // Mounts a small file system in memory inside the scratch folder. Where that is not permitted
    // the test is skipped, not failed.
    if (std::system(("mount -t tmpfs -o size=64m tvx-stamp " + mount + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "mounting a file system needs root and a mount namespace that allows it";
    const std::string inside = mount + "/module.so";
    // The copy has to be made before the remount, after which nothing can be written there.
    fs::copy_file(module, inside);
    ASSERT_EQ(std::system(("mount -o remount,ro " + mount).c_str()), 0);
    for (const bool force : {false, true}) {
        std::vector<std::string> args = {"--hotfix", "1"};
        if (force) args.push_back("--force");
        expect_refused(args, "read-only file system", exit_file, inside);
        std::string out;
        std::string err;
        args.insert(args.begin(), inside);
        // Runs the same request again because expect_refused keeps the message to itself.
        run(args, out, err);
        EXPECT_THAT(err, ::testing::Not(HasSubstr("--force"))) << force;
    }
    // The mount has to go before TearDown, which could not delete files from a read-only file
    // system.
    std::system(("umount " + mount).c_str());
}
#endif

}  // namespace
}  // namespace tvx::stamp
