// How failures reach the program and the host when the host cannot (or
// will not) keep the task's instance state.
#include "module_fixture.h"

namespace tvx::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FailureReportingTest : public ModuleTest {
protected:
    CallResult failing_call(host::Task *task = nullptr) {
        return module->call("INSERT_MDDB",
                            {Arg::missing(), Arg::chars("L", 8), Arg::chars("M", 8), Arg::chars("", 8),
                             Arg::chars("", 8), Arg::rc()},
                            0, task);
    }
};

TEST_F(FailureReportingTest, StatusToRcCodesAndTheHostsMessage) {
    // The message code of a module status is 659 x 10000 plus its number.
    failing_call();
    message_record *m = message_of(host.main_task());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->message_code, 659 * 10000 + 89);
    auto calls = host.calls_named("host_status_message");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], reinterpret_cast<uintptr_t>(&host.main_task().record));
    EXPECT_EQ(calls[0].args[1], reinterpret_cast<uintptr_t>(m->message_text));
    EXPECT_EQ(calls[0].args[2], status_missing_id);
    EXPECT_EQ(calls[0].args[3], 512u);
}

TEST_F(FailureReportingTest, WhenTheInstanceStateCannotBeMadeTheHostEndsTheTaskAndNothingCrashes) {
    host.fault_plan().fail_from(1);
    CallResult r = failing_call();
    host.fault_plan().clear();
    EXPECT_EQ(r.rc, rc_of(status_missing_id));  // written before the message is recorded
    EXPECT_EQ(host.main_task().instance(), nullptr);
    auto fatal = host.calls_named("host_fatal");
    ASSERT_EQ(fatal.size(), 1u);
    EXPECT_THAT(fatal[0].args, ElementsAre(1016u, 0u));
}

TEST_F(FailureReportingTest, WhenOnlyTheMessageRecordCannotBeMadeTheStateStaysForTheNextFailure) {
    // The instance state takes ten blocks; the eleventh request is the message record.
    host.fault_plan().fail_nth(11);
    failing_call();
    host.fault_plan().clear();
    ASSERT_NE(host.main_task().instance(), nullptr);
    EXPECT_EQ(host.main_task().instance()->message, nullptr);
    EXPECT_EQ(host.count_calls("host_fatal"), 1u);
    host.clear_calls();
    failing_call();
    ASSERT_NE(message_of(host.main_task()), nullptr);
    EXPECT_EQ(message_of(host.main_task())->message_code, message_code_of(status_missing_id));
    EXPECT_EQ(host.count_calls("host_fatal"), 0u);
}

TEST_F(FailureReportingTest,
       AHalfMadeInstanceStateStaysRegisteredWithItsMissingBlocksNullAndNoFatalCall) {
    // Requests: 1 state, 2 rng block, 3 aux80, 4 aux56, 5 aux68, 6 aux20, 7 aux60, 8 mt.
    for (int k = 2; k <= 10; ++k) {
        SCOPED_TRACE(k);
        host::Task &task = host.add_task();
        host.clear_calls();
        host.fault_plan().fail_nth(k);
        failing_call(&task);
        host.fault_plan().clear();
        EXPECT_EQ(host.count_calls("host_fatal"), 0u) << "only the first and the last block call it";
        instance_state *state = task.instance();
        ASSERT_NE(state, nullptr);
        ASSERT_NE(state->message, nullptr);  // the message record still follows
        EXPECT_EQ(state->message->message_code, message_code_of(status_missing_id));
        if (k == 2) {
            EXPECT_EQ(state->rng, nullptr);
        } else if (k == 8) {
            EXPECT_EQ(state->rng->mt, nullptr);
        } else if (k == 9) {
            EXPECT_EQ(state->special_chars, nullptr);
        }
        if (k == 10) {
            EXPECT_NE(state->special_chars, nullptr);
            EXPECT_EQ(state->spare_table, nullptr);
        }
        host.end_task(task);
        EXPECT_THAT(host.check(), IsEmpty());
    }
}

TEST_F(FailureReportingTest, AHostThatKeepsSlot37EmptyGetsAFatalCallNotALoop) {
    host.settings().leave_slot_empty = true;
    CallResult r = failing_call();
    EXPECT_EQ(r.rc, rc_of(status_missing_id));
    EXPECT_EQ(host.count_calls("host_set_instance"), 1u);
    EXPECT_EQ(host.count_calls("host_fatal"), 1u);
    EXPECT_EQ(host.main_task().instance(), nullptr);
    // The record the host would not keep is the host's loss, not a module leak.
    for (const std::string &fault : host.finish())
        EXPECT_THAT(fault, ::testing::StartsWith("leak: main task"));
    host.clear_faults();
}

}  // namespace
}  // namespace tvx::test
