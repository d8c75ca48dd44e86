// Each listed routine has a test file of its own in tests/module/, built
// into module_tests (every *_test.cpp there is): a file whose first line names the routine (or the
// routines it tests) before "through the loaded". A routine added without
// one fails here by name; so does one without its benchmark pair.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "common/listed_routines.h"

namespace {

using ::testing::IsEmpty;

std::string first_line(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line.substr(0, 1000);
}

TEST(RoutineTestFiles, EveryListedRoutineHasItsOwnFileInTheModuleTests) {
    namespace fs = std::filesystem;
    static const std::regex head(R"(^// (.+?) through the loaded\b)");
    static const std::regex name(R"(INSERT_[A-Z0-9_]+)");
    std::set<std::string> tested;
    for (const fs::directory_entry &f : fs::directory_iterator(TVX_SOURCE_DIR "/tests/module")) {
        const std::string file = f.path().filename().string();
        if (!file.ends_with("_test.cpp")) continue;  // each one is built (tests/CMakeLists.txt)
        const std::string line = first_line(f.path().string());
        std::smatch m;
        if (!std::regex_search(line, m, head)) continue;
        const std::string names = m[1];
        for (auto it = std::sregex_iterator(names.begin(), names.end(), name);
             it != std::sregex_iterator(); ++it)
            tested.insert(it->str());
    }
    EXPECT_THAT(tvx::test::routines_missing_from(tested), IsEmpty())
        << "routines without a tests/module/*_test.cpp whose first line is "
           "\"// NAME through the loaded\"";
}

// bench/insert_bench.cpp's pairs(): a row {"NAME", plain arguments,
// properties} for each listed routine, which makes its pair (the module's
// call against its baseline) and, with properties, its /props pair. A
// routine without one would never be measured.
TEST(BenchmarkPairs, EveryListedRoutineHasAPair) {
    std::ifstream in(TVX_SOURCE_DIR "/bench/insert_bench.cpp");
    ASSERT_TRUE(in) << "cannot read bench/insert_bench.cpp";
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t start = text.find("std::vector<Pair> pairs()");
    ASSERT_NE(start, std::string::npos) << "bench/insert_bench.cpp has no pairs()";
    const std::string body = text.substr(start, text.find("\n}\n", start) - start);
    static const std::regex row(R"re(\{"(INSERT_[A-Z0-9_]+)",)re");
    std::set<std::string> paired;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), row); it != std::sregex_iterator();
         ++it)
        paired.insert((*it)[1].str());
    EXPECT_THAT(tvx::test::routines_missing_from(paired), IsEmpty())
        << "routines without a row in bench/insert_bench.cpp's pairs()";
}

}  // namespace
