// No page, script or source of prose types how many routines the module
// has: the pages that say it (docs/interface.md, docs/routines.md) have
// the word written by their generators from routine_count, and everything
// else says "every routine". A typed count, however phrased, would stay
// behind when a routine is added, so the word or the digits of
// routine_count before what they count fail here by file and line. The tour
// calls every listed routine, so "every routine" stays true; the README
// and the changelog name each one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/listed_routines.h"
#include "tavelnix/module_records.h"
#include "tools/number_words.h"

namespace {

using ::testing::IsEmpty;

// Hand-written prose, the generators' templates and the scripts: the
// generated pages are checked against their generators instead
// (generated_files_current), and the changelog records what was true then.
const char *const files[] = {
    "README.md",
    "INSTALL.md",
    "tour",
    "docs/call-scripts.md",
    "docs/design.md",
    "docs/adding-a-routine.md",
    "docs/performance.md",
    "docs/quality.md",
    "examples/tour.call",
    "examples/failures.call",
    "tools/interface.md.in",
    "tools/reference.cpp",
};

std::string read_source(const std::string &file) {
    std::ifstream in(std::string(TVX_SOURCE_DIR) + "/" + file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each match of `pattern` in `all`, as "file:line: match".
void find_all(const std::string &file, const std::string &all, const std::regex &pattern,
              std::vector<std::string> &found) {
    for (std::sregex_iterator it(all.begin(), all.end(), pattern), end; it != end; ++it) {
        const auto at = static_cast<size_t>(it->position());
        const auto line =
            1 + std::count(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(at), '\n');
        found.push_back(file + ":" + std::to_string(line) + ": " + (*it)[0].str());
    }
}

TEST(CountsInProse, NoFileTypesTheRoutineCount) {
    const std::string word = tvx::tools::number_word(routine_count);
    const std::string digits = std::to_string(routine_count);
    // The word or the digits before up to three words and what they count,
    // or after a `count`: "eleven routines", "all eleven\nroutines", "the
    // eleven entry points", "11 descriptors", "`count` 11". Not "twelve
    // values": a number of something else is no count of routines.
    const std::string count = "(" + word + "|" + digits + ")";
    const std::regex typed_count(
        "\\b" + count +
            "(\\s+[\\w`-]+){0,3}?\\s+(routines?|descriptors?|entry\\s+points?|slots)\\b|"
            "\\bcount\\W{1,3}" +
            count + "\\b",
        std::regex::ECMAScript | std::regex::icase);
    std::vector<std::string> typed;
    for (const char *file : files) {
        const std::string all = read_source(file);
        ASSERT_FALSE(all.empty()) << "cannot read " << file;
        find_all(file, all, typed_count, typed);
    }
    EXPECT_THAT(typed, IsEmpty()) << "counts of routines typed by hand (routine_count is "
                                  << routine_count
                                  << "): say \"every routine\", or let a generator write the word";
}

// What the generated pages say is made from routine_count.
TEST(CountsInProse, TheGeneratedPagesSayTheCount) {
    const std::string word = tvx::tools::number_word(routine_count);
    EXPECT_NE(read_source("docs/routines.md").find("offers " + word + " routines"), std::string::npos);
    EXPECT_NE(read_source("docs/interface.md").find("holds " + word + " descriptors"),
              std::string::npos);
}

// "The tour of every routine" holds: examples/tour.call calls each listed
// routine. A routine added to the list is added to the tour too, and the
// tour's expected outputs are regenerated (tavelnix-regenerate) with the
// new module, the one that has it.
TEST(TourCallsEveryRoutine, EachListedRoutineHasACallInTheTour) {
    const std::string tour = read_source("examples/tour.call");
    ASSERT_FALSE(tour.empty());
    std::vector<std::string> missing;
    for (const std::string &name : tvx::test::listed_routines())
        if (!std::regex_search(tour, std::regex("(^|\\n)[^#\\n]*\\b" + name + "\\s*\\(")))
            missing.push_back(name);
    EXPECT_THAT(missing, IsEmpty()) << "routines examples/tour.call does not call";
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
