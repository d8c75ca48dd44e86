// The module as a host we did not build enters it: with the stack pointer
// at 0, 4, 8 or 12 past a 16-byte boundary (through the stand-in host's
// trampoline, which checks ebx, esi, edi, ebp, esp, the direction flag and
// the x87 stack on return), and with its own floating-point state. Each
// call must do exactly what a plain call does, every service and allocator
// call must arrive on the 16-byte stack a Linux host's compiler assumes
// (the host records a fault otherwise), and the host's x87 control word
// and MXCSR must come back unchanged.
#include <sstream>

#include "module_fixture.h"

namespace tvx::test {
namespace {

using ::testing::IsEmpty;

// Each routine on its longest path: every property it takes, mode x (the
// control block's transcode mode for the library-member inserts), texts to
// copy and to fold.
struct LongCall {
    const char *routine;
    std::vector<Arg> args;
    uint8_t mode;
    bool control_block_transcodes;
};

std::vector<Arg> joined(std::vector<Arg> a, const std::vector<Arg> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Arg> six(const char *a, const char *b) {
    return {Arg::num(1), padded(a), padded(b), padded("a description\r\nover two lines "),
            padded("name=value\nother=thing"), Arg::rc()};
}

const std::vector<LongCall> &long_calls() {
    static const std::vector<LongCall> calls = {
        {"INSERT_DATASET", joined(six("TEMPLIB", "SCORES"),
                                  property_args("DATASET_OPTIONS,CSV_FLAG,TRANSFORMATION_TYPE",
                                                {"rows=1", "EXTENDED", "CSV"})),
         mode_transcode, false},
        {"INSERT_HTML",
         joined({Arg::num(1), padded("FILENAME:c:\\index.htm"), padded("index"), padded("FILEREF:TWO"),
                 padded("two"), padded(""), padded("three"), padded("FILENAME:/4"), padded("four"),
                 padded("first\r\nsecond"), padded("a=1\nb=2"), Arg::rc()},
                property_args("ENCODING,NESTED_NAME,COMPANION_FILE,COMPANION_URL,COMPANION_MIMETYPE,GPATH,"
                              "GPATH_URL",
                              {"utf-8", "sub", "FILENAME:a.css", "a.css", "text/css", "/g1", "http://g"})),
         mode_transcode, false},
        {"INSERT_PACKAGE", joined({Arg::num(1), Arg::num(2), Arg::rc()}, property_args("NESTED_NAME", {"inner"})),
         mode_transcode, false},
        {"INSERT_FILE",
         joined({Arg::num(1), padded("FILENAME:/data/report.txt"), padded("TEXT"), padded("text/plain"),
                 padded("two\nlines"), padded("k=v"), Arg::rc()},
                property_args("PATH,DESTINATION_FILENAME", {"/p", "d.txt"})),
         mode_transcode, false},
        {"INSERT_MDDB", six("REFLIB", "SCORES"), 0, true},
        {"INSERT_DMDB", six("REFLIB", "SCORES"), 0, true},
        {"INSERT_FDB", six("REFLIB", "SCORES"), 0, true},
        {"INSERT_SQLVIEW", six("REFLIB", "SCORES"), 0, true},
        {"INSERT_REF", six("DATASET", "lib.member"), mode_transcode, false},
        {"INSERT_CATALOG", six("LIBRARY", "CAT"), mode_transcode, false},
        {"INSERT_VIEWER", joined(six("FILENAME:/data/view.html", "text/html"),
                                 property_args("ENCODING,VIEWER_TYPE", {"latin1", "TEXT"})),
         mode_transcode, false},
    };
    return calls;
}

// Everything a host can see of a run: each call's rc, the service calls and
// allocations by stable names, the faults, and every block left live with
// its words by stable names (entries, their texts and their links).
std::string seen_by_host(host::Host &h, const std::vector<CallResult> &results) {
    std::ostringstream out;
    for (const CallResult &r : results) out << "rc " << (r.rc ? *r.rc : -1.0) << "\n";
    for (const host::ServiceCall &c : h.calls()) {
        out << c.name << " ->" << c.result;
        for (const std::string &a : c.arg_names) out << " " << a;
        for (const std::string &t : c.texts) out << " '" << t << "'";
        out << "\n";
    }
    for (const host::AllocatorEvent &e : h.allocator_events())
        out << (e.op == host::AllocatorEvent::Op::allocate ? "alloc " : "release ") << e.owner << " "
            << e.size << " " << e.flag << " b" << e.number << (e.failed ? " failed" : "") << "\n";
    for (const std::string &f : h.faults()) out << "fault " << f << "\n";
    for (host::Allocator *a : h.allocators()) {
        std::vector<std::pair<uint64_t, std::pair<const void *, uint32_t>>> blocks;
        for (const auto &[p, b] : a->live()) blocks.push_back({b.number, {p, b.size}});
        std::sort(blocks.begin(), blocks.end());
        for (const auto &[number, block] : blocks) {
            out << a->owner() << " b" << number << ":";
            const auto *bytes = static_cast<const uint8_t *>(block.first);
            for (uint32_t i = 0; i + 4 <= block.second; i += 4) {
                uint32_t w = 0;
                std::memcpy(&w, bytes + i, 4);
                out << " " << h.name_of(w);
            }
            for (uint32_t i = block.second & ~3u; i < block.second; ++i) out << " " << int{bytes[i]};
            out << "\n";
        }
    }
    return out.str();
}

// A fresh host entering the module as `settings` say, one long call, and
// what the host saw of it.
std::string run_long_call(const LongCall &c, std::optional<uint32_t> alignment,
                          std::optional<host::FloatState> fp = std::nullopt) {
    host::Host h;
    h.settings().entry_alignment = alignment;
    h.settings().float_state = fp;
    h.set_naming(true);
    std::string error;
    auto module = host::Module::load(h, host::Module::default_path(), &error);
    EXPECT_TRUE(module) << error;
    if (!module) return error;
    EXPECT_THAT(h.faults(), IsEmpty()) << "loading";
    h.control_block().transcoder.mode = host::TranscodeMode::upper_case;
    h.control_block().record.transcode_mode = c.control_block_transcodes ? mode_transcode : 0;
    h.add_package(1);
    h.add_package(2, "nested", "k=v");
    h.clear_calls();
    h.clear_allocator_events();
    std::vector<CallResult> results;
    // Twice: the second call meets a scratch buffer the first has used.
    for (int i = 0; i < 2; ++i) results.push_back(module->call(c.routine, c.args, c.mode));
    EXPECT_EQ(results.back().rc, 0.0) << c.routine;
    const std::string seen = seen_by_host(h, results);
    module.reset();
    EXPECT_THAT(h.finish(), IsEmpty());
    return seen;
}

class EveryAlignment : public ::testing::TestWithParam<LongCall> {};

TEST_P(EveryAlignment, CallsAsAPlainCallDoesWithTheRegistersKept) {
    const LongCall &c = GetParam();
    const std::string plain = run_long_call(c, std::nullopt);
    EXPECT_EQ(plain.find("fault "), std::string::npos) << plain;
    for (uint32_t offset : {0u, 4u, 8u, 12u}) {
        SCOPED_TRACE("stack at 16n+" + std::to_string(offset));
        EXPECT_EQ(run_long_call(c, offset), plain);
    }
}

INSTANTIATE_TEST_SUITE_P(LongestPaths, EveryAlignment, ::testing::ValuesIn(long_calls()),
                         [](const ::testing::TestParamInfo<LongCall> &info) {
                             return std::string(info.param.routine);
                         });

TEST(EveryAlignment, EachListedRoutineHasALongestPath) {
    std::set<std::string> listed;
    for (const LongCall &c : long_calls()) listed.insert(c.routine);
    host::Host h;
    std::string error;
    auto module = host::Module::load(h, host::Module::default_path(), &error);
    ASSERT_TRUE(module) << error;
    for (int32_t i = 0; i < module->routine_count(); ++i)
        EXPECT_EQ(listed.count(host::routine_name(module->table()[i])), 1u) << host::routine_name(module->table()[i]);
}

// The frame's entries besides the routines: mcn_main and the handler as the
// module is loaded, and tkvercn1, at every alignment.
TEST(EveryAlignment, LoadingAndTheVersionVectorKeepTheConvention) {
    std::vector<uint32_t> plain(version_vector_words);
    {
        LoadedHost direct;
        ASSERT_TRUE(direct.module) << direct.error;
        EXPECT_EQ(direct.module->version(plain.data()), 0);
    }
    for (uint32_t offset : {0u, 4u, 8u, 12u}) {
        SCOPED_TRACE("stack at 16n+" + std::to_string(offset));
        host::Host h;
        h.settings().entry_alignment = offset;
        std::string error;
        auto module = host::Module::load(h, host::Module::default_path(), &error);
        ASSERT_TRUE(module) << error;
        std::vector<uint32_t> out(version_vector_words, 0xeeeeeeeeu);
        EXPECT_EQ(module->version(out.data()), 0);
        EXPECT_EQ(out, plain);
        EXPECT_THAT(h.faults(), IsEmpty());
        module.reset();
        EXPECT_THAT(h.finish(), IsEmpty());
    }
}

// Floating-point states a host may run with: other rounding modes (x87 and
// SSE alike), 24-bit x87 precision, flush-to-zero with denormals-are-zero,
// and some exceptions unmasked.
struct FloatCase {
    const char *name;
    host::FloatState state;
};
const FloatCase float_cases[] = {
    {"Default", {0x037f, 0x1f80}},       {"RoundUp", {0x0b7f, 0x5f80}},
    {"RoundDown", {0x077f, 0x3f80}},     {"TowardZero", {0x0f7f, 0x7f80}},
    {"Precision24", {0x007f, 0x1f80}},   {"FlushToZero", {0x037f, 0x9fc0}},
    {"ZeroDivideAndOverflowUnmasked", {0x0373, 0x1980}},
};

class FloatStates : public ::testing::TestWithParam<FloatCase> {};

// The identifier still selects by truncation toward zero, whatever the
// rounding mode; out of range selects -2147483648; a NaN is missing.
TEST_P(FloatStates, IdentifiersSelectByTruncationAndTheStateComesBack) {
    const host::FloatState fp = GetParam().state;
    host::Host h;
    h.settings().float_state = fp;
    h.settings().entry_alignment = 4;
    std::string error;
    auto module = host::Module::load(h, host::Module::default_path(), &error);
    ASSERT_TRUE(module) << error;
    for (int32_t id : {3, -2, 0, INT32_MIN}) h.add_package(id);
    struct Case {
        double id;
        std::optional<int32_t> package;  // none: the call fails with `status`
        uint32_t status;
    };
    const Case cases[] = {
        {3.9, 3, 0},
        {-2.5, -2, 0},
        {-0.5, 0, 0},
        {1e10, INT32_MIN, 0},
        {-1e10, INT32_MIN, 0},
        {Arg::missing_value(), std::nullopt, status_missing_id},
        {std::nan(""), std::nullopt, status_missing_id},
        {7.0, std::nullopt, status_not_found},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("identifier " + std::to_string(c.id));
        const size_t before = c.package ? host::entries_of(h.find_package(*c.package)).size() : 0;
        const CallResult r = module->call(
            "INSERT_REF", {Arg::num(c.id), padded("URL"), padded("https://x"), padded("d"), padded(""), Arg::rc()});
        if (c.package) {
            EXPECT_EQ(r.rc, 0.0);
            EXPECT_EQ(host::entries_of(h.find_package(*c.package)).size(), before + 1);
        } else {
            EXPECT_EQ(r.rc, rc_of(c.status));
        }
    }
    EXPECT_THAT(h.faults(), IsEmpty());
    module.reset();
    EXPECT_THAT(h.finish(), IsEmpty());
}

TEST_P(FloatStates, EachLongestPathCallsAsInTheDefaultState) {
    for (const LongCall &c : long_calls()) {
        SCOPED_TRACE(c.routine);
        EXPECT_EQ(run_long_call(c, 8, GetParam().state), run_long_call(c, std::nullopt));
    }
}

INSTANTIATE_TEST_SUITE_P(HostStates, FloatStates, ::testing::ValuesIn(float_cases),
                         [](const ::testing::TestParamInfo<FloatCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tvx::test
