// The module loaded as the host loads it, and the host's own checks of a
// call before the routine runs.
#include <cmath>
#include <cstring>
#ifdef _WIN32
#include <windows.h>
#endif

#include "common/listed_routines.h"
#include "host_test_support.h"

namespace tvx::host {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Checks a module through the host that loaded it. The fixture gives each of its tests a fresh
// host with the module already loaded, so a body goes straight to the routine table, the version
// function or a call. Module::call returns a CallResult that tells a refusal by the host from a
// call that ran: one parameterised body covers the refusals, and the last two tests pin unusual
// calls that must get through. The plain Loader tests do without the fixture because loading, or
// failing to load, is itself what they examine.
class LoaderTest : public testing_support::LoadedModuleTest {};

TEST_F(LoaderTest, RegistersEveryListedRoutineInListOrder) {
    const std::vector<std::string> names = tvx::test::listed_routines();
    // Must stop the test on a mismatch: the loop runs to the module's count but indexes names, so
    // an extra routine would read past the vector.
    ASSERT_EQ(module->routine_count(), static_cast<int32_t>(names.size()));
    for (int i = 0; i < module->routine_count(); ++i) {
        const std::string &name = names[static_cast<size_t>(i)];
        EXPECT_EQ(module->table()[i].name, name);
        EXPECT_EQ(module->slot_of(name), i);
        EXPECT_NE(module->entry(i), nullptr) << name;
    }
    EXPECT_EQ(module->slot_of("insert_ref"), module->slot_of("INSERT_REF"))
        << "routine names are found in any case";
    // INSERT is only the start of real names such as INSERT_REF, so a lookup that accepted
    // prefixes would fail here. A name that is not found gives -1, which is no valid slot.
    EXPECT_EQ(module->slot_of("INSERT"), -1);
}

TEST_F(LoaderTest, KeepsBothRegistrationResultsAndReleasesThemAtTheEnd) {
    // The order matters as well as the number: the names result is kept first and the entry points
    // second, and the size checks below tell them apart by index.
    ASSERT_EQ(host.kept_blocks().size(), 2u);
    EXPECT_EQ(host.allocator().size_of(host.kept_blocks()[0]), sizeof(names_result));
    EXPECT_EQ(host.allocator().size_of(host.kept_blocks()[1]), sizeof(entry_points_result));
    // finish() has to come before the live count is read, since the two kept blocks are still held
    // until then.
    EXPECT_THAT(host.finish(), IsEmpty());
    EXPECT_EQ(host.allocator().live_count(), 0u);
}

TEST_F(LoaderTest, VersionVectorIsTwentySixWords) {
    // One word longer than the vector, as a guard. The 0xee fill makes every word 0xeeeeeeee
    // beforehand, so a write past the end shows in the last one.
    uint32_t out[version_vector_words + 1];
    std::memset(out, 0xee, sizeof out);
    EXPECT_EQ(module->tkvercn1()(out), 0);
    // Words 17 to 25 must be zero, and because of the fill a zero proves the function wrote them
    // instead of leaving them untouched.
    for (int i = 17; i < version_vector_words; ++i) EXPECT_EQ(out[i], 0u) << i;
    EXPECT_EQ(out[version_vector_words], 0xeeeeeeeeu) << "nothing beyond the 26 words";
}

#ifdef _WIN32
// The library's entry point, found as the loader finds it (the image's
// optional header), reports success for every reason the loader calls it
// with: a failure on process attach makes every load fail, and on thread
// attach some loaders unload the library.
TEST(Loader, TheLibraryEntryReportsSuccessForEveryReason) {
    HMODULE h = LoadLibraryA(Module::default_path().c_str());
    ASSERT_NE(h, nullptr);
    const auto *base = reinterpret_cast<const unsigned char *>(h);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
    // The field is an offset from the image base, and zero means the library has no entry point;
    // adding it to the base would then call into the DOS header.
    ASSERT_NE(nt->OptionalHeader.AddressOfEntryPoint, 0u);
    using entry_fn = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);
    // WINAPI has to be part of the type: on 32-bit Windows the callee pops the arguments, and a
    // plain C pointer would unbalance the stack.
    const auto entry = reinterpret_cast<entry_fn>(
        reinterpret_cast<uintptr_t>(base + nt->OptionalHeader.AddressOfEntryPoint));
    // LoadLibraryA has already made the loader's own attach call, so these are repeat calls by
    // hand. They keep the loader's order, with process detach last.
    for (const DWORD reason : {DWORD{DLL_PROCESS_ATTACH}, DWORD{DLL_THREAD_ATTACH},
                               DWORD{DLL_THREAD_DETACH}, DWORD{DLL_PROCESS_DETACH}}) {
        EXPECT_EQ(entry(h, reason, nullptr), TRUE) << "reason " << reason;
    }
    FreeLibrary(h);
}
#endif

TEST(Loader, ALibraryThatIsNotThereIsReported) {
    Host host;
    std::string error;
    EXPECT_EQ(Module::load(host, "/nonexistent/tavelnix.so", &error), nullptr);
    EXPECT_THAT(error, HasSubstr("cannot load"));
}

