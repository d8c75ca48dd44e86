// The module linked into the host's own binary (as the fuzz targets take
// it) goes through the loader's checks and answers calls as the loaded one.
#include "helper_fixture.h"

namespace tvx::test {
namespace {

using host::Arg;
using host::Module;

// Loads the entry functions linked into this binary through the host's loader, then makes one call
// by routine name on a package added for it. The second test spoils one input at a time, the name
// or either function, and expects no module and an error text. Each test makes its own host, since
// the two treat its closing faults differently.
TEST(LinkedModuleTest, RegistersItsTableAndAnswersACall) {
    host::Host h;
    std::string error;
    std::unique_ptr<Module> m = Module::load_linked(h, {mcn_main, tkvercn1}, "tavelnix", &error);
    ASSERT_NE(m, nullptr) << error;
    EXPECT_EQ(m->routine_count(), routine_count);
    // The table is searched by the lower-case name, whereas the call below uses the upper-case
    // one.
    EXPECT_GE(m->slot_of("insert_catalog"), 0);
    h.add_package(1);
    const host::CallResult r =
        m->call("INSERT_CATALOG", {Arg::num(1), Arg::chars("SALES"), Arg::chars("CAT"), Arg::chars(""),
                                   Arg::chars(""), Arg::rc()});
    EXPECT_EQ(r.rc, 0.0);
    // The module goes before the host is finished, so that the check for faults covers its
    // unloading too.
    m.reset();
    EXPECT_THAT(h.finish(), ::testing::IsEmpty());
}

TEST(LinkedModuleTest, IsRefusedUnderAnotherNameOrWithoutItsExports) {
    struct Case {
        const char *what;
        mcn_main_fn main;
        tkvercn1_fn version;
        const char *name;
    };
    const Case cases[] = {
        {"a name the module record does not carry", mcn_main, tkvercn1, "other"},
        {"no mcn_main", nullptr, tkvercn1, "tavelnix"},
        {"no tkvercn1", mcn_main, nullptr, "tavelnix"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        host::Host h;
        std::string error;
        EXPECT_EQ(Module::load_linked(h, {c.main, c.version}, c.name, &error), nullptr);
        EXPECT_FALSE(error.empty());
        // Only the refusal is judged here. Whatever faults the host ends with are collected and
        // dropped.
        h.finish();
        h.clear_faults();
    }
}

}  // namespace
}  // namespace tvx::test
