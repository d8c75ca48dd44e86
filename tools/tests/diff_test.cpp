// The unified diff --expect-output prints: hunks with three lines of
// context, ranges as diff -u counts them.
#include <gtest/gtest.h>

#include <string>

#include "tools/diff.h"

namespace tvx::run {
namespace {

// Runs unified_diff over a table of text pairs and compares the whole output, headers included.
// Each row becomes its own test, named by its first field, so names must be unique and made of
// letters, digits and underscores.
struct DiffCase {
    const char *name;
    const char *expected;
    const char *actual;
    const char *diff;  // without the two header lines; empty: no difference
};

class UnifiedDiff : public ::testing::TestWithParam<DiffCase> {};

TEST_P(UnifiedDiff, ShowsEachChangeWithItsContext) {
    const DiffCase &c = GetParam();
    const std::string diff = unified_diff("want", c.expected, "got", c.actual);
    // Equal texts must give no output at all, so the headers are not expected either.
    if (*c.diff == '\0') {
        EXPECT_EQ(diff, "");
        return;
    }
    EXPECT_EQ(diff, std::string("--- want\n+++ got\n") + c.diff);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnifiedDiff,
    ::testing::Values(
        DiffCase{"equal", "a\nb\n", "a\nb\n", ""},
        DiffCase{"one_line_changed", "1\n2\n3\n4\n5\n6\n7\n8\n", "1\n2\n3\n4\nfive\n6\n7\n8\n",
                 "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
        DiffCase{"line_added_at_the_end", "a\nb\n", "a\nb\nc\n", "@@ -1,2 +1,3 @@\n a\n b\n+c\n"},
        DiffCase{"into_an_empty_file", "", "a\n", "@@ -0,0 +1 @@\n+a\n"},
        DiffCase{"two_hunks_far_apart", "x\n1\n2\n3\n4\n5\n6\n7\n8\ny\n",
                 "X\n1\n2\n3\n4\n5\n6\n7\n8\nY\n",
                 "@@ -1,4 +1,4 @@\n-x\n+X\n 1\n 2\n 3\n@@ -7,4 +7,4 @@\n 6\n 7\n 8\n-y\n+Y\n"},
        DiffCase{"close_changes_share_a_hunk", "a\nb\nc\nd\n", "A\nb\nc\nD\n",
                 "@@ -1,4 +1,4 @@\n-a\n+A\n b\n c\n-d\n+D\n"},
        DiffCase{"no_line_end_at_the_end", "a\n", "a",
                 "@@ -1 +1 @@\n-a\n+a\n\\ No newline at end of file\n"}),
    [](const ::testing::TestParamInfo<DiffCase> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tvx::run
