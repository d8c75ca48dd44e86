// How a call's cost grows with its input, each series with Google
// Benchmark's fitted complexity. The packages and entries a series starts
// from are made by the bench itself, as the host would have them, so that
// setting up 100000 of them costs no more than linear time.
#include "bench/series.h"

#include <string>
#include <vector>

#include "bench/bench_support.h"

namespace tvx::bench {

using host::Arg;

namespace {

// Packages and entries made directly in the control block's list, released
// again at the end of the benchmark.
class Made {
public:
    explicit Made(Bench &b) : b_(b) {}
    ~Made() {
        for (package *p : packages_) b_.host.release_package(p);
    }
    Made(const Made &) = delete;
    Made &operator=(const Made &) = delete;

    // A package linked at the end of the list, without a walk.
    package *add_package(int32_t id) {
        gcb_dmp &g = b_.gcb();
        auto *p =
            static_cast<package *>(g.allocator->allocate(g.allocator, sizeof(package), alloc_zeroed));
        p->id = id;
        if (tail_ == nullptr) {
            tail_ = g.packages;
            while (tail_ != nullptr && tail_->next != nullptr) tail_ = tail_->next;
        }
        (tail_ != nullptr ? tail_->next : g.packages) = p;
        tail_ = p;
        packages_.push_back(p);
        return p;
    }

