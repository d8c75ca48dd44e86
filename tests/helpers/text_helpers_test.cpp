#include "helper_fixture.h"

#include "bridge/memory.h"
#include "support/call.h"
#include "support/text.h"

namespace tvx::test {
namespace {

using ::testing::IsEmpty;

TEST(Wzstrip, DropsTrailingBlanksOnly) {
    struct Case {
        std::string s;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"       ", 0},
        {"a ", 1},
        {"a        ", 1},  // 9 bytes, the last 8 blank
        {"abcd", 4},
        {"abcd    ", 4},
        {"ab\t   ", 3},                // a tab is not a blank
        {std::string("a\0  ", 4), 2},  // nor is a NUL
        {"  lead", 6},
        {"x   y    ", 5},
        {"abc", 3},
        {"ab c", 4},
        {"abcde", 5},
        {" ", 0},
        {"      z", 7},
        // NULs before the blanks are text: an 8-byte step that takes NULs
        // and blanks together (or anything whose bits cover a blank's) for
        // blanks would drop them.
        {std::string("x\0\0\0\0            ", 17), 5},
        {std::string("\0\0\0\0\0\0\0\0        ", 16), 8},
        {std::string("z\0\0    \0\0        ", 17), 9},
        {std::string("x!!!!            ", 17), 5},
        {std::string("ab\0        ", 11), 3},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(wzstrip(c.s.data(), static_cast<uint32_t>(c.s.size())), c.expected)
            << '"' << c.s << '"';
    }
    EXPECT_EQ(wzstrip(nullptr, 5), 0u);
}

TEST(FindByte, FirstOccurrenceOrMinusOne) {
    EXPECT_EQ(find_byte(",a,b", 4, ','), 0);
    EXPECT_EQ(find_byte("a,b", 3, ','), 1);
    EXPECT_EQ(find_byte("abc", 3, ','), -1);
    EXPECT_EQ(find_byte("abc,", 3, ','), -1);  // only within the length
    EXPECT_EQ(find_byte(",", 0, ','), -1);
    EXPECT_EQ(find_byte(",", -1, ','), -1);
    EXPECT_EQ(find_byte(nullptr, 4, ','), -1);
}

TEST(JustifyText, ReportsAndMovesTheTextInItsField) {
    struct Case {
        std::string field;
        char mode;
        std::string after;
        int32_t length, start;
    };
    const std::vector<Case> cases = {
        {"  AB      ", 'n', "  AB      ", 2, 2},
        {"          ", 'n', "          ", 0, 0},
        {"          ", 'C', "          ", 0, 0},
        {"ABC       ", 'C', "   ABC    ", 3, 3},
        {"ABC       ", 'c', "   ABC    ", 3, 3},
        {"  A B     ", 'L', "A B       ", 3, 0},
        {"  A B     ", 'l', "A B       ", 3, 0},
        {"  AB      ", 'R', "        AB", 2, 8},
        {"  AB      ", 'r', "        AB", 2, 8},
        {"AB", 'C', "AB", 2, 0},
        {"   X", 'x', "   X", 1, 3},
        // The text at either end of the field, moved to the other: every
        // byte it leaves is blanked, the field's first and last included.
        {"  AB", 'L', "AB  ", 2, 0},
        {" ABC", 'l', "ABC ", 3, 0},
        {"   A", 'C', " A  ", 1, 1},
        {"AB  ", 'R', "  AB", 2, 2},
        {"ABC ", 'r', " ABC", 3, 1},
        {"A   ", 'c', " A  ", 1, 1},
    };
    for (const auto &c : cases) {
        std::string f = c.field;
        int32_t length = -1, start = -1;
        justify_text(f.data(), static_cast<int32_t>(f.size()), c.mode, &length, &start);
        EXPECT_EQ(f, c.after) << c.field << " " << c.mode;
        EXPECT_EQ(length, c.length) << c.field << " " << c.mode;
        EXPECT_EQ(start, c.start) << c.field << " " << c.mode;
    }
    std::string f = "  AB";
    justify_text(f.data(), 4, 'n', nullptr, nullptr);  // both outputs optional
    std::string blank = "    ";
    justify_text(blank.data(), 4, 'C', nullptr, nullptr);  // also for a text that is all blanks
    EXPECT_EQ(blank, "    ");
    int32_t length = 7, start = 7;
    justify_text(f.data(), 0, 'n', &length, &start);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(start, 0);
}

TEST(MinInt, TheSmallerOrTheSecondWhenEqual) {
    EXPECT_EQ(min_int(3, 8), 3);
    EXPECT_EQ(min_int(8, 3), 3);
    EXPECT_EQ(min_int(-1, 0), -1);
    EXPECT_EQ(min_int(INT32_MIN, INT32_MAX), INT32_MIN);
}

class NamesEqualTest : public HelperTest {};

TEST_F(NamesEqualTest, ComparesThroughTheCaseFoldingTable) {
    EXPECT_EQ(names_equal("html", 4, "HTML", 4), 1);
    EXPECT_EQ(names_equal("Text", 4, "tEXT", 4), 1);
    EXPECT_EQ(names_equal("HTM", 3, "HTML", 4), 0);  // a prefix is not equal
    EXPECT_EQ(names_equal("HTML", 4, "HTMX", 4), 0);
    EXPECT_EQ(names_equal("", 0, "", 0), 1);
    EXPECT_EQ(host.count_calls("host_names_equal"), 0u);
}

TEST_F(NamesEqualTest, LongerNamesDifferOrFoldAlikeInAnyPlace) {
    // Equal stretches are passed over four bytes at a time: a difference or
    // a case change before, inside and after them still counts.
    struct Case {
        const char *a, *b;
        int32_t equal;
    };
    const Case cases[] = {
        {"VIEWER_TYPE", "VIEWER_TYPE", 1}, {"VIEWER_TYPE", "viewer_type", 1},
        {"VIEWER_TYPE", "VIEWER_type", 1}, {"VIEWER_TYPE", "VIEWER_TYPX", 0},
        {"VIEWER_TYPE", "XIEWER_TYPE", 0}, {"VIEWER_TYPE", "VIEWXR_TYPE", 0},
        {"ENCODING", "ENCODINH", 0},       {"ENCODING", "encodinG", 1},
        {"ENCODE", "ENCODF", 0},           {"ENCODE", "ENCODe", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const auto n = static_cast<int32_t>(std::string(c.a).size());
        EXPECT_EQ(names_equal(c.a, n, c.b, n), c.equal);
    }
}

// Names are passed four bytes at a time where they agree: a byte that folds
// differently must still be found in any position, whole words and the rest.
TEST_F(NamesEqualTest, ADifferenceAnywhereInANameIsFound) {
    const std::string upper = "VIEWER_TYPE_X";
    for (size_t length = 1; length <= upper.size(); ++length) {
        const std::string name = upper.substr(0, length);
        std::string mixed = name;
        for (size_t k = 0; k < length; k += 2) {
            if (mixed[k] >= 'A' && mixed[k] <= 'Z') mixed[k] = static_cast<char>(mixed[k] + ('a' - 'A'));
        }
        const auto n = static_cast<int32_t>(length);
        EXPECT_EQ(names_equal(mixed.data(), n, name.data(), n), 1) << mixed;
        for (size_t at = 0; at < length; ++at) {
            std::string other = mixed;
            other[at] = other[at] == 'Q' || other[at] == 'q' ? 'Z' : 'q';
            EXPECT_EQ(names_equal(other.data(), n, name.data(), n), 0) << other;
        }
    }
    EXPECT_EQ(host.count_calls("host_names_equal"), 0u);
}

TEST_F(NamesEqualTest, WithoutAnActiveCollationTheCaseFoldingTableDecides) {
    struct Case {
        const char *what;
        bool holder_absent, flags_clear;
    };
    const std::vector<Case> cases = {
        {"no collation holder", true, false},
        {"a collation object with its flag byte clear", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host.settings().collation_active = true;
        host.settings().collation_holder_absent = c.holder_absent;
        host.settings().collation_flags_clear = c.flags_clear;
        host.sync_settings();
        EXPECT_EQ(names_equal("html", 4, "HTML", 4), 1);
        EXPECT_EQ(names_equal("HTML", 4, "HTMX", 4), 0);
        EXPECT_EQ(host.count_calls("host_names_equal"), 0u);
    }
}

TEST_F(NamesEqualTest, AnActiveCollationAsksTheHost) {
    host.settings().collation_active = true;
    host.sync_settings();
    EXPECT_EQ(names_equal("html", 4, "HTML", 4), 1);
    EXPECT_EQ(host.count_calls("host_names_equal"), 1u);
    EXPECT_EQ(names_equal("HTM", 3, "HTML", 4), 0);  // lengths first, no call
    EXPECT_EQ(host.count_calls("host_names_equal"), 1u);
}

class NormalizeTextTest : public HelperTest {
protected:
    std::string normalize(const std::string &s, char *line_break) {
        char *out = reinterpret_cast<char *>(0x1);
        int32_t len = -1;
        status_t st = normalize_text(s.data(), static_cast<int32_t>(s.size()), &out, &len, line_break,
                                     gcb()->allocator);
        EXPECT_EQ(st, 0u);
        std::string result = host::text_of(out, len);
        if (len == 0) {
            EXPECT_EQ(out, nullptr);
        } else {
            EXPECT_EQ(cb_alloc().size_of(out), static_cast<uint32_t>(len));
            release_block(gcb()->allocator, out, static_cast<uint32_t>(len));
        }
        return result;
    }
};

// The rule written out a piece at a time, as plainly as it reads: every
// text of up to seven bytes from the bytes that matter (a letter, a blank, CR,
// the line break), and longer ones around word boundaries, come out the same
// from the module's one-pass loop.
std::string folded_plainly(const std::string &in, char lb) {
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        const size_t j = in.find(lb, i);
        if (j == std::string::npos) {
            out += in.substr(i);
            break;
        }
        size_t end = j;
        if (j > i && in[j - 1] == '\r') end = j - 1;
        out += in.substr(i, end - i);
        if (j != in.size() - 1 && !out.empty() && out.back() != ' ' && in[j + 1] != ' ') out += ' ';
        i = j + 1;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

TEST_F(NormalizeTextTest, OnePassGivesWhatTheRuleGivesForEveryShortText) {
    const std::string alphabet = "a \r\n";
    std::vector<std::string> texts = {""};
    for (size_t n = 1; n <= 7; ++n) {
        std::vector<std::string> longer;
        for (const std::string &t : texts)
            if (t.size() == n - 1)
                for (char c : alphabet) longer.push_back(t + c);
        texts.insert(texts.end(), longer.begin(), longer.end());
    }
    for (size_t n : {8u, 9u, 12u, 15u, 16u, 17u, 20u, 31u, 32u, 33u, 47u, 64u})
        for (size_t at = 0; at < n; ++at) {
            std::string t(n, 'b');
            t[at] = '\n';
            texts.push_back(t);
            if (at > 0) t[at - 1] = '\r';
            texts.push_back(t + "  ");
        }
    // Two breaks: the copy after the first goes on from inside a sixteen-byte
    // piece, or inside the source's last sixteen.
    for (size_t n : {17u, 20u, 31u, 33u, 40u})
        for (size_t a = 0; a < n; ++a)
            for (size_t b = a + 1; b < n; ++b) {
                std::string t(n, 'c');
                t[a] = '\n';
                t[b] = '\n';
                texts.push_back(t);
            }
    // A byte that goes (a CR, or a break that becomes nothing) moves the
    // rest of the text down: pieces longer and shorter than 128 bytes behind
    // it, and breaks on either side of every sixteen-byte boundary.
    for (size_t n : {140u, 300u})
        for (const char *cut : {"\r\n", " \n", "\n\n"})
            for (size_t at : {0u, 5u, 15u, 16u, 31u, 100u}) {
                std::string t(n, 'd');
                for (size_t k = 7; k < n; k += 16) t[k] = ' ';
                t.replace(at, 2, cut);
                texts.push_back(t);
                t.replace(n - 40, 2, cut);
                texts.push_back(t);
            }
    for (const std::string &t : texts) {
        char lb = '\n';
        ASSERT_EQ(normalize(t, &lb), folded_plainly(t, '\n')) << "text of " << t.size() << " bytes";
    }
    EXPECT_THAT(host.check(), IsEmpty());
}

TEST_F(NormalizeTextTest, LineBreaksBecomeSingleBlanks) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"first\nsecond", "first second"},
        {"first\r\nsecond", "first second"},
        {"first\n\nsecond", "first second"},
        {"first\n second", "first second"},
        {"first \nsecond", "first second"},
        {"first\n", "first"},
        {"first\r\n", "first"},
        {"\nfirst", "first"},
        {"  two leading", "  two leading"},
        {"a\rb\nc", "a\rb c"},  // a carriage return elsewhere stays
        {"a\r\r\nb", "a\r b"},
        {"a  b\nc", "a  b c"},
        {"trailing   ", "trailing"},
        {"x", "x"},
        {"\n \n  \n", ""},
        {"   ", ""},
        {"\r\n", ""},
    };
    for (const auto &c : cases) {
        char lb = '\n';
        EXPECT_EQ(normalize(c.in, &lb), c.out) << c.in;
    }
}

TEST_F(NormalizeTextTest, AnUnsetLineBreakBecomesLineFeedForGood) {
    char lb = 0;
    EXPECT_EQ(normalize("a\nb", &lb), "a b");
    EXPECT_EQ(lb, '\n');
    lb = ';';
    EXPECT_EQ(normalize("a;b\nc", &lb), "a b\nc");
    EXPECT_EQ(lb, ';');
}

TEST_F(NormalizeTextTest, FailuresHandOutNothingAndKeepNoBlock) {
    char lb = '\n';
    size_t live = cb_alloc().live_count();
    for (int k : {1, 2}) {
        // 1: the copy itself; 2: shrinking it to the trimmed length.
        char *out = reinterpret_cast<char *>(0x1);
        int32_t len = 77;
        host.fault_plan().fail_nth(k);
        status_t st = normalize_text("abc  \n", 6, &out, &len, &lb, gcb()->allocator);
        host.fault_plan().clear();
        const status_t expected = k == 1 ? status_text_no_memory : status_t{host::host_status_no_memory};
        EXPECT_EQ(st, expected);
        EXPECT_EQ(out, reinterpret_cast<char *>(0x1));
        EXPECT_EQ(len, 77);
        EXPECT_EQ(cb_alloc().live_count(), live);
    }
    // A host that answers the shrink with success but no block.
    host.settings().realloc_gives_no_block = true;
    char *out = nullptr;
    int32_t len = 77;
    EXPECT_EQ(normalize_text("abc  \n", 6, &out, &len, &lb, gcb()->allocator), status_text_no_memory);
    host.settings().realloc_gives_no_block = false;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 77);
    EXPECT_EQ(cb_alloc().live_count(), live);
    EXPECT_THAT(host.check(), IsEmpty());
}

