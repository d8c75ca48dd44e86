/*
 * Turns two texts into one list of line edits and prints that list as hunks. unified_diff splits
 * both texts with lines_of, sets aside their common start and end, lets middle_edits compare what
 * lies between, and then walks the complete list, kept lines included, to cut hunks with context.
 * An Edit holds line indexes and no text, so the two line vectors must stay unchanged until the
 * output is built.
 */
#include "tools/diff.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tvx::run {

namespace {

// A line keeps its newline, so "a\nb" gives "a\n" and "b", and a last line without a newline
// differs from the same line with one. An empty text gives no lines.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        const size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

struct Edit {
    char op;                            // ' ' kept, '-' only expected, '+' only actual
    size_t expected_line, actual_line;  // from 0: where the line is, or would be
};

// The edits between the two middles (after the common start and end): a
// longest common subsequence, or, for middles too large to compare line by
// line, one block replaced by the other.
void middle_edits(const std::vector<std::string> &a, const std::vector<std::string> &b, size_t from,
                  size_t a_end, size_t b_end, std::vector<Edit> *edits) {
    const size_t n = a_end - from, m = b_end - from;
    // 4096 by 4096 lines is exactly the limit and is still compared; beyond it the table would
    // take too much memory.
    if (n * m > 16u * 1024 * 1024) {
        for (size_t i = 0; i < n; ++i) edits->push_back({'-', from + i, from});
        for (size_t j = 0; j < m; ++j) edits->push_back({'+', from + n, from + j});
        return;
    }
    // lcs[i][j] is the longest match between the tails starting at i and j. The extra row and
    // column of zeros stand for empty tails.
    std::vector<std::vector<unsigned>> lcs(n + 1, std::vector<unsigned>(m + 1, 0));
    // Filling from the end lets the walk below go forwards and emit edits in order; on a tie it
    // removes before it adds.
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;)
            lcs[i][j] = a[from + i] == b[from + j] ? lcs[i + 1][j + 1] + 1
                                                   : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[from + i] == b[from + j]) {
            edits->push_back({' ', from + i++, from + j++});
        } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
            edits->push_back({'-', from + i++, from + j});
        } else {
            edits->push_back({'+', from + i, from + j++});
        }
    }
}

// With start 4, a count of 3 gives "5,3", a count of 1 gives "5" and a count of 0 gives "4,0".
std::string range(size_t start, size_t count) {
    // diff -u names an empty range by the line before it.
    const size_t first = count == 0 ? start : start + 1;
    return std::to_string(first) + (count == 1 ? "" : "," + std::to_string(count));
}

}  // namespace

std::string unified_diff(const std::string &expected_name, const std::string &expected,
                         const std::string &actual_name, const std::string &actual) {
    if (expected == actual) return {};
    const std::vector<std::string> a = lines_of(expected), b = lines_of(actual);
    size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
    size_t suffix = 0;
    // Taking off the prefix keeps a line from being matched twice: for "x\n" against "x\nx\n" the
    // prefix is 1, so the suffix must stay 0.
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
        ++suffix;
    std::vector<Edit> edits;
    for (size_t i = 0; i < prefix; ++i) edits.push_back({' ', i, i});
    middle_edits(a, b, prefix, a.size() - suffix, b.size() - suffix, &edits);
    for (size_t k = suffix; k-- > 0;) edits.push_back({' ', a.size() - 1 - k, b.size() - 1 - k});

    constexpr size_t context = 3;
    std::string out = "--- " + expected_name + "\n+++ " + actual_name + "\n";
    size_t k = 0;
    while (k < edits.size()) {
        while (k < edits.size() && edits[k].op == ' ') ++k;
        if (k == edits.size()) break;
        const size_t start = k >= context ? k - context : 0;
        // A hunk runs on while the changes are no further apart than twice the context.
        size_t last_change = k;
        // After a change at 10, one at 16 joins the hunk; one at 17 starts a new hunk at 14, just
        // where this one ends.
        for (size_t e = k; e < edits.size() && e - last_change <= 2 * context; ++e)
            if (edits[e].op != ' ') last_change = e;
        const size_t end = std::min(edits.size(), last_change + 1 + context);
        size_t a_count = 0, b_count = 0;
        for (size_t e = start; e < end; ++e) {
            if (edits[e].op != '+') ++a_count;
            if (edits[e].op != '-') ++b_count;
        }
        out += "@@ -" + range(edits[start].expected_line, a_count) + " +" +
               range(edits[start].actual_line, b_count) + " @@\n";
        for (size_t e = start; e < end; ++e) {
            const std::string &line =
                edits[e].op == '+' ? b[edits[e].actual_line] : a[edits[e].expected_line];
            out += edits[e].op + line;
            if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
        }
        k = end;
    }
    return out;
}

}  // namespace tvx::run