    // An empty entry of `type` (a nested package's when `nested`), linked
    // after `after` (at the start when null); returns it.
    package_entry *add_entry(package *pkg, package_entry *after, int32_t type,
                             package *nested = nullptr) {
        gcb_dmp &g = b_.gcb();
        auto *e = static_cast<package_entry *>(
            g.allocator->allocate(g.allocator, entry_size_of(type), alloc_zeroed));
        e->entry_type = type;
        e->owner = pkg;
        e->header_constant = entry_header_constant;
        if (nested != nullptr) reinterpret_cast<nested_package_entry *>(e)->nested_package = nested;
        (after != nullptr ? after->next : pkg->first_entry) = e;
        return e;
    }

private:
    Bench &b_;
    package *tail_ = nullptr;
    std::vector<package *> packages_;
};

// Releases the entries behind `keep` (all of them when null).
void drop_entries_after(Bench &b, package *pkg, package_entry *keep) {
    package_entry *e = keep != nullptr ? keep->next : pkg->first_entry;
    (keep != nullptr ? keep->next : pkg->first_entry) = nullptr;
    while (e != nullptr) {
        package_entry *next = e->next;
        b.host.release_entry(e);
        e = next;
    }
}

// Calls the routine on the frame in the loop; every `batch` calls the
// entries added since the start are dropped (outside the timing).
void loop(benchmark::State &state, Frame &frame, routine_fn insert, package *pkg, package_entry *keep,
          int batch) {
    Bench &b = Bench::get();
    int in_batch = 0;
    for (auto _ : state) {
        tvx_measured_module_call(insert, frame.get());
        if (++in_batch == batch) {
            state.PauseTiming();
            drop_entries_after(b, pkg, keep);
            in_batch = 0;
            state.ResumeTiming();
        }
    }
    drop_entries_after(b, pkg, keep);
    if (frame.rc() != 0) state.SkipWithError("the call failed");
    state.SetComplexityN(state.range(0));
}

routine_fn entry_of(const char *routine) {
    Bench &b = Bench::get();
    return b.module->entry(b.module->slot_of(routine));
}

std::vector<Arg> ref_args(int32_t id, std::string reference) {
    return {
        Arg::num(id),   Arg::chars("URL"), Arg::chars(std::move(reference)), Arg::chars("Source data"),
        Arg::chars(""), Arg::rc()};
}

// Appends to a package that holds n entries: the walk to its tail is the
// host's list layout, one pointer per entry.
void append(benchmark::State &state) {
    Bench &b = Bench::get();
    b.reset_scratch();
    Made made(b);
    package *pkg = made.add_package(500);
    package_entry *last = nullptr;
    for (int64_t i = 0; i < state.range(0); ++i) last = made.add_entry(pkg, last, entry_ref);
    Frame frame(ref_args(500, "https://example.org/q1"), &b.host.main_task().record, 0);
    loop(state, frame, entry_of("INSERT_REF"), pkg, last, 64);
}

// Nests the head of a chain of n packages (each holding the next) into an
// empty package: the cycle check walks the chain once.
void cycle_check_chain(benchmark::State &state) {
    Bench &b = Bench::get();
    Made made(b);
    package *target = made.add_package(500);
    std::vector<package *> chain;
    for (int64_t i = 0; i < state.range(0); ++i)
        chain.push_back(made.add_package(1000 + static_cast<int32_t>(i)));
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        made.add_entry(chain[i], nullptr, entry_nested_package, chain[i + 1]);
    Frame frame({Arg::num(500), Arg::num(1000), Arg::rc()}, &b.host.main_task().record, 0);
    loop(state, frame, entry_of("INSERT_PACKAGE"), target, nullptr, 64);
}

// Nests the top of a diamond chain of depth d: two packages a level, each
// holding both of the level below, so 2^d paths lead to the bottom.
void cycle_check_diamond(benchmark::State &state) {
    Bench &b = Bench::get();
    Made made(b);
    package *target = made.add_package(500);
    const auto depth = static_cast<int32_t>(state.range(0));
    std::vector<package *> level;
    for (int32_t d = 0; d <= depth; ++d) {
        std::vector<package *> here = {made.add_package(1000 + 2 * d), made.add_package(1001 + 2 * d)};
        if (!level.empty())
            for (package *p : level)
                made.add_entry(p, made.add_entry(p, nullptr, entry_nested_package, here[0]),
                               entry_nested_package, here[1]);
        level = here;
    }
    Frame frame({Arg::num(500), Arg::num(1000), Arg::rc()}, &b.host.main_task().record, 0);
    loop(state, frame, entry_of("INSERT_PACKAGE"), target, nullptr, 64);
}

// A value of n bytes, kept as given (plain) or transcoded first.
void value_length(benchmark::State &state, uint8_t mode) {
    Bench &b = Bench::get();
    b.reset_scratch();
    Made made(b);
    package *pkg = made.add_package(500);
    Frame frame(ref_args(500, std::string(static_cast<size_t>(state.range(0)), 'v')),
                &b.host.main_task().record, mode);
    loop(state, frame, entry_of("INSERT_REF"), pkg, nullptr, 64);
}

// A short transcoded value on a control block whose buffer a value of n
// bytes has grown: each call's first transcoding clears the whole buffer.
void short_after_long(benchmark::State &state) {
    Bench &b = Bench::get();
    b.reset_scratch();
    Made made(b);
    package *pkg = made.add_package(500);
    routine_fn insert = entry_of("INSERT_REF");
    Frame long_call(ref_args(500, std::string(static_cast<size_t>(state.range(0)), 'v')),
                    &b.host.main_task().record, 'x');
    insert(long_call.get());
    Frame frame(ref_args(500, "https://example.org/q1"), &b.host.main_task().record, 'x');
    loop(state, frame, insert, pkg, nullptr, 64);
}

// INSERT_HTML with n companion files, each with its URL and MIME type.
void html_companions(benchmark::State &state, uint8_t mode) {
    Bench &b = Bench::get();
    b.reset_scratch();
    Made made(b);
    package *pkg = made.add_package(500);
    std::vector<Arg> args = {Arg::num(500), Arg::chars("FILENAME:/web/index.htm"),
                             Arg::chars("index.htm")};
    for (int k = 0; k < 6; ++k) args.push_back(Arg::chars(""));
    args.push_back(Arg::chars("Start page"));
    args.push_back(Arg::chars("lang=en"));
    args.push_back(Arg::rc());
    std::string list;
    std::vector<Arg> values;
    for (int64_t i = 0; i < state.range(0); ++i) {
        list += (i == 0 ? "" : ",");
        list += "COMPANION_FILE,COMPANION_URL,COMPANION_MIMETYPE";
        values.push_back(Arg::chars("FILENAME:/web/logo" + std::to_string(i) + ".gif"));
        values.push_back(Arg::chars("logo" + std::to_string(i) + ".gif"));
        values.push_back(Arg::chars("image/gif"));
    }
    args.push_back(Arg::chars(list));
    args.insert(args.end(), values.begin(), values.end());
    Frame frame(args, &b.host.main_task().record, mode);
    loop(state, frame, entry_of("INSERT_HTML"), pkg, nullptr, 16);
}

// An append to the last of n packages: the lookup walks the list.
void package_lookup(benchmark::State &state) {
    Bench &b = Bench::get();
    b.reset_scratch();
    Made made(b);
    for (int64_t i = 1; i < state.range(0); ++i) made.add_package(1000 + static_cast<int32_t>(i));
    package *pkg = made.add_package(500);
    Frame frame(ref_args(500, "https://example.org/q1"), &b.host.main_task().record, 0);
    loop(state, frame, entry_of("INSERT_REF"), pkg, nullptr, 64);
}

}  // namespace

void register_series() {
    using benchmark::oN;
    benchmark::RegisterBenchmark("series_append", append)
        ->RangeMultiplier(10)
        ->Range(1, 100000)
        ->Complexity(oN);
    benchmark::RegisterBenchmark("series_cycle_check_chain", cycle_check_chain)
        ->RangeMultiplier(10)
        ->Range(1, 100000)
        ->Complexity(oN);
    benchmark::RegisterBenchmark("series_cycle_check_diamond", cycle_check_diamond)
        ->Arg(1)
        ->DenseRange(10, 60, 10)
        ->Complexity(oN);
    benchmark::RegisterBenchmark("series_value_length/plain", value_length, uint8_t{0})
        ->RangeMultiplier(8)
        ->Range(8, 65535)
        ->Complexity(oN);
    benchmark::RegisterBenchmark("series_value_length/transcoded", value_length, uint8_t{'x'})
        ->RangeMultiplier(8)
        ->Range(8, 65535)
        ->Complexity(oN);
    benchmark::RegisterBenchmark("series_short_after_long", short_after_long)
        ->RangeMultiplier(8)
        ->Range(8, 65535)
        ->Complexity(oN);
    benchmark::RegisterBenchmark("series_html_companions/plain", html_companions, uint8_t{0})
        ->RangeMultiplier(10)
        ->Range(1, 1000)
        ->Complexity(oN);
    benchmark::RegisterBenchmark("series_html_companions/transcoded", html_companions, uint8_t{'x'})
        ->RangeMultiplier(10)
        ->Range(1, 1000)
        ->Complexity(oN);
    benchmark::RegisterBenchmark("series_package_lookup", package_lookup)
        ->RangeMultiplier(10)
        ->Range(1, 100000)
        ->Complexity(oN);
}

}  // namespace tvx::bench