class TranscodeArgTest : public HelperTest {};

TEST_F(TranscodeArgTest, GrowsTheScratchBufferToExactlyTheNeedAndReportsTheRewrite) {
    host.control_block().transcoder.mode = host::TranscodeMode::upper_case;
    int32_t len = 5, changed = -1;
    ASSERT_EQ(transcode_arg(gcb(), "hello", &len, &changed), 0u);
    EXPECT_NE(changed, 0);
    EXPECT_EQ(gcb()->scratch_size, 6);
    EXPECT_EQ(std::string(gcb()->scratch, len), "HELLO");
    char *buffer = gcb()->scratch;

    // A shorter value reuses the buffer and overwrites the first.
    len = 2;
    ASSERT_EQ(transcode_arg(gcb(), "ab", &len, &changed), 0u);
    EXPECT_EQ(gcb()->scratch, buffer);
    EXPECT_EQ(std::string(gcb()->scratch, 6), std::string("AB\0\0\0\0", 6));
    EXPECT_EQ(len, 2);

    // Exactly the buffer's size does not fit with its NUL.
    len = 6;
    ASSERT_EQ(transcode_arg(gcb(), "abcdef", &len, &changed), 0u);
    EXPECT_EQ(gcb()->scratch_size, 7);
}

TEST_F(TranscodeArgTest, NoRewriteLeavesTheCallersLengthAndSaysSo) {
    host.control_block().transcoder.mode = host::TranscodeMode::never;
    int32_t len = 3, changed = -1;
    ASSERT_EQ(transcode_arg(gcb(), "abc", &len, &changed), 0u);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(len, 3);
}

