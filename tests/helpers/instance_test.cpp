// The per-task instance state and its generators, and the message codes of
// status_to_rc.
#include "helper_fixture.h"

#include <cpuid.h>

#include <bit>
#include <random>

#include "support/call.h"
#include "support/instance.h"

namespace tvx::test {
namespace {

using ::testing::IsEmpty;

uint64_t bits_of(double d) { return std::bit_cast<uint64_t>(d); }

bool processor_has_rdrand() {
    unsigned a, b, c, d;
    // CPUID leaf 1 reports RDRAND in bit 30 of ECX. When the leaf is not supported the call
    // returns 0 and c, which was never set, is not read.
    return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 30));
}

class InstanceStateTest : public HelperTest {
protected:
    host_task *task() { return &host.main_task().record; }
    // Asks the host's slot each time, so it is null until a set-up has registered a state.
    instance_state *state() { return host.main_task().instance(); }
};

TEST_F(InstanceStateTest, InitialisationRegistersTheStateAndSetsEveryPart) {
    // Both settings are made before the set-up, which copies them into the state.
    host.settings().year_cutoff = 1950;
    host.settings().short_name = "SHORT";
    ASSERT_EQ(init_instance_state(task()), 0u);
    instance_state *s = state();
    ASSERT_NE(s, nullptr);
    auto set = host.calls_named("host_set_instance");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].args[1], 37u);

    auto &task_alloc = *host.main_task().allocator;
    EXPECT_EQ(task_alloc.live().at(s).flag, 0x3006u);
    EXPECT_EQ(task_alloc.size_of(s), 132u);
    EXPECT_EQ(task_alloc.size_of(s->rng), 40u);
    EXPECT_EQ(task_alloc.size_of(s->rng->aux80), 80u);
    EXPECT_EQ(task_alloc.size_of(s->rng->aux56), 56u);
    EXPECT_EQ(task_alloc.size_of(s->rng->aux68), 68u);
    EXPECT_EQ(task_alloc.size_of(s->rng->aux60), 60u);
    EXPECT_EQ(task_alloc.size_of(s->rng->aux20), 20u);
    // 2508 bytes are 627 words of four bytes: the 624 state words, the index and the two matrix
    // words.
    EXPECT_EQ(task_alloc.size_of(s->rng->mt), 2508u);
    EXPECT_EQ(task_alloc.live().at(s->rng->mt).flag, 0x2006u);

    double cutoff;
    // Copied out as bytes, so the field's type and alignment do not matter.
    std::memcpy(&cutoff, s->year_cutoff, 8);
    EXPECT_EQ(cutoff, 1950.0);
    auto option = host.calls_named("host_get_option");
    ASSERT_EQ(option.size(), 1u);
    EXPECT_EQ(option[0].args[1], 10u);
    // The option call gets the address of the field in the state itself, so the state must exist
    // before the option is asked for.
    EXPECT_EQ(option[0].args[5], reinterpret_cast<uintptr_t>(s->year_cutoff));
    EXPECT_EQ(option[0].args[7], reinterpret_cast<uintptr_t>(task()));
    // The name is padded with blanks to eight characters and has no terminator, while the length
    // keeps the 5 characters given.
    EXPECT_EQ(std::string(s->short_name, 8), "SHORT   ");
    EXPECT_EQ(s->short_name_len, 5);

    int marked = 0;
    for (int c = 0; c < 256; ++c) marked += s->special_chars[c];
    // Together with the next loop, which finds each of 17 characters marked with 1, this total
    // leaves nothing for the other 239.
    EXPECT_EQ(marked, 17);
    for (char c : std::string(" .<(+&!$*);^-/,%|")) EXPECT_EQ(s->special_chars[uint8_t(c)], 1) << c;
    EXPECT_EQ(s->special_chars[uint8_t('A')], 0);
    for (int c = 0; c < 256; ++c) EXPECT_EQ(s->spare_table[c], 0);
    EXPECT_EQ(s->message, nullptr);
}

