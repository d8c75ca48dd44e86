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

// --tvx_model: instead of the benchmarks, for each pair what its call cannot
// avoid (bench/report's cost model): bytes read and written, service calls,
// arguments, keyword rows passed, record words stored, entries walked.
bool model_only = false;

void print_model(const CallCase &c, const tvx::bench::Replay &r) {
    size_t argument_bytes = 0, arguments = c.args.size(), scanned = 0, transcoded = 0, cleared = 0;
    for (const Arg &a : c.args)
        if (a.kind == Arg::Kind::chars)
            argument_bytes += a.width >= 0 && static_cast<size_t>(a.width) > a.text.size()
                                  ? static_cast<size_t>(a.width)
                                  : a.text.size();
    if (r.list_arg > 0) scanned += c.args.at(static_cast<size_t>(r.list_arg - 1)).text.size();
    for (int32_t k : r.file_args) scanned += c.args.at(static_cast<size_t>(k - 1)).text.size();
    size_t before = r.scratch_size;
    for (const std::string &v : r.transcoded) {
        transcoded += v.size();
        cleared += before;
        before = v.size() + 1;
    }
    size_t kept = 0, words = 0, services = 1 + r.checked_names.size() + r.transcoded.size(), rows = 0,
           comparisons = 0;
    for (const tvx::bench::Replay::Block &b : r.blocks) {
        services += 1 + b.releases.size();
        words += b.fields.size();
        if (b.one_line >= 0)
            kept += r.one_line_sources.at(static_cast<size_t>(b.one_line)).size();
        else
            kept += b.copied;
    }
    if (r.libname_at >= 0) words += 3;  // the padded library name, the member name and its length
    for (const tvx::bench::Replay::Lookup &l : r.lookups) {
        for (size_t i = 0; i < l.table->count; ++i) {
            ++rows;
            if (static_cast<size_t>(l.table->rows[i].length) != l.word.size()) continue;
            ++comparisons;
            if (std::string(l.table->rows[i].name, l.word.size()) == l.word) break;
        }
    }
    std::printf(
        "{\"name\": \"%s\", \"arguments\": %zu, \"argument_bytes\": %zu, \"scanned_bytes\": %zu, "
        "\"transcoded_bytes\": %zu, \"cleared_bytes\": %zu, \"kept_bytes\": %zu, \"services\": %zu, "
        "\"comparisons\": %zu, \"rows\": %zu, \"record_words\": %zu, \"transcodings\": %zu}\n",
        c.name.c_str(), arguments, argument_bytes, scanned, transcoded, cleared, kept, services,
        comparisons, rows, words, r.transcoded.size());
}

// --tvx_emit_baselines: instead of the benchmarks, bench/baselines.inc: each
// pair's baseline compiled from its replay.
bool emit_only = false;

void register_pair(const CallCase &c) {
    if (emit_only) {
        tvx::bench::emit_compiled_baseline(c, tvx::bench::record_replay(c));
        return;
    }
    if (model_only) {
        print_model(c, tvx::bench::record_replay(c));
        return;
    }
    if (counted.calls > 0 && (counted.done || c.name != counted.name)) return;
    // Recorded before the lean host exists: one host is active at a time.
    const tvx::bench::Replay replay = tvx::bench::record_replay(c);
    const tvx::bench::floor_fn floor = tvx::bench::floor_of(c.name);
    const uint32_t scratch = replay.scratch_size;
    auto run_floor = [c, floor, scratch](tvx::bench::Runs runs) {
        tvx::bench::set_floor_host(tvx::bench::Bench::get().host.context());
        tvx::bench::run_floor(runs, c, floor, scratch);
    };
    if (counted.calls > 0) {
        tvx::bench::run_module(tvx::bench::Runs(counted.calls), c, scratch);
        tvx::bench::run_baseline(tvx::bench::Runs(counted.calls), c, replay);
        if (floor != nullptr) run_floor(tvx::bench::Runs(counted.calls));
        counted.done = true;
        return;
    }
    if (floor != nullptr)
        benchmark::RegisterBenchmark(
            ("BM_" + c.name + "_floor").c_str(),
            [run_floor](benchmark::State &s) { run_floor(tvx::bench::Runs(s)); });
    benchmark::RegisterBenchmark(("BM_" + c.name).c_str(), [c, scratch](benchmark::State &s) {
        tvx::bench::run_module(tvx::bench::Runs(s), c, scratch);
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
        if (a == "--tvx_model") model_only = true;
        if (a == "--tvx_emit_baselines") emit_only = true;
        if (a.rfind("--tvx_short_primitives=", 0) == 0) {
            tvx::bench::run_short_primitives(std::stoll(a.substr(23)));
            return 0;
        }
    }
    if (emit_only)
        std::printf("// Made by `tavelnix-bench --tvx_emit_baselines > bench/baselines.inc` from the\n"
                    "// module's replays, not by hand: each pair's baseline, its steps written out.\n"
                    "// clang-format off\n// NOLINTBEGIN\n"
                    "const CompiledBaseline compiled_baselines[] = {\n");
    for (const Pair &p : pairs()) {
        CallCase plain{p.routine, p.routine, p.plain, 0, 0, -1, -1, {}};
        CallCase props{std::string(p.routine) + "/props", p.routine, p.plain, 'x', 'x', -1, -1, {}};
        props.args.insert(props.args.end(), p.properties.begin(), p.properties.end());
        if (!p.properties.empty()) props.list_arg = static_cast<int32_t>(p.plain.size());
        // Only INSERT_HTML's main file may be a pattern.
        if (std::string(p.routine) == "INSERT_HTML") plain.pattern_arg = props.pattern_arg = 1;
        // The file arguments: INSERT_HTML's four, INSERT_FILE's and INSERT_VIEWER's one.
        if (std::string(p.routine) == "INSERT_HTML")
            plain.file_positions = props.file_positions = {1, 3, 5, 7};
        else if (std::string(p.routine) == "INSERT_FILE" || std::string(p.routine) == "INSERT_VIEWER")
            plain.file_positions = props.file_positions = {1};
        register_pair(plain);
        // A routine that neither takes properties nor transcodes has no /props.
        if (!p.properties.empty() || tvx::bench::record_replay(props).transcodes()) register_pair(props);
    }
    if (emit_only) {
        std::printf("{nullptr, 0, nullptr},\n};\n// NOLINTEND\n// clang-format on\n");
        return 0;
    }
    if (model_only) return 0;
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
