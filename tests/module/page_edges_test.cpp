// Every character value the module reads, placed against a no-access page:
// its last byte right before one, or its first byte right after one, at the
// lengths where a read in words or vectors goes astray (0 to 40, around 64
// and 128, 4095), in mode 0 and mode x, with the host's blocks (the scratch
// buffer among them) ending right before a no-access page or at 16n+4, and
// the module entered at another stack offset in another floating-point
// state. A read past a value faults at once and the host names the value
// (host/placement.h); each call must also do exactly what it does with its
// values in ordinary memory, entered plainly.
//
// The grid in CI takes a part of the lengths (edge_lengths); TVX_EDGE_GRID=full
// takes every length of the ranges above.
#include <cstdlib>
#include <iterator>

#include "long_calls.h"

namespace tvx::test {
namespace {

using ::testing::IsEmpty;

bool full_grid() {
    const char *grid = std::getenv("TVX_EDGE_GRID");
    return grid != nullptr && std::string(grid) == "full";
}

// The lengths argument k is tried at. The bounded grid takes every other
// one of its list for each argument, alternating between arguments, so that
// each length still meets half the arguments.
std::vector<size_t> edge_lengths(size_t k) {
    std::vector<size_t> list;
    if (full_grid()) {
        for (size_t n = 0; n <= 40; ++n) list.push_back(n);
        for (size_t n : {63, 64, 65, 127, 128, 129, 4095}) list.push_back(n);
        return list;
    }
    const size_t bounded[] = {0,  1,  3,  4,  7,  8,  15,  16,  17,  31,
                              32, 33, 40, 63, 64, 65, 127, 128, 129, 4095};
    for (size_t i = 0; i < std::size(bounded); ++i)
        if ((i + k) % 2 == 0 || bounded[i] == 0 || bounded[i] == 4095) list.push_back(bounded[i]);
    return list;
}

// The value at position k cut to n bytes, or lengthened with blanks (even n:
// trailing blanks the module trims by scanning back from the end) or with
// letters (odd n).
Arg at_length(const Arg &a, size_t n) {
    std::string text = a.text;
    if (n <= text.size()) {
        text.resize(n);
    } else {
        text.append(n - text.size(), n % 2 == 0 ? ' ' : 'q');
    }
    return Arg::chars(text);
}

// Each placement also enters at another stack offset in another
// floating-point state: one grid over all the edges a host may bring.
struct Placement {
    const char *name;
    host::PageEdge text;
    host::BlockPlacement blocks;
    std::optional<uint32_t> alignment;
    std::optional<host::FloatState> fp;
};
const Placement plain = {"heap", host::PageEdge::none, host::BlockPlacement::heap, std::nullopt,
                         std::nullopt};
const Placement edges[] = {
    {"ValuesEndAtAPageBlocksTooStackAt4RoundingUp", host::PageEdge::end, host::BlockPlacement::page_end,
     4, host::FloatState{0x0b7f, 0x5f80}},
    {"ValuesStartAtAPageBlocksAt16nPlus4StackAt12FlushToZero", host::PageEdge::start,
     host::BlockPlacement::offset4, 12, host::FloatState{0x007f, 0x9fc0}},
};

// Every variant of the call (each character argument at each length, in
// each mode), one after another on one host; what the host saw of each.
std::vector<std::string> run_variants(const LongCall &c, const Placement &where) {
    host::Host h;
    h.settings().text_placement = where.text;
    h.settings().block_placement = where.blocks;
    h.settings().entry_alignment = where.alignment;
    h.settings().float_state = where.fp;
    h.set_naming(true);
    std::string error;
    auto module = host::Module::load(h, host::Module::default_path(), &error);
    EXPECT_TRUE(module) << error;
    if (!module) return {};
    h.control_block().transcoder.mode = host::TranscodeMode::upper_case;
    h.add_package(2, "nested", "k=v");
    std::vector<std::string> seen;
    for (bool transcoding : {false, true}) {
        const uint8_t mode = c.control_block_transcodes || !transcoding ? 0 : c.mode;
        h.control_block().record.transcode_mode =
            c.control_block_transcodes && transcoding ? mode_transcode : 0;
        for (size_t k = 0; k < c.args.size(); ++k) {
            if (c.args[k].kind != Arg::Kind::chars) continue;
            for (size_t n : edge_lengths(k)) {
                std::vector<Arg> args = c.args;
                args[k] = at_length(c.args[k], n);
                h.add_package(1);
                h.clear_calls();
                h.clear_allocator_events();
                const CallResult r = module->call(c.routine, args, mode);
                seen.push_back("arg " + std::to_string(k + 1) + " at " + std::to_string(n) +
                               (transcoding ? " transcoded\n" : "\n") + seen_by_host(h, {r}));
                h.release_package(h.find_package(1));
            }
        }
    }
    module.reset();
    EXPECT_THAT(h.finish(), IsEmpty());
    return seen;
}

class PageEdges : public ::testing::TestWithParam<LongCall> {};

TEST_P(PageEdges, EveryValueAtEveryEdgeGivesTheEntryOfOrdinaryMemory) {
    const std::vector<std::string> expected = run_variants(GetParam(), plain);
    ASSERT_FALSE(expected.empty());
    for (const Placement &where : edges) {
        SCOPED_TRACE(where.name);
        const std::vector<std::string> seen = run_variants(GetParam(), where);
        ASSERT_EQ(seen.size(), expected.size());
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_PRED_FORMAT2(SameToTheHost, seen[i], expected[i]);
    }
}

// The words of two runs under different placements: a pointer's bits move
// with its block, a text's do not, and a text may spell an address of a live
// block in one run only.
TEST(SameToTheHost, TakesWordsThatPointAlikeOrHoldTheSameBits) {
    const struct {
        const char *seen, *expected;
        bool same;
    } cases[] = {
        {"b3: b330+8~0xf7a01008 7", "b3: b330+8~0x5757a008 7", true},
        {"b330: 0x0d563d4b 0x573d4c0a", "b330: 0x0d563d4b b330+2170~0x573d4c0a", true},
        {"b330: stack~0xffd01234", "b330: stack~0xffd05678", true},
        {"b3: b330+8~0xf7a01008", "b3: b331+8~0x5757a008", false},
        {"b3: b330~0xf7a01000", "b3: 0xf7a01004", false},
        {"b330: 0x0d563d4b 0x573d4c0a", "b330: 0x0d563d4b 0x573d4c0b", false},
        {"rc 0\nb1: 5", "rc 0\nb1: 5 6", false},
        {"rc 0\nb1: 5", "rc 0", false},
        {"b1: 5", "b1: 6", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(static_cast<bool>(SameToTheHost("seen", "expected", c.seen, c.expected)), c.same)
            << c.seen << " | " << c.expected;
}

INSTANTIATE_TEST_SUITE_P(LongestPaths, PageEdges, ::testing::ValuesIn(long_calls()),
                         [](const ::testing::TestParamInfo<LongCall> &info) {
                             return std::string(info.param.routine);
                         });

}  // namespace
}  // namespace tvx::test