TEST_F(InstanceStateTest, ResetPutsTheGeneratorPartBack) {
    ASSERT_EQ(init_instance_state(task()), 0u);
    instance_state *s = state();
    rng_block *rng = s->rng;
    // Disturb everything reset is responsible for.
    rng->mt->index = 3;
    rng->mt->matrix[1] = 0;
    rng->rng_word1 = 9;
    rng->rng_word2 = 9;
    s->reset_word = 9;
    rng->aux56->word = 0;
    rng->aux56->flag = 1;
    rng->aux56->value = 0;
    rng->aux68->value = rng->aux60->value = s->state_marker = 0;
    rng->aux20->value = 9;
    // The other generator is chosen here, so that reset has to put the pointer back as well as the
    // numbers.
    rng->uniform = rdrand_uniform;

    EXPECT_EQ(reset_instance_state(task()), 0u);
    // The double nearest to minus pi, compared by its bits so that not even the last one may
    // differ.
    const uint64_t minus_pi = 0xc00921fb54442d18ull;
    // 625 lies beyond the 624 words, so the next draw regenerates the block before it takes a
    // word.
    EXPECT_EQ(rng->mt->index, 625);
    EXPECT_EQ(rng->mt->matrix[0], 0u);
    // The twist constant of the standard 32-bit Mersenne Twister. Its partner is 0, so the low bit
    // of a word can pick between them in place of a branch.
    EXPECT_EQ(rng->mt->matrix[1], 0x9908b0dfu);
    EXPECT_EQ(rng->rng_word1, 1);
    EXPECT_EQ(rng->rng_word2, 0);
    EXPECT_EQ(s->reset_word, 0);
    EXPECT_EQ(rng->aux56->word, 0x80000001u);
    EXPECT_EQ(rng->aux56->flag, 0);
    EXPECT_EQ(bits_of(rng->aux56->value), minus_pi);
    EXPECT_EQ(bits_of(rng->aux68->value), minus_pi);
    EXPECT_EQ(bits_of(rng->aux60->value), minus_pi);
    EXPECT_EQ(bits_of(s->state_marker), minus_pi);
    EXPECT_EQ(rng->aux20->value, 0);
    EXPECT_EQ(rng->uniform, &mt_uniform);
}

TEST_F(InstanceStateTest, ResetOnAnEmptySlotInitialises) {
    // No set-up came before: reset finds the slot empty and makes the state itself, without
    // calling the host's fatal routine.
    EXPECT_EQ(reset_instance_state(task()), 0u);
    ASSERT_NE(state(), nullptr);
    EXPECT_EQ(state()->rng->mt->index, 625);
    EXPECT_EQ(host.count_calls("host_fatal"), 0u);
}

TEST_F(InstanceStateTest, ResetWhenTheHostKeepsTheSlotEmptyCallsFatalOnceAndReturns) {
    // The host takes the registration but the slot stays empty, so after its one try at a set-up
    // reset still finds no state.
    host.settings().leave_slot_empty = true;
    EXPECT_EQ(reset_instance_state(task()), 0u);
    EXPECT_EQ(host.count_calls("host_set_instance"), 1u);
    EXPECT_EQ(host.count_calls("host_fatal"), 1u);
    // The state made here can no longer be reached, so leaks of the main task are expected. They
    // are collected now and cleared, or TearDown would fail the test on them.
    for (const std::string &fault : host.finish())
        EXPECT_THAT(fault, ::testing::StartsWith("leak: main task"));
    host.clear_faults();
}

TEST_F(InstanceStateTest, AllocationFailuresEndInitialisationWithTheStateKeptRegistered) {
    // Set-up makes ten blocks: the state, the generator block, its six parts and the two character
    // tables. Each round lets one of them fail.
    for (int k = 1; k <= 10; ++k) {
        SCOPED_TRACE(k);
        // A new task each round starts with an empty slot. It is added before the failure is
        // planned, so that the count starts at the set-up's own first block.
        host::Task &t = host.add_task();
        host.fault_plan().fail_nth(k);
        EXPECT_EQ(init_instance_state(&t.record), status_text_no_memory);
        host.fault_plan().clear();
        // Only a failure of the first block, the state itself, leaves the slot empty.
        EXPECT_EQ(t.instance() != nullptr, k > 1);
        if (t.instance()) {
            // A later call resets what the failed set-up left, skipping the
            // blocks it never made.
            instance_state *s = t.instance();
            // Spoiled first, so that finding the marker again proves the reset reached it.
            s->state_marker = 0;
            EXPECT_EQ(reset_instance_state(&t.record), 0u);
            EXPECT_EQ(s->state_marker, TVX_STATE_MARKER);
            if (s->rng && s->rng->mt) {
                EXPECT_EQ(s->rng->mt->index, 625);
            }
            if (s->rng && s->rng->aux20) {
                EXPECT_EQ(s->rng->aux20->value, 0u);
            }
        }
        host.end_task(t);
    }
    // The rounds' tasks have ended by now, so this shows that half-made states were given back
    // whole.
    EXPECT_THAT(host.check(), IsEmpty());
    EXPECT_EQ(host.count_calls("host_fatal"), 0u);
}

