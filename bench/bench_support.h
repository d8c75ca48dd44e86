// What the benchmarks share: one lean host with the module loaded, frames
// built once and kept for a loop of calls, and the baseline of each call:
// the steps its contract requires, each made once, replayed from what the
// module did in a strict host, with the C library's primitive where it has
// one. docs/performance.md lists the steps and what requires each.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

extern "C" {
void tvx_measured_module_call(routine_fn insert, call_frame *frame);
void tvx_measured_baseline_call(void *call, call_frame *frame);
void tvx_measured_floor_call(void (*floor)(call_frame *), call_frame *frame);
}

namespace tvx::bench {

// A call frame with its values, built once; the routine may be called on it
// any number of times.
class Frame {
public:
    Frame(const std::vector<host::Arg> &args, host_task *task, uint8_t mode);
    call_frame *get() { return reinterpret_cast<call_frame *>(words_.data()); }
    double rc() const { return rc_ != nullptr ? *rc_ : 0; }

private:
    std::vector<uint32_t> words_;
    std::vector<double> numbers_;
    static constexpr size_t line = 64;
    std::vector<char> texts_;  // the character values, each on a line of its own
    std::vector<char_arg> chars_;
    double *rc_ = nullptr;
};

// The lean host every benchmark runs in, with the module loaded (strictly,
// then made lean before the first package exists).
struct Bench {
    host::Host host;
    std::unique_ptr<host::Module> module;

