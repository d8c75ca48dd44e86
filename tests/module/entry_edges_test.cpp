// The module as a host we did not build enters it: with the stack pointer
// at 0, 4, 8 or 12 past a 16-byte boundary (through the stand-in host's
// trampoline, which checks ebx, esi, edi, ebp, esp, the direction flag and
// the x87 stack on return), and with its own floating-point state. Each
// call must do exactly what a plain call does, every service and allocator
// call must arrive on the 16-byte stack a Linux host's compiler assumes
// (the host records a fault otherwise), and the host's x87 control word
// and MXCSR must come back unchanged.
#include "long_calls.h"

#if defined(_WIN32)
#include <windows.h>

#include "host/module_file.h"
#endif

namespace tvx::test {
namespace {

using ::testing::IsEmpty;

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
        EXPECT_PRED_FORMAT2(SameToTheHost, run_long_call(c, offset), plain);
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
        EXPECT_EQ(listed.count(host::routine_name(module->table()[i])), 1u)
            << host::routine_name(module->table()[i]);
}

// The frame's entries besides the routines: mcn_main and the handler as the
// module is loaded, and tkvercn1, at every alignment, giving what a plain
// call of the same module gives (its words point into the module's image).
TEST(EveryAlignment, LoadingAndTheVersionVectorKeepTheConvention) {
    for (uint32_t offset : {0u, 4u, 8u, 12u}) {
        SCOPED_TRACE("stack at 16n+" + std::to_string(offset));
        host::Host h;
        h.settings().entry_alignment = offset;
        std::string error;
        auto module = host::Module::load(h, host::Module::default_path(), &error);
        ASSERT_TRUE(module) << error;
        std::vector<uint32_t> out(version_vector_words, 0xeeeeeeeeu);
        EXPECT_EQ(module->version(out.data()), 0);
        h.settings().entry_alignment.reset();
        std::vector<uint32_t> plain(version_vector_words);
        EXPECT_EQ(module->version(plain.data()), 0);
        EXPECT_EQ(out, plain);
        EXPECT_THAT(h.faults(), IsEmpty());
        module.reset();
        EXPECT_THAT(h.finish(), IsEmpty());
    }
}

#if defined(_WIN32)
// The DLL where its preferred base is taken: the loader relocates it, and
// every entry must keep the convention there too, with the same results.
TEST(EveryAlignment, ARelocatedModuleCallsAsItDoesAtItsBase) {
    std::string why;
    const auto bytes = host::read_module_file(host::Module::default_path(), &why);
    ASSERT_TRUE(bytes) << why;
    const auto image = host::read_image(*bytes, &why);
    ASSERT_TRUE(image) << why;
    std::vector<std::string> at_base;
    for (const LongCall &c : long_calls()) at_base.push_back(run_long_call(c, std::nullopt));

    void *taken = VirtualAlloc(reinterpret_cast<void *>(static_cast<uintptr_t>(image->image_base)),
                               0x10000, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(taken, nullptr) << "the module's base is in use already";
    {
        LoadedHost moved;
        ASSERT_TRUE(moved.module) << moved.error;
        EXPECT_NE(reinterpret_cast<uintptr_t>(GetModuleHandleA("tavelnix.dll")),
                  uintptr_t{image->image_base});
    }
    for (uint32_t offset : {0u, 4u, 8u, 12u}) {
        SCOPED_TRACE("stack at 16n+" + std::to_string(offset));
        for (size_t i = 0; i < long_calls().size(); ++i)
            EXPECT_PRED_FORMAT2(SameToTheHost, run_long_call(long_calls()[i], offset), at_base[i])
                << long_calls()[i].routine;
    }
    VirtualFree(taken, 0, MEM_RELEASE);
}
#endif

// Floating-point states a host may run with: other rounding modes (x87 and
// SSE alike), 24-bit x87 precision, flush-to-zero with denormals-are-zero,
// and some exceptions unmasked.
struct FloatCase {
    const char *name;
    host::FloatState state;
};
const FloatCase float_cases[] = {
    {"Default", {0x037f, 0x1f80}},
    {"RoundUp", {0x0b7f, 0x5f80}},
    {"RoundDown", {0x077f, 0x3f80}},
    {"TowardZero", {0x0f7f, 0x7f80}},
    {"Precision24", {0x007f, 0x1f80}},
    {"FlushToZero", {0x037f, 0x9fc0}},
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
        const CallResult r =
            module->call("INSERT_REF", {Arg::num(c.id), padded("URL"), padded("https://x"), padded("d"),
                                        padded(""), Arg::rc()});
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
        EXPECT_PRED_FORMAT2(SameToTheHost, run_long_call(c, 8, GetParam().state),
                            run_long_call(c, std::nullopt));
    }
}

INSTANTIATE_TEST_SUITE_P(HostStates, FloatStates, ::testing::ValuesIn(float_cases),
                         [](const ::testing::TestParamInfo<FloatCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tvx::test
