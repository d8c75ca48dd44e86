/*
 * Repeats one call with its first allocation request failing, then its second, and so on, until a
 * call finishes without reaching the planned failure. The loop counts and gathers statuses, while
 * each round builds a host, warms it up, takes its baselines, makes the call and compares.
 * Baselines and the planned failure must come after the warm-up, or that call would distort the
 * counts or use up the failure.
 */
#include "sweep.h"

#include "module_fixture.h"

namespace tvx::test {
namespace {

using ::testing::IsEmpty;

std::vector<size_t> entry_counts(host::Host &h) {
    std::vector<size_t> counts;
    // A host without a control block has no packages to walk; the empty result still compares
    // equal before and after.
    if (!h.has_control_block()) return counts;
    for (package *p = h.control_block().record.packages; p; p = p->next) {
        counts.push_back(host::entries_of(p).size());
    }
    return counts;
}

size_t total(const std::vector<size_t> &counts) {
    size_t n = 0;
    for (size_t c : counts) n += c;
    return n;
}

// The scratch buffer comes and goes with transcoding; it is the control
// block's, not the call's.
size_t live_without_scratch(host::Host &h) {
    return h.control_block().allocator->live_count() - (h.control_block().record.scratch ? 1 : 0);
}

// One call with request k failing. Returns false once the call made no
// failing request.
bool fail_request(const Sweep &s, int k, std::vector<uint32_t> *seen) {
    LoadedHost own;
    EXPECT_TRUE(own.module) << own.error;
    if (!own.module) return false;
    host::Host &h = own.host;
    host::Module *m = own.module.get();
    if (s.arrange) s.arrange(h, *m);
    std::vector<Arg> warm = s.args;
    // Without an identifier the warm-up is refused, which leaves a message but no entry.
    warm.at(0) = Arg::missing();
    m->call(s.routine, warm);

    const std::vector<size_t> before = entry_counts(h);
    const size_t live = live_without_scratch(h);
    h.fault_plan().fail_nth(k);
    CallResult r = m->call(s.routine, s.args, s.mode);
    const bool injected = h.fault_plan().injected() > 0;
    h.fault_plan().clear();
    EXPECT_FALSE(r.refused) << r.refusal;
    EXPECT_TRUE(r.rc.has_value());
    if (!r.rc) return false;

    if (!injected) {
        EXPECT_EQ(*r.rc, 0.0);
        EXPECT_EQ(total(entry_counts(h)), total(before) + 1);
        if (s.after_success) s.after_success(h);
    } else {
        // Going through the signed type matters: converting a negative double straight to an
        // unsigned integer is undefined.
        const uint32_t status = static_cast<uint32_t>(static_cast<int32_t>(*r.rc));
        seen->push_back(status);
        const std::vector<uint32_t> allowed =
            s.statuses.empty() ? std::vector<uint32_t>{status_no_memory, status_text_no_memory,
                                                       host::host_status_no_memory}
                               : s.statuses;
        EXPECT_THAT(status, ::testing::AnyOfArray(allowed));
        instance_state *state = h.main_task().instance();
        EXPECT_NE(state, nullptr);
        if (state) {
            EXPECT_EQ(state->message->message_code, message_code_of(status));
        }
        const size_t kept = s.kept_blocks ? s.kept_blocks(h) : 0;
        // The baseline excludes the scratch buffer, so a buffer first made during this call does
        // not look like a leak.
        EXPECT_EQ(live_without_scratch(h), live + kept);
        if (s.after_failure) {
            s.after_failure(h, k, status);
        } else {
            EXPECT_EQ(entry_counts(h), before);
        }
        EXPECT_THAT(h.check(), IsEmpty());
    }
    return injected;
}

}  // namespace

std::vector<uint32_t> sweep_allocation_failures(const Sweep &s) {
    std::vector<uint32_t> seen;
    for (int k = 1;; ++k) {
        SCOPED_TRACE("failing request " + std::to_string(k));
        if (k > s.most) {
            ADD_FAILURE() << s.routine << " still fails after " << s.most << " requests";
            break;
        }
        // A module that did not load or a call without a return code also ends the loop here.
        if (!fail_request(s, k, &seen)) break;
    }
    // A call that asks for nothing would make the sweep test nothing.
    EXPECT_FALSE(seen.empty()) << s.routine << " made no request to fail";
    return seen;
}

Sweep sweep_on_package_one(std::string routine, std::vector<Arg> args, uint8_t mode) {
    Sweep s;
    s.routine = std::move(routine);
    s.args = std::move(args);
    s.mode = mode;
    s.arrange = [](host::Host &h, host::Module &) {
        h.control_block().transcoder.mode = host::TranscodeMode::always_rewrite;
        h.add_package(1);
    };
    return s;
}

}  // namespace tvx::test