    static Bench &get();
    // An empty package with this identifier at the end of the list.
    package *fresh_package(int32_t id);
    // Gives the scratch buffer back, so that no benchmark inherits the size
    // an earlier one grew it to.
    void reset_scratch();
    // A zeroed scratch buffer of `size` bytes (none for 0): the state each
    // side of a pair starts its calls from.
    void prepare_scratch(uint32_t size);
    gcb_dmp &gcb() { return host.control_block().record; }
};

// One call as a benchmark makes it: routine, arguments, call mode and the
// control block's transcode mode.
struct CallCase {
    std::string name;  // the benchmark's name
    std::string routine;
    std::vector<host::Arg> args;
    uint8_t mode = 0;
    int32_t gcb_transcode_mode = 0;
    // The argument (from 0) that lists the properties; -1 when none does.
    int32_t list_arg = -1;
    // The argument (from 0) whose file name may be a pattern; -1 when none.
    int32_t pattern_arg = -1;
    // The arguments (from 0) that take a file argument.
    std::vector<int32_t> file_positions;
};

// A table of keywords as a routine searches it (tavelnix/keywords.h): the
// rows in the order the routine compares them.
struct KeywordTable {
    struct Row {
        const char *name;
        int32_t length;
        int32_t code;  // what the word stands for (a property's: the routine's key)
    };
    const char *name;
    const Row *rows;
    size_t count;
};

// What the contract asks of one call, as the module did it in a strict host:
// the blocks it made (the ones it kept and the ones it released before it
// returned) with what each holds at the end, the values it transcoded, the
// name checks, the keyword lookups and the texts it made one line.
struct Replay {
    enum : size_t { resize_slots = 4 };
    // A word of a record the call fills: a constant, or the address of a
    // block the call made or of a package the host holds.
    struct Field {
        enum class Kind : uint8_t { constant, block, package };
        uint32_t offset;
        Kind kind;
        uint32_t value;  // the constant, the block's index in `blocks`, the package's id
    };
    struct Block {
        bool control_block;  // else the current task's allocator
        uint32_t size;
        uint32_t flag;
        // A description or name/value text: the index of its source among
        // `one_line_sources`, folded into the block instead of copied; else -1.
        int32_t one_line = -1;
        // A block the call resizes with host_realloc: made and filled first
        // (kept in slot `resized_into` until then), resized by the block
        // that names the slot in `resized_from`; else -1.
        int32_t resized_into = -1;
        int32_t resized_from = -1;
        // A record (the entry, or a block that holds the address of another):
        // its words as the call left them, every word a zeroed block does
        // not already have; a text is copied instead, `copied` bytes of it.
        bool record = false;
        std::vector<Field> fields;
        uint32_t copied = 0;
        // Where a text is copied from: the argument (from 1) whose trimmed
        // value holds it, at this offset; 0 for none (then any bytes).
        int32_t source_arg = 0;
        uint32_t source_offset = 0;
        // Released before the call returns: after the block of this index
        // was made (the call's scratch copies and replaced values); else -1.
        int32_t released_after = -1;
        std::vector<int32_t> releases;  // the blocks released after this one was made
        uint32_t resized_size = 0;      // a resize's: the size of the block it resizes
    };
    std::vector<Block> blocks;  // in the order the call made them
    int32_t entry = -1;         // the entry's index in `blocks`
    // A library member's entry: the blank-padded library name and the member
    // name, copied from the arguments that give them (offsets in the entry).
    int32_t libname_at = -1, member_length_at = -1, member_name_at = -1;
    int32_t library_arg = 0, member_arg = 0;  // arguments from 1
    // The texts the entry's description and name/value were folded from
    // (after transcoding when the call transcodes).
    std::vector<std::string> one_line_sources;
    // The argument each one-line text is folded from (its trimmed value), or
    // 0 for a value the transcoder made.
    std::vector<int32_t> one_line_args;
    std::vector<std::string> transcoded;  // each value as handed to the transcoder
    std::vector<std::string> checked_names;
    // One keyword looked up: the table's rows of the word's length compared
    // in order until one matches, by the host (host_memcmp, the word first
    // or the row first) or without regard to case (through the host's fold
    // table, or host_names_equal while the host's collation asks for it).
    struct Lookup {
        const KeywordTable *table;
        enum class Compare : uint8_t { word_first, row_first, case_blind } compare;
        std::string word;
    };
    std::vector<Lookup> lookups;
    // Arguments from 1: the property list, split at its commas; the file
    // arguments (keyword, colon, name), split at their colon; the file name
    // searched for a pattern's '*'.
    int32_t list_arg = 0;
    std::vector<int32_t> file_args;
    int32_t pattern_arg = 0;
    // The scratch buffer's size after the call: both sides start from a
    // zeroed buffer of it, so neither grows it inside the timing.
    uint32_t scratch_size = 0;
    size_t host_calls = 0;
    bool transcodes() const { return !transcoded.empty(); }
};

// Runs the case twice in a strict host of its own and reads the second call.
Replay record_replay(const CallCase &c);

// The rule every description and name/value text follows, done the way the
// baseline does it: each line break (`line_break`) becomes one blank, and
// none where the copy so far is empty or ends in a blank, where the next
// byte is a blank, or at the very end; a CR just before a line break goes
// too; trailing blanks are dropped. The pieces between line breaks are found
// with memchr and copied with memcpy. Writes at most `length` bytes to `out`
// and returns how many it kept.
size_t fold_line_breaks(const char *text, size_t length, char line_break, char *out);

// How many calls a run makes: a benchmark's loop, or a fixed count (for
// instruction counts under callgrind). Every `batch` calls `refill` runs,
// outside the timing.
class Runs {
public:
    explicit Runs(benchmark::State &state) : state_(&state) {}
    explicit Runs(int64_t count) : count_(count) {}
    benchmark::State *state() const { return state_; }

    template <typename Call, typename Refill> void each(int batch, Call call, Refill refill) {
        int in_batch = 0;
        auto one = [&] {
            call();
            if (++in_batch != batch) return;
            if (state_ != nullptr) state_->PauseTiming();
            refill();
            in_batch = 0;
            if (state_ != nullptr) state_->ResumeTiming();
        };
        if (state_ != nullptr) {
            for (auto _ : *state_) one();
        } else {
            for (int64_t i = 0; i < count_; ++i) one();
        }
    }

private:
    benchmark::State *state_ = nullptr;
    int64_t count_ = 0;
};

// The routine, called on a package refilled every `batch` calls, from a
// zeroed scratch buffer of `scratch_size` bytes.
void run_module(Runs runs, const CallCase &c, uint32_t scratch_size, int batch = 64);
// A floor (bench/floors.h) of the same call, as run_module calls the routine.
void run_floor(Runs runs, const CallCase &c, void (*floor)(call_frame *), uint32_t scratch_size,
               int batch = 64);
// The baseline of the same call on the same host.
void run_baseline(Runs runs, const CallCase &c, const Replay &r, int batch = 64);
// The case's compiled baseline, made from its replay, as one entry of
// bench/baselines.inc (--tvx_emit_baselines prints the whole file).
void emit_compiled_baseline(const CallCase &c, const Replay &r);

}  // namespace tvx::bench