TEST_F(InstanceStateTest, OptionFailureIsReturnedAndTheRestIsNotMade) {
    // A negative result of the host's comes back from the set-up bit for bit, not turned into a
    // status of the module's own.
    host.settings().get_option_result = static_cast<int32_t>(0x80008057);
    EXPECT_EQ(init_instance_state(task()), 0x80008057u);
    ASSERT_NE(state(), nullptr);
    // The option is asked for before the tables and the short name are made, so a failure there
    // leaves the tables null and the length 0.
    EXPECT_EQ(state()->special_chars, nullptr);
    EXPECT_EQ(state()->spare_table, nullptr);
    EXPECT_EQ(state()->short_name_len, 0);
    EXPECT_EQ(host.count_calls("host_fill_name8"), 0u);
    EXPECT_EQ(state()->rng->mt->index, 625);  // the generator part was reset before
}

// Seeds the generator as the standard one seeds itself.
void seed_generator(mt_state *mt, uint32_t seed) {
    // Only the words are filled. The index stays at 625 from the set-up, and so the first draw
    // regenerates from these words as the standard generator does.
    mt->words[0] = seed;
    for (uint32_t i = 1; i < 624; ++i) {
        mt->words[i] = 1812433253u * (mt->words[i - 1] ^ (mt->words[i - 1] >> 30)) + i;
    }
}

TEST_F(InstanceStateTest, MersenneTwisterMatchesTheStandardGeneratorOnceSeeded) {
    ASSERT_EQ(init_instance_state(task()), 0u);
    uint32_t seed = 20261222;
    seed_generator(state()->rng->mt, seed);
    std::mt19937 reference(seed);
    // Each block yields 624 draws, so new blocks are made at draws 0, 624, 1248 and 1872.
    for (int i = 0; i < 2000; ++i) {  // crosses several regenerations
        uint32_t y = reference();
        // mt_uniform passes over a zero by itself. Leaving this round without calling it keeps the
        // two generators in step.
        if (y == 0) continue;
        // The factor is the double just below 2 to the power -32. The smallest word, 1, gives
        // about 2.3e-10 and the largest stays under 1, so neither end is reached.
        double expected = static_cast<double>(y) * 0x1.fffffffffffffp-33;
        double got = mt_uniform(state()->rng);
        ASSERT_EQ(got, expected) << i;
        ASSERT_GT(got, 0.0);
        ASSERT_LT(got, 1.0);
    }
}

// A draw lies strictly between 0 and 1: a zero word (the one that tempers
// to 0) is passed over for the next.
TEST_F(InstanceStateTest, MersenneTwisterPassesOverAZeroWord) {
    ASSERT_EQ(init_instance_state(task()), 0u);
    mt_state *mt = state()->rng->mt;
    uint32_t seed = 7;
    seed_generator(mt, seed);
    std::mt19937 reference(seed);
    const double scale = 0x1.fffffffffffffp-33;
    ASSERT_EQ(mt_uniform(state()->rng), static_cast<double>(reference()) * scale);  // regenerates
    // Planted after the first draw, since that draw regenerates the block and would have
    // overwritten it. Tempering only shifts, masks and combines by exclusive or, so a 0 stays 0.
    mt->words[mt->index] = 0;
    // Drops the reference's word at the place where the zero was planted.
    reference();
    EXPECT_EQ(mt_uniform(state()->rng), static_cast<double>(reference()) * scale);
    // A second draw shows that just one word was passed over and the two sequences run on
    // together.
    EXPECT_EQ(mt_uniform(state()->rng), static_cast<double>(reference()) * scale);
}

