// What the module reads from host_context: tables, tasks and the current
// task, as the settings make them.
#include "host_test_support.h"

namespace tvx::host {
namespace {

using testing_support::HostTest;

// Checks the tables and task records a module reads through host_context, after the test has
// changed settings, added tasks or switched the current one. A current task is named either in a
// separate cell or in the main task's record, depending on a setting, and the parameterised cases
// pin both words for each combination. Settings are changed before the call that carries them into
// the records.
TEST_F(HostTest, CaseFoldingUpperCasesAsciiLettersOnly) {
    const uint8_t *fold = host.context()->case_fold;
    for (int c = 0; c < 256; ++c) {
        // 'a' (97) becomes 65, while bytes from 128 up map to themselves.
        const int expected = c >= 'a' && c <= 'z' ? c - 32 : c;
        EXPECT_EQ(fold[c], expected) << c;
    }
}

TEST_F(HostTest, CollationObjectOnlyWhenActive) {
    collation_holder *holder = host.context()->collation;
    ASSERT_NE(holder, nullptr);
    // The holder exists even when collation is off; only its current pointer tells the two states
    // apart.
    EXPECT_EQ(holder->current, nullptr);
    host.settings().collation_active = true;
    host.sync_settings();
    ASSERT_NE(holder->current, nullptr);
    EXPECT_NE(holder->current->flags, 0);
}

TEST_F(HostTest, TasksHaveWhatTheModuleReads) {
    host_task *main = host.context()->main_task;
    ASSERT_EQ(main, &host.main_task().record);
    Task &other = host.add_task();
    for (Task *t : {&host.main_task(), &other}) {
        EXPECT_EQ(t->record.allocator, t->allocator->ops());
        EXPECT_GE(t->slots.size(), 64u);
        EXPECT_EQ(t->record.slots[instance_slot], nullptr);
        ASSERT_NE(t->record.directory, nullptr);
        // Both lookups must lead from an address in the record back to the same Task.
        EXPECT_EQ(host.find_task_by_directory(t->record.directory->gcb_directory), t);
        EXPECT_EQ(host.find_task(&t->record), t);
    }
    EXPECT_NE(other.record.allocator, main->allocator) << "each task has its own allocator";
}

struct CurrentCase {
    const char *name;
    bool cell;
    bool other_current;
    // Null in the rows without a cell, where the test never calls it.
    uintptr_t (*cell_value)(Host &, Task &);  // expected word in the cell
    uintptr_t (*main_word)(Host &, Task &);   // expected first word of the main record
};

uintptr_t one(Host &, Task &) { return current_task_is_main; }
uintptr_t other_record(Host &, Task &t) { return reinterpret_cast<uintptr_t>(&t.record); }

class CurrentTaskTest : public HostTest, public ::testing::WithParamInterface<CurrentCase> {};

TEST_P(CurrentTaskTest, GoesThroughTheCellOrTheMainRecord) {
    const CurrentCase &c = GetParam();
    host.settings().current_task_cell_present = c.cell;
    Task &other = host.add_task();
    // The cell setting is made before this call, which writes the words compared below.
    host.make_current(c.other_current ? other : host.main_task());
    EXPECT_EQ(&host.current_task(), c.other_current ? &other : &host.main_task());
    uintptr_t *cell = host.context()->current_task_cell;
    if (c.cell) {
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(*cell, c.cell_value(host, other));
    } else {
        EXPECT_EQ(cell, nullptr);
    }
    EXPECT_EQ(host.main_task().record.current_task, c.main_word(host, other));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CurrentTaskTest,
    ::testing::Values(CurrentCase{"cell_main", true, false, one, one},
                      // The main record keeps 1, so only a module that reads the cell finds the task.
                      CurrentCase{"cell_other", true, true, other_record, one},
                      CurrentCase{"no_cell_main", false, false, nullptr, one},
                      CurrentCase{"no_cell_other", false, true, nullptr, other_record}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HostTest, EndingTheCurrentTaskMakesTheMainTaskCurrent) {
    Task &other = host.add_task();
    host.make_current(other);
    host.end_task(other);
    EXPECT_EQ(&host.current_task(), &host.main_task());
    // The cell must fall back to the main-task value and not keep the address of the ended task's
    // record.
    EXPECT_EQ(*host.context()->current_task_cell, current_task_is_main);
}

}  // namespace
}  // namespace tvx::host
