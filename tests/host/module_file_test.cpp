// The host's check of a module file before the loader sees it, and the
// loading of a file named without a folder: what the loader would fault on
// or look up elsewhere is refused or found by path.
#include "host/module_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/scratch_folder.h"
#include "host/host.h"

namespace tvx::host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::vector<uint8_t> module_bytes() {
    std::string why;
    auto bytes = read_module_file(Module::default_path(), &why);
    EXPECT_TRUE(bytes.has_value()) << why;
    return bytes.value_or(std::vector<uint8_t>{});
}

uint32_t word_at(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                 static_cast<uint32_t>(b[at + 3]) << 24);
}
void set_word(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

class ModuleFileTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = own_scratch_folder(std::string("module-file-") + info->name());
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::vector<uint8_t> &bytes) {
        const std::string path = (fs::path(dir) / fs::path(Module::default_path()).filename()).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Loads `bytes` as the module file; the host's refusal, empty when it loads.
    std::string load_refusal(const std::vector<uint8_t> &bytes) {
        Host host;
        std::string error;
        auto module = Module::load(host, write(bytes), &error);
        return module ? std::string() : error;
    }
};

TEST_F(ModuleFileTest, TheBuiltModuleIsSound) {
    std::string why;
    const auto image = read_image(module_bytes(), &why);
    ASSERT_TRUE(image.has_value()) << why;
    EXPECT_THAT(image->exports, ::testing::UnorderedElementsAre("mcn_main", "tkvercn1"));
    EXPECT_FALSE(image->relocated.empty());
    EXPECT_EQ(load_refusal(module_bytes()), "");
}

// Cut anywhere, the file is refused with the fault named, never handed to
// the loader (which faulted on a segment past the file's end).
TEST_F(ModuleFileTest, ATruncatedModuleIsRefusedBeforeLoading) {
    const std::vector<uint8_t> whole = module_bytes();
    std::string why;
    const auto image = read_image(whole, &why);
    ASSERT_TRUE(image.has_value()) << why;
    size_t end = 0;
    for (const ImageRange &r : image->ranges) end = std::max<size_t>(end, size_t{r.offset} + r.size);
    for (const size_t keep :
         {size_t{0}, size_t{3}, size_t{60}, size_t{600}, end / 4, end / 2, end - 1}) {
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(keep));
        why = load_refusal(cut);
        EXPECT_THAT(why, HasSubstr(fs::path(Module::default_path()).filename().string() + ": ")) << keep;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    }
    const std::vector<uint8_t> half(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(end / 2));
    EXPECT_THAT(load_refusal(half), HasSubstr("past the file's end"));
}

// A section claiming more file bytes than there are, though its image size
// fits: the loader would map bytes the file does not hold.
TEST_F(ModuleFileTest, ASegmentOrSectionLargerThanTheFileIsRefused) {
    std::vector<uint8_t> b = module_bytes();
    if (b[0] == 'M') {
        const size_t pe = word_at(b, 0x3c);
        const size_t table = pe + 24 + (b[pe + 20] | b[pe + 21] << 8);
        const size_t sections = b[pe + 6] | b[pe + 7] << 8;
        const size_t last = table + 40 * (sections - 1);
        set_word(b, last + 16, static_cast<uint32_t>(b.size()));  // SizeOfRawData
    } else {
        const size_t phoff = word_at(b, 28);
        set_word(b, phoff + 16, static_cast<uint32_t>(b.size() + 1));  // the first header's p_filesz
        set_word(b, phoff + 20, static_cast<uint32_t>(b.size() + 1));
    }
    EXPECT_THAT(load_refusal(b), HasSubstr("past the file's end"));
}

TEST_F(ModuleFileTest, WhatIsNotAFileIsRefusedWithoutWaiting) {
    std::string why;
    EXPECT_FALSE(read_module_file(dir, &why).has_value());
    EXPECT_THAT(why, HasSubstr("folder"));
#ifndef _WIN32
    EXPECT_FALSE(read_module_file("/dev/zero", &why).has_value());
    EXPECT_THAT(why, HasSubstr("not a regular file"));
#endif
    const std::string large = (fs::path(dir) / "large.so").string();
    std::ofstream(large, std::ios::binary).close();
    fs::resize_file(large, module_file_limit + 1);  // sparse: nothing is written
    EXPECT_FALSE(read_module_file(large, &why).has_value());
    EXPECT_THAT(why, HasSubstr("MiB"));
}

// A bare file name is the file in the current folder, as for any path; the
// loader's own search would look elsewhere.
TEST_F(ModuleFileTest, ABareNameIsAPathInTheCurrentFolder) {
    write(module_bytes());
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    Host host;
    std::string error;
    auto module = Module::load(host, fs::path(Module::default_path()).filename().string(), &error);
    fs::current_path(before);
    EXPECT_NE(module, nullptr) << error;
}

}  // namespace
}  // namespace tvx::host