TEST_F(InstanceStateTest, GeneratorChoiceFollowsWhatTheProcessorReports) {
    ASSERT_EQ(init_instance_state(task()), 0u);
    rng_block *rng = state()->rng;
    EXPECT_EQ(cpu_has_rdrand(), processor_has_rdrand() ? 1 : 0);

    struct Case {
        const char *what;
        bool reported, record_null;
        uint32_t processor_status;
        bool object_absent = false, query_absent = false;  // nothing to ask at all
    };
    // Each row breaks the answer at one place. Apart from the first, the instruction is reported
    // as present, so it is the broken place that must lead to "no".
    const std::vector<Case> cases = {
        {"not reported", false, false, 0},
        {"no processor record", true, true, 0},
        {"processor record not valid", true, false, 1},
        {"no processor-information object", true, false, 0, true, false},
        {"an object without its query", true, false, 0, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        host.settings().rdrand_reported = c.reported;
        host.settings().processor_record_null = c.record_null;
        host.settings().processor_status = c.processor_status;
        host.settings().cpu_info_absent = c.object_absent;
        host.settings().cpu_info_query_absent = c.query_absent;
        host.sync_settings();
        // The order counts: settings are synced first, then the module takes the object anew, and
        // the log is cleared last so that it covers the checks below alone.
        mcn_main(host.context(), 0);  // where the module takes the object from
        host.clear_calls();
        EXPECT_EQ(cpu_has_rdrand(), 0);
        // Asking for mode 1 where the instruction is not available returns 1 and falls back on the
        // Mersenne Twister, so the block can still be drawn from.
        EXPECT_EQ(choose_generator(1, rng), 1);
        EXPECT_EQ(rng->uniform, &mt_uniform);
        if (c.object_absent || c.query_absent) {
            cpu_info_record record{};
            // With nothing to ask, the query answers -1 by itself and no call reaches the host.
            EXPECT_EQ(query_cpu_info(&record), -1);
            EXPECT_EQ(host.count_calls("cpu_info_query"), 0u);
        }
    }
    // The defaults are put back and taken anew by the module, or the last case's missing query
    // would hold for the checks that follow.
    host.settings() = host::HostSettings{};
    host.sync_settings();
    mcn_main(host.context(), 0);
    for (int32_t mode : {0, 2, -1}) {
        // Cleared so that the pointer checked below must have been written by this call.
        rng->uniform = nullptr;
        EXPECT_EQ(choose_generator(mode, rng), 0);
        EXPECT_EQ(rng->uniform, &mt_uniform);
    }
    // The instruction can only be run where the processor has it; elsewhere this part is left out.
    if (processor_has_rdrand()) {
        EXPECT_EQ(choose_generator(1, rng), 0);
        EXPECT_EQ(rng->uniform, &rdrand_uniform);
        for (int i = 0; i < 100; ++i) {
            // This generator needs no block, so null will do. Its range here includes both 0 and
            // 1, unlike that of mt_uniform.
            double u = rdrand_uniform(nullptr);
            EXPECT_GE(u, 0.0);
            EXPECT_LE(u, 1.0);
        }
    }
}

TEST_F(InstanceStateTest, ProcessorQueryIsAskedWithItsFixedArguments) {
    cpu_info_record record{};
    query_cpu_info(&record);
    auto calls = host.calls_named("cpu_info_query");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], 16u);
    EXPECT_EQ(calls[0].args[1], reinterpret_cast<uintptr_t>(&record));
    EXPECT_EQ(calls[0].args[2], 0x10200000u);
}

class StatusToRcTest : public HelperTest {};

TEST_F(StatusToRcTest, MessageCodes) {
    struct Case {
        uint32_t status;
        int32_t code;
    };
    // 0x80149859 has 659 in bits 11 to 21 and 89 below, hence 6590089. Bits 22 to 30 are dropped
    // before anything is judged, so 0x801 with two of them set is still -1. Bit 31 does count:
    // 0x80000801 goes by the ordinary formula to 10001.
    const std::vector<Case> cases = {
        {0x80149859, 6590089},
        {0x80149859 | 0x7fc00000, 6590089},  // host flags do not count
        {0x80149805, 6590005},
        {0x80000803, 10003},
        {0x00000802, -10002},  // bit 31 clear: negative
        {0x00400000, 0},       // bits 0 to 21 clear
        {0x80000000, 0},
        {0x00000801, -1},
        {0x00000801 | 0x00c00000, -1},
        {0x80000801, 10001},  // bit 31 is not masked off
    };
    host_task *task = &host.main_task().record;
    for (const auto &c : cases) {
        EXPECT_EQ(status_to_rc(task, c.status), c.code) << std::hex << c.status;
        // The state is looked up after the call, because nothing in this test sets one up
        // beforehand.
        message_record *m = host.main_task().instance()->message;
        EXPECT_EQ(m->message_code, c.code);
        std::string text = host::Host::message_text(c.status);
        EXPECT_EQ(std::string(m->message_text, m->message_length), text) << std::hex << c.status;
    }
    // A status of 0 after the failures also clears the record's code and length, so no old message
    // is left to be read.
    EXPECT_EQ(status_to_rc(task, 0), 0);
    EXPECT_EQ(host.main_task().instance()->message->message_code, 0);
    EXPECT_EQ(host.main_task().instance()->message->message_length, 0);
}

}  // namespace
}  // namespace tvx::test
