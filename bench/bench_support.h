// What the benchmarks share: one lean host with the module loaded, frames
// built once and kept for a loop of calls, and the baseline of each call:
// the work its contract cannot avoid, replayed from what the module did in
// a strict host. The baseline makes, each with the C library's primitive
// where it has one:
// - one host_find_gcb and the walk to the package named;
// - the trimmed length of every character argument, by a scan back from its
//   end (the C library has no search for the last byte that is not a given
//   one): a routine uses a value without its trailing blanks, leading
//   blanks kept, and an all-blank value counts as not given;
// - the host's name checks and comparisons the call asked for, and a memcmp
//   per property keyword;
// - one host_transcode per transcoded value, after the scratch clear the
//   call needs (the whole buffer first, then what the value before can have
//   left there), by memset and memcpy;
// - every block the call keeps, from the same allocator with the same size
//   and flag, filled by memcpy, except the description and the name/value
//   text, which are folded into theirs (fold_line_breaks, memchr and memcpy):
//   each line break becomes one blank, none beside a blank or at the end, a
//   CR before it goes with it, and trailing blanks are dropped. A nested
//   package's texts are copied as they are, and so is a data set's
//   name/value text, which keeps its line breaks;
// - the tail walk and the link.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

extern "C" {
void tvx_measured_module_call(routine_fn insert, call_frame *frame);
void tvx_measured_baseline_call(void *call);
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
};

// What the contract asks of one call, as the module did it in a strict host:
// the blocks it kept (the entry first), the values it transcoded, the name
// checks and the keywords it compared, the character values it measured and
// the texts it made one line.
struct Replay {
    struct Block {
        bool control_block;  // else the current task's allocator
        uint32_t size;
        uint32_t flag;
        // A description or name/value text: the index of its source among
        // `one_line_sources`, folded into the block instead of copied; else -1.
        int32_t one_line = -1;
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
    std::vector<std::string> keywords;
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

// The routine, called on a package refilled every `batch` calls.
void run_module(Runs runs, const CallCase &c, int batch = 64);
// The baseline of the same call on the same host.
void run_baseline(Runs runs, const CallCase &c, const Replay &r, int batch = 64);

}  // namespace tvx::bench
