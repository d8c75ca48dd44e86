// The random-call fuzzer keeps its own lists of routines and words (see
// fuzz/call_shapes.h); every routine of the routine list and every keyword
// a routine recognises must still be in them, or the fuzzer never reaches
// what the missing one decides. The coverage-guided target starts from its
// dictionary and corpus, which must know every routine too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/listed_routines.h"
#include "fuzz/call_shapes.h"
#include "tavelnix/keywords.h"

namespace tvx::fuzz {
namespace {

using ::testing::IsEmpty;

TEST(FuzzLists, EveryListedRoutineIsCalled) {
    std::set<std::string> called(std::begin(fuzzed_routines), std::end(fuzzed_routines));
    called.insert(added_routines.begin(), added_routines.end());
    for (const std::string &name : added_routines) {
        std::ifstream trace(TVX_SOURCE_DIR "/tests/traces/fuzz-" + name + ".trace");
        EXPECT_TRUE(trace) << "no golden trace tests/traces/fuzz-" << name << ".trace";
    }
    EXPECT_THAT(tvx::test::routines_missing_from(called), IsEmpty())
        << "routines no list of fuzz/call_shapes.h calls";
    for (const Shape &s : shapes()) EXPECT_EQ(called.count(s.routine), 1u) << s.routine;
}

// Each list of tavelnix/keywords.h with the routine whose shape must hold its
// words; the words of every text count for every routine.
TEST(FuzzLists, EveryKeywordOfTheRoutinesIsInTheFuzzersLists) {
    struct List {
        const char *name;
        const char *routine;
        std::vector<std::string> words;
    };
#define TVX_WORD(text, code) text,
#define TVX_LIST(list, routine) {#list, #routine, {list(TVX_WORD)}},
    const List lists[] = {TVX_KEYWORD_LISTS(TVX_LIST)};
#undef TVX_LIST
#undef TVX_WORD
    const std::set<std::string> everywhere(std::begin(words), std::end(words));
    std::vector<std::string> missing;
    for (const List &l : lists) {
        const Shape *shape = shape_of(l.routine);
        std::set<std::string> held = everywhere;
        if (shape != nullptr) {
            held.insert(shape->words.begin(), shape->words.end());
            held.insert(shape->keywords.begin(), shape->keywords.end());
            held.insert(shape->values.begin(), shape->values.end());
        }
        for (const std::string &w : l.words)
            if (held.count(w) == 0)
                missing.push_back(std::string(l.name) + " " + w + " (" + l.routine + ")");
    }
    EXPECT_THAT(missing, IsEmpty()) << "keywords the fuzzer never writes";
}

// The module target's files hold small texts; a larger one is not theirs.
std::string read_limited(const std::string &path, std::streamsize limit) {
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<size_t>(limit), '\0');
    in.read(text.data(), limit);
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// fuzz/module.dict: every listed routine's name and every keyword of the
// routines, each an entry of its own, so the fuzzer can write them whole.
TEST(FuzzLists, TheDictionaryHoldsEveryRoutineAndKeyword) {
    const std::string dict = read_limited(TVX_SOURCE_DIR "/fuzz/module.dict", 1 << 20);
    ASSERT_FALSE(dict.empty()) << "cannot read fuzz/module.dict";
    std::set<std::string> entries;
    const std::regex entry(R"re(^"(.*)"$)re");
    std::istringstream lines(dict);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry)) entries.insert(m[1]);
    }
    std::vector<std::string> missing = tvx::test::routines_missing_from(entries);
#define TVX_WORD(text, code) words_of_lists.push_back(text);
#define TVX_LIST(list, routine) list(TVX_WORD)
    std::vector<std::string> words_of_lists;
    TVX_KEYWORD_LISTS(TVX_LIST)
#undef TVX_LIST
#undef TVX_WORD
    // A word may lead an entry: "FILENAME:" writes FILENAME whole.
    for (const std::string &w : words_of_lists) {
        const auto next = entries.lower_bound(w);
        if (next == entries.end() || !next->starts_with(w)) missing.push_back(w);
    }
    EXPECT_THAT(missing, IsEmpty()) << "names and keywords fuzz/module.dict lacks";
}

// The module target's seeds: fuzz/corpus/module and the example scripts
// (fuzz/CMakeLists.txt and fuzz/run-bounded add them), a script calling
// each listed routine.
TEST(FuzzLists, TheCorpusCallsEveryRoutine) {
    namespace fs = std::filesystem;
    std::set<std::string> called;
    const std::vector<std::string> routines = tvx::test::listed_routines();
    std::vector<fs::path> seeds;
    for (const fs::directory_entry &f : fs::directory_iterator(TVX_SOURCE_DIR "/fuzz/corpus/module"))
        if (f.is_regular_file()) seeds.push_back(f.path());
    ASSERT_NE(seeds.size(), 0u) << "no scripts in fuzz/corpus/module";
    for (const fs::directory_entry &f : fs::directory_iterator(TVX_SOURCE_DIR "/examples"))
        if (f.is_regular_file() && f.path().extension() == ".call") seeds.push_back(f.path());
    for (const fs::path &f : seeds) {
        const std::string text = read_limited(f.string(), 1 << 20);
        for (const std::string &r : routines)
            if (text.find("call " + r + "(") != std::string::npos) called.insert(r);
    }
    EXPECT_THAT(tvx::test::routines_missing_from(called), IsEmpty())
        << "routines no seed script (fuzz/corpus/module, examples/*.call) calls";
}

// TVX_KEYWORD_LISTS must name every list of the header, or the test above
// passes over the one it lacks.
TEST(FuzzLists, TheListOfListsNamesEveryListOfTheHeader) {
    std::ifstream in(TVX_SOURCE_DIR "/include/tavelnix/keywords.h");
    ASSERT_TRUE(in) << "cannot read include/tavelnix/keywords.h";
    std::set<std::string> named;
#define TVX_NAMED(list, routine) named.insert(#list);
    TVX_KEYWORD_LISTS(TVX_NAMED)
#undef TVX_NAMED
    const std::regex list_definition(R"(^#define (TVX_\w+)\(X\))");
    std::vector<std::string> unnamed;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, list_definition) && m[1] != "TVX_KEYWORD_LISTS" &&
            named.count(m[1]) == 0)
            unnamed.push_back(m[1]);
    }
    EXPECT_THAT(unnamed, IsEmpty()) << "lists of tavelnix/keywords.h missing from TVX_KEYWORD_LISTS";
}

}  // namespace
}  // namespace tvx::fuzz
