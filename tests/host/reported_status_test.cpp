// The status a call reported, as the host knows it from the services the
// module used: asked for its message text, or reported alone when rc
// cannot take it.
#include "host_test_support.h"

namespace tvx::host {
namespace {

using testing_support::HostTest;

struct Reported {
    const char *name;
    const char *routine;
    std::vector<Arg> args;
    std::optional<uint32_t> status;
};

std::vector<Arg> html_args(Arg rc) {
    std::vector<Arg> args{Arg::num(1)};
    for (int k = 0; k < 10; ++k) args.push_back(Arg::chars(""));
    args.push_back(rc);
    return args;
}

class ReportedStatus : public HostTest, public ::testing::WithParamInterface<Reported> {};

TEST_P(ReportedStatus, IsWhatTheModuleHandedTheHost) {
    host.add_package(1);
    std::string error;
    auto module = Module::load(host, Module::default_path(), &error);
    ASSERT_TRUE(module) << error;
    // An earlier failure must not be taken for this call's.
    module->call("INSERT_MDDB", {Arg::num(9), Arg::chars("L"), Arg::chars("M"), Arg::chars(""),
                                 Arg::chars(""), Arg::rc()});
    const CallResult r = module->call(GetParam().routine, GetParam().args);
    ASSERT_FALSE(r.refused) << r.refusal;
    EXPECT_EQ(r.reported_status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReportedStatus,
    ::testing::Values(Reported{"success",
                               "INSERT_MDDB",
                               {Arg::num(1), Arg::chars("L"), Arg::chars("M"), Arg::chars(""),
                                Arg::chars(""), Arg::rc()},
                               std::nullopt},
                      Reported{"no_such_package",
                               "INSERT_MDDB",
                               {Arg::num(5), Arg::chars("L"), Arg::chars("M"), Arg::chars(""),
                                Arg::chars(""), Arg::rc()},
                               status_not_found},
                      Reported{"missing_identifier",
                               "INSERT_MDDB",
                               {Arg::missing(), Arg::chars("L"), Arg::chars("M"), Arg::chars(""),
                                Arg::chars(""), Arg::rc()},
                               status_missing_id},
                      // rc is a text: nothing is written, the host hears of it alone.
                      Reported{"rc_not_numeric", "INSERT_HTML", html_args(Arg::chars("not a number")),
                               status_rc_not_numeric}),
    [](const ::testing::TestParamInfo<Reported> &i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tvx::host
