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
void tvx_measured_baseline_call(void *call);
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
    std::vector<std::string> texts_;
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
};

// What the contract asks of one call, as the module did it in a strict host:
// the blocks it kept (the entry first), the values it transcoded, the name
// checks and the keywords it compared, the character values it measured and
// the texts it made one line.
struct Replay {
    enum : size_t { resize_slots = 4 };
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
    };
    std::vector<Block> kept;  // kept[0] is the entry
    // Every character argument as the frame holds it, padding and all: a
    // routine uses no value without its trimmed length.
    std::vector<std::string> character_args;
    // The texts the entry's description and name/value were folded from
    // (after transcoding when the call transcodes).
    std::vector<std::string> one_line_sources;
    int32_t entry_type = 0;
    std::vector<std::string> transcoded;  // each value as handed to the transcoder
    std::vector<std::string> checked_names;
    // The host's comparisons the call asked for (host_memcmp, host_names_equal).
    std::vector<std::pair<std::string, std::string>> compared, compared_names;
    // The property list, split at its commas; the file arguments (keyword,
    // colon, name), split at their colon; the file name searched for a
    // pattern's '*'.
    std::string property_list;
    std::vector<std::string> file_args;
    std::string pattern_name;
    size_t host_calls = 0;
    bool transcodes() const { return !transcoded.empty(); }
    // The size of the block waiting in resize slot `slot`.
    uint32_t kept_size_of(int32_t slot) const {
        for (const Block &b : kept)
            if (b.resized_into == slot) return b.size;
        return 0;
    }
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

// The routine, called on a package refilled every `batch` calls.
void run_module(Runs runs, const CallCase &c, int batch = 64);
// A floor (bench/floors.h) of the same call, as run_module calls the routine.
void run_floor(Runs runs, const CallCase &c, void (*floor)(call_frame *), int batch = 64);
// The baseline of the same call on the same host.
void run_baseline(Runs runs, const CallCase &c, const Replay &r, int batch = 64);

}  // namespace tvx::bench
