// tavelnix-stamp on a copy of the built module: what it finds in the file,
// what the loaded module then reports, and every refusal leaving the file
// byte-identical.
#include "tools/stamp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/host.h"

namespace tvx::stamp {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::vector<uint8_t> bytes_of(const std::string &path) {
    std::string error;
    auto bytes = read_file(path, &error);
    EXPECT_TRUE(bytes.has_value()) << error;
    return bytes.value_or(std::vector<uint8_t>{});
}

class StampTest : public ::testing::Test {
protected:
    std::string dir;
    std::string module;

    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = (fs::path(::testing::TempDir()) / (std::string("stamp-") + info->name())).string();
        fs::remove_all(dir);
        fs::create_directories(dir);
        module = (fs::path(dir) / fs::path(host::Module::default_path()).filename()).string();
        fs::copy_file(host::Module::default_path(), module);
    }
    void TearDown() override { fs::remove_all(dir); }

    int stamp(std::vector<std::string> args, std::string *err = nullptr) {
        std::string out;
        std::string error;
        args.insert(args.begin(), module);
        const int status = run(args, out, error);
        if (err) *err = error;
        return status;
    }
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
    EXPECT_EQ(m.hotfix.room(), 39u);
    EXPECT_EQ(m.description.room(), 40u);
    // The table the file holds is the one the loaded module hands the host.
    host::Host host;
    std::string error;
    auto loaded = host::Module::load(host, module, &error);
    ASSERT_NE(loaded, nullptr) << error;
    ASSERT_EQ(m.routines.size(), static_cast<size_t>(loaded->routine_count()));
    for (size_t i = 0; i < m.routines.size(); ++i) {
        const routine_descriptor &d = loaded->table()[i];
        SCOPED_TRACE(d.name);
        EXPECT_EQ(m.routines[i].name, d.name);
        EXPECT_EQ(m.routines[i].min_args, d.min_args);
        EXPECT_EQ(m.routines[i].max_args, d.max_args);
        EXPECT_EQ(m.routines[i].arg_kinds, d.arg_kinds);
    }
    EXPECT_EQ(m.vector[10].text, "::");
    EXPECT_FALSE(m.vector[3].text.has_value()) << "word 3 is the build time, a number";
}

// What the loaded module hands the host must be what the tool wrote.
TEST_F(StampTest, TheLoadedModuleReportsTheStampedTexts) {
    ASSERT_EQ(stamp({"--hotfix", "42", "--description", "Quarter close fixes"}), 0);
    host::Host host;
    std::string error;
    auto loaded = host::Module::load(host, module, &error);
    ASSERT_NE(loaded, nullptr) << error;
    uint32_t out[version_vector_words] = {};
    ASSERT_EQ(loaded->tkvercn1()(out), 0);
    const auto text = [&](int word) { return std::string(reinterpret_cast<const char *>(out[word])); };
    EXPECT_EQ(text(12), "ZYM_VERSION_HOTFIX_NUMBER=42" + std::string(37, ' '));
    EXPECT_EQ(text(14), "DOLMAK_IMAGE_DESCRIPTION=Quarter close fixes" + std::string(21, ' '));
    EXPECT_EQ(parsed().hotfix.value(), "42");
}

TEST_F(StampTest, ForceOverwritesAndClearsTheOldValue) {
    ASSERT_EQ(stamp({"--description", "a longer first description"}), 0);
    ASSERT_EQ(stamp({"--description", "short", "--force"}), 0);
    EXPECT_EQ(parsed().description.value(), "short");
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
    EXPECT_THAT(out, HasSubstr("INSERT_FILE  min 7  max 10  kinds 1,2,2,2,2,2,5,2,2,2"));
}

struct Refusal {
    const char *label;
    std::vector<std::string> args;
    const char *message;
};

TEST_F(StampTest, EveryRefusalLeavesTheFileByteIdentical) {
    const Refusal refusals[] = {
        {"hotfix too long", {"--hotfix", std::string(40, '9')}, "do not fit"},
        {"description too long", {"--description", std::string(41, 'x')}, "do not fit"},
        {"hotfix not a number", {"--hotfix", "12a"}, "digits only"},
        {"tab in description", {"--description", "a\tb"}, "cannot show the character 9"},
        {"byte past ASCII", {"--description", "caf\xc3\xa9"}, "cannot show"},
        {"empty value", {"--description", ""}, "empty"},
        {"nothing asked", {}, "nothing to stamp"},
    };
    const std::vector<uint8_t> before = bytes_of(module);
    for (const Refusal &r : refusals) {
        std::string err;
        EXPECT_EQ(stamp(r.args, &err), 1) << r.label;
        EXPECT_THAT(err, HasSubstr(r.message)) << r.label;
        EXPECT_EQ(bytes_of(module), before) << r.label;
    }
    EXPECT_FALSE(fs::exists(module + ".stamp-tmp"));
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
        std::ofstream out(text, std::ios::binary);
        out << "\x7f"
               "ELF junk "
            << TVX_IMAGE_MARKER << std::string(300, ' ');
    }
    const std::string tool = (fs::path(dir) / fs::path(TVX_STAMP_TOOL).filename()).string();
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

TEST_F(StampTest, AFailedWriteLeavesTheOriginal) {
    fs::create_directory(module + ".stamp-tmp");  // the temporary cannot be written
    const std::vector<uint8_t> before = bytes_of(module);
    std::string err;
    EXPECT_EQ(stamp({"--hotfix", "5"}, &err), 1);
    EXPECT_THAT(err, HasSubstr("the file is unchanged"));
    EXPECT_EQ(bytes_of(module), before);
}

TEST_F(StampTest, RejectsABadCommandLine) {
    std::string out;
    std::string err;
    EXPECT_EQ(run({}, out, err), 2);
    EXPECT_EQ(run({module, "--show", "--hotfix", "1"}, out, err), 2);
    EXPECT_EQ(run({module, "--json"}, out, err), 2);
    EXPECT_EQ(run({module, "--bogus"}, out, err), 2);
}

}  // namespace
}  // namespace tvx::stamp