TEST_F(TranscodeArgTest, RewrittenLengthIsTheTextUpToItsNul) {
    host.control_block().transcoder.mode = host::TranscodeMode::utf8_to_latin1;
    std::string s = "caf\xc3\xa9";
    int32_t len = 5, changed = 0;
    ASSERT_EQ(transcode_arg(gcb(), s.data(), &len, &changed), 0u);
    EXPECT_NE(changed, 0);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::string(gcb()->scratch, 4), "caf\xe9");
    host.control_block().transcoder.mode = host::TranscodeMode::to_nothing;
    len = 3;
    ASSERT_EQ(transcode_arg(gcb(), "abc", &len, &changed), 0u);
    EXPECT_EQ(len, 0);
}

TEST_F(TranscodeArgTest, ATranscoderThatLosesTheNulLeavesTheLengthWithinTheBuffer) {
    host.control_block().transcoder.mode = host::TranscodeMode::drops_terminator;
    int32_t len = 4, changed = 0;
    ASSERT_EQ(transcode_arg(gcb(), "abcd", &len, &changed), 0u);
    EXPECT_NE(changed, 0);
    EXPECT_EQ(gcb()->scratch_size, 5);
    EXPECT_EQ(len, 5);  // the whole buffer, never beyond it
}

TEST_F(TranscodeArgTest, AFailedGrowthReleasesTheOldBufferAndTouchesNoOutput) {
    int32_t len = 3, changed = 0;
    ASSERT_EQ(transcode_arg(gcb(), "abc", &len, &changed), 0u);
    size_t live = cb_alloc().live_count();
    host.fault_plan().fail_nth(1);
    len = 10;
    changed = 55;
    EXPECT_EQ(transcode_arg(gcb(), "0123456789", &len, &changed), status_no_memory);
    host.fault_plan().clear();
    EXPECT_EQ(len, 10);
    EXPECT_EQ(changed, 55);
    EXPECT_EQ(gcb()->scratch, nullptr);
    EXPECT_EQ(gcb()->scratch_size, 0);
    EXPECT_EQ(cb_alloc().live_count(), live - 1);  // the old buffer went back
    // And it grows again from nothing.
    ASSERT_EQ(transcode_arg(gcb(), "0123456789", &len, &changed), 0u);
    EXPECT_EQ(gcb()->scratch_size, 11);

    // A host that answers the growth with success but no block: the same.
    host.settings().realloc_gives_no_block = true;
    len = 20;
    EXPECT_EQ(transcode_arg(gcb(), "01234567890123456789", &len, &changed), status_no_memory);
    host.settings().realloc_gives_no_block = false;
    EXPECT_EQ(len, 20);
    EXPECT_EQ(gcb()->scratch, nullptr);
    EXPECT_EQ(gcb()->scratch_size, 0);
    EXPECT_EQ(cb_alloc().live_count(), live - 1);
}

