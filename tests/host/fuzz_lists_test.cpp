// The random-call fuzzer keeps its own lists of routines and words (see
// fuzz/call_shapes.h); every routine of the routine list and every keyword
// a routine recognises must still be in them, or the fuzzer never reaches
// what the missing one decides.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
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
