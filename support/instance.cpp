/*
 * Builds and resets a task's record and draws uniform doubles from a Mersenne Twister or the
 * processor's random instruction. Initialisation hands the record to the host before filling it,
 * so a later failure can leave it partly built, which the reset tolerates. Reset builds a record
 * when the slot is empty, then selects the twister through the `uniform` pointer; choose_generator
 * can switch that pointer later.
 */
#include "support/instance.h"

#include "bridge/host_bridge.h"
#include "bridge/memory.h"
#include "support/text.h"

namespace tvx {

namespace {

const char special_characters[] = " .<(+&!$*);^-/,%|";

// Stores the pointer even when it is null, so that reset_state_record can tell a failed block from
// a usable one.
template <typename T> bool make_block(host_allocator *allocator, T **slot, uint32_t size) {
    *slot = static_cast<T *>(allocate_block(allocator, size, alloc_registration));
    return *slot != nullptr;
}

// Puts the generator part back to its first values. A state left half made
// by a failed initialisation has null blocks, which are skipped.
void reset_state_record(instance_state *state) {
    rng_block *rng = state->rng;
    state->reset_word = 0;
    state->state_marker = TVX_STATE_MARKER;
    if (!rng) return;
    if (rng->mt) {
        // An index of mt_words or more makes mt_uniform rebuild the whole array before its next
        // draw; the words themselves are kept.
        rng->mt->index = mt_words + 1;
        rng->mt->matrix[0] = 0;
        rng->mt->matrix[1] = 0x9908b0dfu;
    }
    rng->rng_word1 = 1;
    rng->rng_word2 = 0;
    if (rng->aux56) {
        rng->aux56->word = 0x80000001u;
        rng->aux56->value = TVX_STATE_MARKER;
        rng->aux56->flag = 0;
    }
    if (rng->aux68) rng->aux68->value = TVX_STATE_MARKER;
    if (rng->aux60) rng->aux60->value = TVX_STATE_MARKER;
    if (rng->aux20) rng->aux20->value = 0;
    choose_generator(0, rng);
}

instance_state *slot_state(host_task *task) {
    return static_cast<instance_state *>(task->slots[instance_slot]);
}

}  // namespace

status_t init_instance_state(host_task *task) {
    host_allocator *allocator = task->allocator;
    instance_state *state =
        static_cast<instance_state *>(allocate_block(allocator, sizeof(instance_state), alloc_instance));
    if (!state) return status_text_no_memory;
    host_set_instance(task, instance_slot, state);

    if (!make_block(allocator, &state->rng, sizeof(rng_block))) return status_text_no_memory;
    rng_block *rng = state->rng;
    if (!make_block(allocator, &rng->aux80, aux80_size) ||
        !make_block(allocator, &rng->aux56, sizeof(aux56_block)) ||
        !make_block(allocator, &rng->aux68, sizeof(aux68_block)) ||
        !make_block(allocator, &rng->aux20, sizeof(aux20_block)) ||
        !make_block(allocator, &rng->aux60, sizeof(aux60_block)) ||
        !make_block(allocator, &rng->mt, sizeof(mt_state))) {
        return status_text_no_memory;
    }
    // The record just made, not whatever the slot holds: a host that kept
    // the slot empty must not send reset and init round in a circle.
    reset_state_record(state);

    // A nonzero result is returned unchanged as the status, and the name and character tables
    // below are then not set up.
    int32_t option = host_get_option("YEARCUTOFF", 10, 0, 0, 0, state->year_cutoff, 0, task);
    if (option != 0) return static_cast<status_t>(option);

    host_fill_name8(state->short_name);
    state->short_name_len = static_cast<int16_t>(wzstrip(state->short_name, 8));

    if (!make_block(allocator, &state->special_chars, char_table_size)) return status_text_no_memory;
    // The table is indexed by byte value, cast to unsigned so that no character can give a
    // negative index. The closing NUL ends the loop and gets no mark.
    for (const char *c = special_characters; *c; ++c) {
        state->special_chars[static_cast<uint8_t>(*c)] = 1;
    }
    if (!make_block(allocator, &state->spare_table, char_table_size)) return status_text_no_memory;
    return status_ok;
}

status_t reset_instance_state(host_task *task) {
    instance_state *state = slot_state(task);
    if (!state) {
        // Success is judged by the slot rather than the status, so a partly built record is still
        // accepted and reset.
        init_instance_state(task);
        state = slot_state(task);
    }
    if (!state) {
        host_fatal(fatal_out_of_memory, 0);
        return status_ok;
    }
    reset_state_record(state);
    return status_ok;
}

// The result lies strictly between 0 and 1. The factor is just under 2^-32, so 0x80000000 gives
// just under 0.5 and the largest word stays below 1.
double TVX_CDECL mt_uniform(rng_block *rng) {
    mt_state *mt = rng->mt;
    const uint32_t upper = 0x80000000u, lower = 0x7fffffffu;
    for (;;) {
        if (mt->index >= mt_words) {
            uint32_t *w = mt->words;
            // The update works in place and in order: with the standard 624 words, k = 227 wraps
            // to word 0, which this pass has already rebuilt, as the recurrence requires.
            for (int32_t k = 0; k < mt_words; ++k) {
                uint32_t y = (w[k] & upper) | (w[(k + 1) % mt_words] & lower);
                w[k] = w[(k + 397) % mt_words] ^ (y >> 1) ^ mt->matrix[y & 1u];
            }
            mt->index = 0;
        }
        uint32_t y = mt->words[mt->index++];
        // These four steps map words one to one, so y ends as zero only when the stored word is
        // zero.
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        // Zero would make the draw 0, which the generator never returns.
        if (y != 0) return static_cast<double>(y) * 0x1.fffffffffffffp-33;
    }
}

double TVX_CDECL rdrand_uniform(rng_block *rng) {
    (void)rng;
    uint32_t value;
    unsigned char ok;
    // The instruction writes `ok`; the check cannot see into the asm.
    do {  // NOLINT(bugprone-infinite-loop)
        // The carry flag tells whether a random value was delivered; setc copies it to `ok`, and
        // the loop retries until it is set.
        __asm__ volatile("rdrand %0\n\tsetc %1" : "=r"(value), "=qm"(ok) : : "cc");
    } while (!ok);
    // Both ends can occur here, unlike in mt_uniform: 0 gives 0.0, and 0xffffffff gives 1 - 2^-64,
    // which rounds to 1.0.
    return static_cast<double>(value) * 0x1.00000001p-32;
}

// Returns 1 only when mode 1 finds no hardware support and falls back to the twister. Every other
// mode selects the twister and returns 0.
int32_t choose_generator(int32_t mode, rng_block *rng) {
    if (mode == 1) {
        if (cpu_has_rdrand() == 1) {
            rng->uniform = rdrand_uniform;
            return 0;
        }
        rng->uniform = mt_uniform;
        return 1;
    }
    rng->uniform = mt_uniform;
    return 0;
}

int32_t cpu_has_rdrand() {
    cpu_info_record record;
    // Cleared first because query_cpu_info can return without touching the record; `processor` is
    // then null and the answer is 0.
    fill_bytes(&record, 0, sizeof(record));
    query_cpu_info(&record);
    const processor_record *processor = record.processor;
    if (!processor || processor->status != 0) return 0;
    return (processor->feature_word & rdrand_feature_bit) ? 1 : 0;
}

int32_t query_cpu_info(cpu_info_record *record) {
    if (!g_cpu_info || !g_cpu_info->query) return -1;
    return g_cpu_info->query(cpu_info_query, record, cpu_info_flags);
}

}  // namespace tvx