// A later transcoding in a call clears only what the one before can have
// left; the buffer must still hold, after every step, exactly what a whole
// clear would have given.
TEST_F(TranscodeArgTest, APartialClearLeavesTheBufferAsAWholeClearWould) {
    using host::TranscodeMode;
    struct Step {
        TranscodeMode mode;
        std::string value;
    };
    const std::string long_value(300, 'w');
    const std::vector<std::vector<Step>> sequences = {
        {{TranscodeMode::never, long_value},
         {TranscodeMode::never, "ab"},
         {TranscodeMode::never, "abc"}},
        {{TranscodeMode::upper_case, "short"}, {TranscodeMode::upper_case, long_value}},
        // The text shrinks: its old tail stays behind the new NUL.
        {{TranscodeMode::utf8_to_latin1, "caf\xc3\xa9 cr\xc3\xa8me"}, {TranscodeMode::never, "x"}},
        {{TranscodeMode::to_nothing, long_value}, {TranscodeMode::never, "y"}},
        // The NUL written over: the whole buffer can be dirty.
        {{TranscodeMode::never, long_value},
         {TranscodeMode::drops_terminator, "abcd"},
         {TranscodeMode::never, "z"}},
        // ... and in a buffer grown to the value alone, no NUL is left at all.
        {{TranscodeMode::drops_terminator, "abcd"}, {TranscodeMode::never, "z"}},
        {{TranscodeMode::never, ""}, {TranscodeMode::never, "q"}},
        // Short values over short clears, around the 16 bytes one store
        // clears: a buffer of exactly 16, and a value that left 21 dirty.
        {{TranscodeMode::never, std::string(15, 'a')},
         {TranscodeMode::never, std::string(15, 'b')},
         {TranscodeMode::never, "c"}},
        {{TranscodeMode::never, std::string(30, 'a')},
         {TranscodeMode::never, std::string(20, 'b')},
         {TranscodeMode::never, "x"},
         {TranscodeMode::never, std::string(16, 'd')},
         {TranscodeMode::never, std::string(14, 'e')}},
        {{TranscodeMode::utf8_to_latin1, "caf\xc3\xa9 cr\xc3\xa8me!!"}, {TranscodeMode::never, "yz"}},
        // The text comes out longer than the value (appended below): the
        // bytes behind the value's NUL are dirty too.
        {{TranscodeMode::never, long_value},
         {TranscodeMode::upper_case, "abcd"},
         {TranscodeMode::never, "z"}},
        {{TranscodeMode::upper_case, "abcd"},
         {TranscodeMode::never, long_value},
         {TranscodeMode::upper_case, "e"}},
    };
    const size_t lengthening_from = sequences.size() - 2;
    for (size_t k = 0; k < sequences.size(); ++k) {
        std::vector<std::string> whole, partial;
        for (bool use_partial : {false, true}) {
            gcb_dmp *g = gcb();
            if (g->scratch != nullptr)
                cb_alloc().release(g->scratch, static_cast<uint32_t>(g->scratch_size), release_plain);
            g->scratch = nullptr;
            g->scratch_size = 0;
            scratch_use use{false, 0};
            for (const Step &step : sequences[k]) {
                host.control_block().transcoder.mode = step.mode;
                host.settings().transcode_appends =
                    k >= lengthening_from && step.mode != TranscodeMode::never ? 3 : 0;
                int32_t len = static_cast<int32_t>(step.value.size()), changed = 0;
                ASSERT_EQ(
                    transcode_arg(g, step.value.data(), &len, &changed, use_partial ? &use : nullptr),
                    0u);
                (use_partial ? partial : whole)
                    .emplace_back(g->scratch, static_cast<size_t>(g->scratch_size));
            }
        }
        EXPECT_EQ(partial, whole) << "sequence " << k;
    }
    EXPECT_THAT(host.check(), IsEmpty());
}

TEST_F(TranscodeArgTest, TheFirstTranscodingOfACallClearsWhateverTheHostLeft) {
    host.control_block().transcoder.mode = host::TranscodeMode::never;
    int32_t len = 40, changed = 0;
    const std::string value(40, 'v');
    ASSERT_EQ(transcode_arg(gcb(), value.data(), &len, &changed), 0u);
    // Between calls the host may leave anything in the buffer.
    std::memset(gcb()->scratch, 'h', static_cast<size_t>(gcb()->scratch_size));
    scratch_use fresh{false, 0};
    len = 2;
    ASSERT_EQ(transcode_arg(gcb(), "ab", &len, &changed, &fresh), 0u);
    EXPECT_EQ(std::string(gcb()->scratch, 41), std::string("ab") + std::string(39, '\0'));
    EXPECT_TRUE(fresh.known);
    EXPECT_EQ(fresh.dirty, 3u);
}

}  // namespace
}  // namespace tvx::test
