// Each routine beside its baseline, the work its contract cannot avoid, in
// one lean host: BM_<ROUTINE> and BM_<ROUTINE>_baseline, and /props (every
// property, mode x) where properties or transcoding change the call.
// Benchmarks only: nothing here is a test, and no time is asserted.
//   build/x86-linux-bench/bench/tavelnix-bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <string>

#include "bench/bench_support.h"
#include "bench/floors.h"
#include "bench/primitives.h"
#include "bench/series.h"

using tvx::bench::CallCase;
using tvx::host::Arg;

namespace {

Arg num(double v) { return Arg::num(v); }
Arg text(const char *t) { return Arg::chars(t); }

// A description with two UTF-8 letters, which the transcoder rewrites.
const char *const description = "Sales cube, r\xc3\xa9gions\nall regions";

std::vector<Arg> member(const char *member_name) {
    return {num(1), text("SALES"), text(member_name), text(description), text("region=all"), Arg::rc()};
}

struct Pair {
    const char *routine;
    std::vector<Arg> plain;
    std::vector<Arg> properties;  // appended for /props
};

std::vector<Pair> pairs() {
    return {
        {"INSERT_DATASET",
         {num(1), text("SALES"), text("Q1"), text(description), text("quarter=1"), Arg::rc()},
         {text("TRANSFORMATION_TYPE,CSV_FLAG,CSV_FLAG,CSV_SEPARATOR,DATASET_OPTIONS,"
               "ALLOW_READ_PROTECTED_MEMBER"),
          Arg::chars("CSV", 12), Arg::chars("NO_LABELS", 12), Arg::chars("EXTENDED", 12), text(";"),
          text("rows=100"), text("YES")}},
        {"INSERT_HTML",
         {num(1), text("FILENAME:/web/index.htm"), text("index.htm"), text("FILENAME:/web/toc.htm"),
          text("toc.htm"), text(""), text(""), text(""), text(""), text(description), text("lang=en"),
          Arg::rc()},
         {text("ENCODING,NESTED_NAME,COMPANION_FILE,COMPANION_URL,COMPANION_MIMETYPE,GPATH,GPATH_URL"),
          text("utf-8"), text("web"), text("FILENAME:/web/logo.gif"), text("logo.gif"),
          text("image/gif"), text("/web/graphs"), text("http://example.org/graphs")}},
        {"INSERT_PACKAGE", {num(1), num(2), Arg::rc()}, {text("NESTED_NAME"), text("appendix")}},
        {"INSERT_FILE",
         {num(1), text("FILENAME:/data/notes.txt"), text("TEXT"), text("text/plain"), text(description),
          text(""), Arg::rc()},
         {text("PATH,DESTINATION_FILENAME"), text("/reports/2024"), text("notes-q1.txt")}},
        {"INSERT_MDDB", member("CUBE2024"), {}},
        {"INSERT_DMDB", member("DM2024"), {}},
        {"INSERT_FDB", member("FIN2024"), {}},
        {"INSERT_SQLVIEW", member("V_TOTALS"), {}},
        {"INSERT_REF",
         {num(1), text("URL"), text("https://example.org/q1"), text(description), text(""), Arg::rc()},
         {}},
        {"INSERT_CATALOG",
         {num(1), text("SALES"), text("LOOKUPS"), text(description), text(""), Arg::rc()},
         {}},
        {"INSERT_VIEWER",
         {num(1), text("FILENAME:/web/viewer.htm"), text("text/html"), text(description), text(""),
          Arg::rc()},
         {text("VIEWER_TYPE,ENCODING"), text("text"), text("latin1")}},
    };
}

// --tvx_calls=N --tvx_case=NAME: instead of the benchmarks, N calls of the
// case NAME and N of its baseline, for callgrind to count (bench/instruction-counts).
struct Counted {
    int64_t calls = 0;
    std::string name;
    bool done = false;
};
Counted counted;

void register_pair(const CallCase &c) {
    if (counted.calls > 0 && (counted.done || c.name != counted.name)) return;
    // Recorded before the lean host exists: one host is active at a time.
    const tvx::bench::Replay replay = tvx::bench::record_replay(c);
    const tvx::bench::floor_fn floor = tvx::bench::floor_of(c.name);
    auto run_floor = [c, floor](tvx::bench::Runs runs) {
        tvx::bench::set_floor_host(tvx::bench::Bench::get().host.context());
        tvx::bench::run_floor(runs, c, floor);
    };
    if (counted.calls > 0) {
        tvx::bench::run_module(tvx::bench::Runs(counted.calls), c);
        tvx::bench::run_baseline(tvx::bench::Runs(counted.calls), c, replay);
        if (floor != nullptr) run_floor(tvx::bench::Runs(counted.calls));
        counted.done = true;
        return;
    }
    if (floor != nullptr)
        benchmark::RegisterBenchmark(
            ("BM_" + c.name + "_floor").c_str(),
            [run_floor](benchmark::State &s) { run_floor(tvx::bench::Runs(s)); });
    benchmark::RegisterBenchmark(("BM_" + c.name).c_str(), [c](benchmark::State &s) {
        tvx::bench::run_module(tvx::bench::Runs(s), c);
    });
    benchmark::RegisterBenchmark(
        ("BM_" + c.name + "_baseline").c_str(),
        [c, replay](benchmark::State &s) { tvx::bench::run_baseline(tvx::bench::Runs(s), c, replay); });
}

}  // namespace

int main(int argc, char **argv) {
    // The C library would hand freed memory back to the system and fault it
    // in again for the next batch of long values: the host's cost, not the
    // module's, and a noisy one.
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_MMAP_THRESHOLD, 512 << 20);
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--tvx_calls=", 0) == 0) counted.calls = std::stoll(a.substr(12));
        if (a.rfind("--tvx_case=", 0) == 0) counted.name = a.substr(11);
    }
    for (const Pair &p : pairs()) {
        CallCase plain{p.routine, p.routine, p.plain, 0, 0};
        CallCase props{std::string(p.routine) + "/props", p.routine, p.plain, 'x', 'x'};
        props.args.insert(props.args.end(), p.properties.begin(), p.properties.end());
        if (!p.properties.empty()) props.list_arg = static_cast<int32_t>(p.plain.size());
        // Only INSERT_HTML's main file may be a pattern.
        if (std::string(p.routine) == "INSERT_HTML") plain.pattern_arg = props.pattern_arg = 1;
        register_pair(plain);
        // A routine that neither takes properties nor transcodes has no /props.
        if (!p.properties.empty() || tvx::bench::record_replay(props).transcodes()) register_pair(props);
    }
    if (counted.calls > 0) {
        if (!counted.done) std::fprintf(stderr, "tavelnix-bench: no case %s\n", counted.name.c_str());
        return counted.done ? 0 : 1;
    }
    tvx::bench::register_series();
    tvx::bench::register_primitives();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
