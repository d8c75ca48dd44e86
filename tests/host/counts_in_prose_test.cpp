// The pages, the tour and the reference say in words how many routines the
// module has, and the README and the changelog name each one. A routine
// added to TVX_ROUTINES without the words following fails here, naming the
// file and the phrase or the routine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/listed_routines.h"
#include "tavelnix/module_records.h"

namespace {

using ::testing::IsEmpty;

// Whatever says how many routines or routine descriptors there are.
const char *const files[] = {
    "README.md",           "tour",           "docs/call-scripts.md", "docs/interface.md",
    "docs/routines.md",    "docs/design.md", "examples/tour.call",   "tools/interface.md.in",
    "tools/reference.cpp",
};

std::string read_source(const std::string &file) {
    std::ifstream in(std::string(TVX_SOURCE_DIR) + "/" + file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int number_of(const std::string &word) {
    static const char *const words[] = {
        "zero",     "one",     "two",     "three",     "four",     "five",     "six",
        "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",   "thirteen",
        "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
    std::string lower;
    for (char c : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int n = 0; n <= 20; ++n)
        if (lower == words[n]) return n;
    return std::isdigit(static_cast<unsigned char>(word[0])) ? std::stoi(word) : -1;
}

TEST(CountsInProse, EveryCountOfRoutinesIsTheRoutineCount) {
    const std::regex phrase(R"(\b(\d+|[A-Za-z]+)\s+(routines|descriptors)\b)", std::regex::ECMAScript);
    std::vector<std::string> wrong;
    int seen = 0;
    for (const char *file : files) {
        const std::string all = read_source(file);
        ASSERT_FALSE(all.empty()) << "cannot read " << file;
        for (std::sregex_iterator it(all.begin(), all.end(), phrase), end; it != end; ++it) {
            const int n = number_of((*it)[1]);
            if (n < 0) continue;  // "the routines", "all routines": no count
            ++seen;
            if (n != routine_count) wrong.push_back(std::string(file) + ": " + (*it)[0].str());
        }
    }
    EXPECT_THAT(wrong, IsEmpty()) << "counts that are not routine_count (" << routine_count << ")";
    EXPECT_GT(seen, 0) << "no count found: the files moved?";
}

// The README lists the routines the module adds, and a routine that
// arrives without its line in the changelog was never announced.
TEST(NamesInProse, TheReadmeAndTheChangelogNameEveryRoutine) {
    for (const char *file : {"README.md", "CHANGELOG.md"}) {
        const std::string all = read_source(file);
        ASSERT_FALSE(all.empty()) << "cannot read " << file;
        std::vector<std::string> missing;
        for (const std::string &name : tvx::test::listed_routines())
            if (!std::regex_search(all, std::regex("\\b" + name + "\\b"))) missing.push_back(name);
        EXPECT_THAT(missing, IsEmpty()) << "routines " << file << " does not name";
    }
}

}  // namespace