// One refused call. The name becomes the test's suffix, so it must be unique and hold only
// letters, digits and underscores; why need only be a part of the refusal text.
struct RefusalCase {
    const char *name;
    const char *routine;
    std::vector<Arg> args;
    const char *why;
};

class RefusalTest : public LoaderTest, public ::testing::WithParamInterface<RefusalCase> {};

// A well-formed argument list for INSERT_MDDB: a numeric identifier, four character values and the
// rc. Cases alter one place in it, so nothing else can cause the refusal. Indexes count from 0 and
// messages from 1: a[2] is "argument 3".
std::vector<Arg> member_args() {
    return {Arg::num(1),    Arg::chars("LIB"), Arg::chars("MEM"),
            Arg::chars(""), Arg::chars(""),    Arg::rc()};
}

TEST_P(RefusalTest, TheHostRefusesWithoutCallingTheRoutine) {
    const RefusalCase &c = GetParam();
    // Empties the log first, so that anything recorded while the module was loading cannot be
    // mistaken for the routine running.
    host.clear_calls();
    const CallResult r = module->call(c.routine, c.args);
    EXPECT_TRUE(r.refused);
    EXPECT_THAT(r.refusal, HasSubstr(c.why));
    EXPECT_THAT(host.calls(), IsEmpty()) << "the routine did not run";
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalTest,
                         ::testing::Values(RefusalCase{"unknown", "INSERT_NOTHING", member_args(),
                                                       "no routine named"},
                                           RefusalCase{"too_few",
                                                       "INSERT_MDDB",
                                                       {Arg::num(1), Arg::chars("L"), Arg::chars("M"),
                                                        Arg::chars(""), Arg::rc()},
                                                       "at least 6"},
                                           RefusalCase{"too_many", "INSERT_MDDB",
                                                       [] {
                                                           auto a = member_args();
                                                           a.push_back(Arg::chars(""));
                                                           return a;
                                                       }(),
                                                       "at most 6"},
                                           RefusalCase{"numeric_for_character", "INSERT_MDDB",
                                                       [] {
                                                           auto a = member_args();
                                                           a[2] = Arg::num(3);
                                                           return a;
                                                       }(),
                                                       "argument 3 of INSERT_MDDB must be character"},
                                           RefusalCase{"character_for_numeric", "INSERT_MDDB",
                                                       [] {
                                                           auto a = member_args();
                                                           a[0] = Arg::chars("1");
                                                           return a;
                                                       }(),
                                                       "argument 1 of INSERT_MDDB must be numeric"},
                                           RefusalCase{"character_rc", "INSERT_MDDB",
                                                       [] {
                                                           auto a = member_args();
                                                           // The rc is type-checked like an input here, because
                                                           // the sixth position is still covered by the
                                                           // routine's codes.
                                                           a[5] = Arg::chars("");
                                                           return a;
                                                       }(),
                                                       "argument 6 of INSERT_MDDB must be numeric"},
                                           RefusalCase{"type_word_low_byte", "INSERT_MDDB",
                                                       [] {
                                                           auto a = member_args();
                                                           // The type word is 0x103, whose low byte is 3: the
                                                           // word as a whole and its low byte are different
                                                           // numbers. The position and the text are otherwise
                                                           // ordinary for a character argument.
                                                           a[1] = Arg::raw_text(0x103, "L");
                                                           return a;
                                                       }(),
                                                       "argument 2"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LoaderTest, EitherTypeIsAcceptedWhereTheTableSaysSo) {
    // INSERT_HTML's tenth code is 3, and argument 12 (rc) is past the codes.
    std::vector<Arg> args(8, Arg::chars(""));
    // Eight character values with the identifier put in front make nine, so the next push is
    // argument 10 and the three pushes end at 12.
    args.insert(args.begin(), Arg::num(1));
    args.push_back(Arg::num(5));                // argument 10, code 3
    args.push_back(Arg::chars(""));             // argument 11
    args.push_back(Arg::chars("not numeric"));  // argument 12, the rc, past the codes
    ASSERT_EQ(args.size(), 12u);
    const CallResult r = module->call("INSERT_HTML", args);
    EXPECT_FALSE(r.refused) << r.refusal;
    // The routine really ran with these odd arguments; any faults it provoked are not the subject
    // here and are dropped so the host ends clean.
    host.clear_faults();
}

TEST_F(LoaderTest, AMissingIdentifierCallReachesTheRoutine) {
    std::vector<Arg> args = member_args();
    // A missing value is a NaN but still numeric, so it passes the type check that refuses a
    // character identifier.
    args[0] = Arg::missing();
    ASSERT_TRUE(std::isnan(Arg::missing_value()));
    const CallResult r = module->call("INSERT_MDDB", args);
    ASSERT_FALSE(r.refused) << r.refusal;
    EXPECT_EQ(r.returned, 0);
    EXPECT_TRUE(r.rc_written);
    // Of the six arguments only the identifier and the rc are numeric, hence two numbers, with the
    // identifier first.
    ASSERT_EQ(r.numbers.size(), 2u);
    // The identifier must come back still missing. An equality check could not show this, as a NaN
    // never equals itself.
    EXPECT_TRUE(std::isnan(r.numbers[0]));
    EXPECT_THAT(host.check(), IsEmpty());
}

}  // namespace
}  // namespace tvx::host
