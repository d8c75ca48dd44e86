// Random calls of every routine through the loaded module, as a careless or
// hostile program might make them: argument counts anywhere the table
// allows, either type where it allows both, texts built from the routines'
// own keywords, file arguments, separators, blanks, line breaks and bytes
// the transcoder rewrites, every frame mode, and failing allocations. After
// every call the stand-in host must have seen no bad release, no guard
// overrun and no leak, and rc must hold 0 or a status the module or the
// host defines.
//
//   tavelnix-fuzz [--seed N] [--iterations N] [--module PATH] [--trace FILE]
//                 [--routines NAME,NAME...]
//
// --routines calls only the routines named, instead of the fixed list of
// fuzz/call_shapes.h: a routine added later gets its own trace this way
// (docs/design.md), and the seeds' traces stay as they are.
//
// --trace writes every call with its arguments, the host settings it ran
// under, its trace by stable names and its outcome, and the packages each
// host ends with: the same seed gives the same file for two builds of the
// module that behave the same.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fuzz/call_shapes.h"
#include "host/host.h"
#include "tools/script.h"
#include "tools/trace.h"
#include "tools/view.h"

using namespace tvx::host;
using namespace tvx::fuzz;

namespace {

const char *mode_name(TranscodeMode m) {
    switch (m) {
    case TranscodeMode::utf8_to_latin1: return "utf8_to_latin1";
    case TranscodeMode::always_rewrite: return "always_rewrite";
    case TranscodeMode::to_nothing: return "to_nothing";
    case TranscodeMode::upper_case: return "upper_case";
    case TranscodeMode::never: return "never";
    case TranscodeMode::drops_terminator: return "drops_terminator";
    }
    return "?";
}

std::string arg_text(const Arg &a) {
    switch (a.kind) {
    case Arg::Kind::number: return tvx::run::format_number(a.number);
    case Arg::Kind::missing: return ".";
    case Arg::Kind::rc: return "rc";
    case Arg::Kind::chars:
        return tvx::run::quote_text(a.text) + (a.width >= 0 ? ":" + std::to_string(a.width) : "");
    case Arg::Kind::raw: break;
    }
    return "raw";
}

class Fuzzer {
public:
    Fuzzer(uint32_t seed, std::string module_path, FILE *trace, std::vector<std::string> routines)
        : rng_(seed), module_path_(std::move(module_path)), trace_(trace),
          routines_(std::move(routines)) {}

    bool run(int iterations) {
        for (int i = 0; i < iterations; ++i) {
            if (i % 200 == 0 && !restart()) return false;
            if (!one_call(i)) return false;
        }
        return finish();
    }

private:
    uint32_t below(uint32_t n) { return n ? static_cast<uint32_t>(rng_() % n) : 0; }
    bool chance(uint32_t percent) { return below(100) < percent; }

    bool restart() {
        if (host_ && !finish()) return false;
        module_.reset();
        host_ = std::make_unique<Host>();
        std::string error;
        if (trace_ != nullptr) host_->set_naming(true);
        module_ = Module::load(*host_, module_path_, &error);
        if (!module_) {
            std::fprintf(stderr, "cannot load the module: %s\n", error.c_str());
            return false;
        }
        for (int id = 1; id <= 4; ++id) {
            const char *name_value = chance(50) ? "k=v" : "";
            host_->add_package(id, chance(50) ? "package text" : "", name_value);
        }
        return true;
    }

    bool finish() {
        if (trace_ != nullptr) {
            const gcb_dmp *cb = host_->has_control_block() ? &host_->control_block().record : nullptr;
            std::fprintf(trace_, "packages %s\n",
                         tvx::run::json_dump(tvx::run::decode_packages(cb)).c_str());
        }
        module_.reset();
        const auto &faults = host_->finish();
        for (const std::string &f : faults)
            std::fprintf(stderr, "host fault at the end: %s\n", f.c_str());
        bool ok = faults.empty();
        host_.reset();
        return ok;
    }

    std::string text() {
        std::string s;
        switch (below(6)) {
        case 0: return "";
        case 1: {
            // Draws in a fixed order: the order in which a compiler evaluates
            // arguments is its own, and a seed must make the same calls everywhere.
            const auto fill = static_cast<char>('a' + below(26));
            return std::string(1 + below(400), fill);
        }
        default: break;
        }
        int n = static_cast<int>(1 + below(6));
        for (int k = 0; k < n; ++k) {
            if (chance(55)) {
                s += words[below(sizeof words / sizeof *words)];
            } else {
                s += pieces[below(sizeof pieces / sizeof *pieces)];
            }
        }
        return s;
    }

    Arg character() {
        std::string s = text();
        int width = chance(50) ? static_cast<int>(s.size() + below(20)) : -1;
        return Arg::chars(s, width);
    }

    Arg number() {
        switch (below(8)) {
        case 0: return Arg::missing();
        case 1: return Arg::num(1.5);
        case 2: return Arg::num(-2.5);
        case 3: return Arg::num(1e12);
        case 4: return Arg::num(INFINITY);
        default: return Arg::num(static_cast<double>(below(6)));
        }
    }

    bool one_call(int iteration) {
        Host &h = *host_;
        // From the fixed list, not the module's table: a routine added later
        // leaves the calls of every seed as they were.
        const std::string name = routines_[below(static_cast<uint32_t>(routines_.size()))];
        const int slot = module_->slot_of(name);
        if (slot < 0) {
            std::fprintf(stderr, "the module has no routine %s\n", name.c_str());
            return false;
        }
        const routine_descriptor &d = module_->table()[slot];
        const int max = d.max_args ? d.max_args : d.min_args + 12;
        // Now and then a count the table does not allow: the host must refuse it.
        int count = d.min_args + static_cast<int>(below(static_cast<uint32_t>(max - d.min_args + 1)));
        if (chance(3)) count = d.min_args - 1;
        const Shape *shape = chance(70) ? shape_of(name) : nullptr;
        std::vector<std::string> listed;  // the names of a well-formed list
        std::vector<Arg> args;
        for (int k = 1; k <= count; ++k) {
            if (shape && fits_shape(*shape, k, name, &listed, &args)) continue;
            switch (kind_at(d.arg_kinds, k)) {
            case kind_numeric: args.push_back(number()); break;
            case kind_character: args.push_back(character()); break;
            case kind_rc: args.push_back(Arg::rc()); break;
            default:
                // Either type: INSERT_HTML's rc at 12, any value past the table.
                if (name == "INSERT_HTML" && k == 12 && chance(90)) {
                    args.push_back(Arg::rc());
                } else {
                    args.push_back(chance(80) ? character() : number());
                }
            }
        }

        ControlBlock &cb = h.control_block();
        const TranscodeMode modes[] = {TranscodeMode::utf8_to_latin1, TranscodeMode::always_rewrite,
                                       TranscodeMode::to_nothing, TranscodeMode::upper_case,
                                       TranscodeMode::never};
        cb.transcoder.mode = modes[below(5)];
        cb.record.transcode_mode = chance(30) ? 'x' : 0;
        if (chance(5)) cb.record.line_break = chance(50) ? ';' : 0;
        const uint8_t frame_modes[] = {0, 'x', '8', 'z'};
        const uint8_t mode = frame_modes[below(4)];
        std::string plan;
        if (chance(15)) {
            const int k = static_cast<int>(1 + below(25));
            h.fault_plan().fail_nth(k);
            plan = ", allocation " + std::to_string(k) + " fails";
        } else if (chance(3)) {
            const int k = static_cast<int>(1 + below(10));
            h.fault_plan().fail_from(k);
            plan = ", allocations from " + std::to_string(k) + " fail";
        } else {
            h.fault_plan().clear();
        }

        h.clear_calls();
        h.clear_allocator_events();
        CallResult r = module_->call(name, args, mode);
        h.fault_plan().clear();
        if (trace_ != nullptr) write_call(iteration, name, args, mode, plan, r);
        Tally &t = tally_[name];
        ++t.calls;
        if (r.refused)
            ++t.refused;
        else if (r.rc && *r.rc == 0)
            ++t.succeeded;

        const std::vector<std::string> &faults = h.check();
        bool ok = faults.empty();
        if (!r.refused && r.rc && *r.rc != Arg::rc_sentinel && !known_rc(*r.rc, mode)) {
            std::fprintf(stderr, "rc %.0f is no status\n", *r.rc);
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "iteration %d: %s with %d arguments, mode %d\n", iteration,
                         name.c_str(), count, mode);
            for (const std::string &f : faults) std::fprintf(stderr, "  host fault: %s\n", f.c_str());
        }
        return ok;
    }

    void write_call(int iteration, const std::string &name, const std::vector<Arg> &args, uint8_t mode,
                    const std::string &plan, const CallResult &r) {
        Host &h = *host_;
        const ControlBlock &cb = h.control_block();
        std::string line = "call " + std::to_string(iteration) + ": " + name + "(";
        for (size_t k = 0; k < args.size(); ++k) line += (k ? ", " : "") + arg_text(args[k]);
        line += ")";
        std::fprintf(trace_, "%s\n", line.c_str());
        std::fprintf(trace_, "  mode %d, transcoder %s, transcode_mode %d, line_break %d%s\n", mode,
                     mode_name(cb.transcoder.mode), cb.record.transcode_mode, cb.record.line_break,
                     plan.c_str());
        for (const std::string &t : tvx::run::trace_lines(h.calls(), h.allocator_events()))
            std::fprintf(trace_, "  trace %s\n", t.c_str());
        if (r.refused)
            std::fprintf(trace_, "  refused: %s\n", r.refusal.c_str());
        else
            std::fprintf(trace_, "  rc %s\n",
                         r.rc ? tvx::run::format_number(*r.rc).c_str() : "not written");
    }

    std::string file_argument() {
        const char *forms[] = {"FILENAME:/data/report.txt", "FILEREF:REF1", " FILENAME : /w/*.htm ",
                               "FILENAME:C:\\dir\\a.htm", "FILENAME:"};
        return forms[below(5)];
    }

    // Fills argument k from the routine's shape; false leaves it to chance.
    bool fits_shape(const Shape &shape, int k, const std::string &name, std::vector<std::string> *listed,
                    std::vector<Arg> *args) {
        auto is_file = [&](int p) {
            for (int f : shape.file_positions)
                if (f == p) return true;
            return false;
        };
        if (is_file(k)) {
            const auto width = static_cast<int>(30 + below(10));
            args->push_back(Arg::chars(file_argument(), width));
            return true;
        }
        if (k == shape.word_position) {
            args->push_back(
                Arg::chars(shape.words[below(static_cast<uint32_t>(shape.words.size()))], 10));
            return true;
        }
        if (name == "INSERT_PACKAGE" && k == 2) {
            args->push_back(Arg::num(static_cast<double>(1 + below(4))));
            return true;
        }
        if (shape.list_position && k == shape.list_position) {
            std::string list;
            int n = static_cast<int>(below(4));
            for (int i = 0; i < n; ++i) {
                const std::string &kw =
                    shape.keywords[below(static_cast<uint32_t>(shape.keywords.size()))];
                listed->push_back(kw);
                list += (i ? (chance(80) ? "," : ", ") : "") + kw;
            }
            args->push_back(Arg::chars(list, static_cast<int>(list.size() + below(8))));
            return true;
        }
        if (shape.list_position && k > shape.list_position && !shape.values.empty()) {
            const auto width = static_cast<int>(20 + below(5));
            args->push_back(
                Arg::chars(shape.values[below(static_cast<uint32_t>(shape.values.size()))], width));
            return true;
        }
        return false;
    }

    static bool known_rc(double rc, uint8_t mode) {
        static const std::set<uint32_t> statuses = [] {
            std::set<uint32_t> s = {0, host_status_no_memory};
#define TVX_FUZZ_STATUS(name, code, meaning) s.insert(code##u);
            TVX_STATUSES(TVX_FUZZ_STATUS)
#undef TVX_FUZZ_STATUS
            return s;
        }();
        if (rc == 0) return true;
        for (uint32_t s : statuses) {
            double expected = mode == '8' ? static_cast<double>(Host::status_to_rc(s))
                                          : static_cast<double>(static_cast<int32_t>(s));
            if (rc == expected) return true;
        }
        return false;
    }

public:
    // How many calls of each routine the host refused, and how many succeeded:
    // a fuzzer whose calls all fail early explores nothing.
    void print_tally() const {
        for (const auto &[name, t] : tally_) {
            std::printf("  %-16s %7d calls  %6d refused by the host  %6d succeeded\n", name.c_str(),
                        t.calls, t.refused, t.succeeded);
        }
    }

private:
    struct Tally {
        int calls = 0, refused = 0, succeeded = 0;
    };
    std::map<std::string, Tally> tally_;
    std::mt19937 rng_;
    std::string module_path_;
    FILE *trace_;
    std::vector<std::string> routines_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<Module> module_;
};

}  // namespace

int main(int argc, char **argv) {
    uint32_t seed = 1;
    int iterations = 20000;
    std::string module_path = Module::default_path();
    const char *trace_path = nullptr;
    std::vector<std::string> routines(std::begin(fuzzed_routines), std::end(fuzzed_routines));
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seed") == 0)
            seed = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        if (std::strcmp(argv[i], "--iterations") == 0) iterations = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--module") == 0) module_path = argv[i + 1];
        if (std::strcmp(argv[i], "--trace") == 0) trace_path = argv[i + 1];
        if (std::strcmp(argv[i], "--routines") == 0) {
            routines.clear();
            std::string list = argv[i + 1];
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                if (comma > at) routines.push_back(list.substr(at, comma - at));
                at = comma + 1;
            }
        }
    }
    if (routines.empty()) {
        std::fprintf(stderr, "--routines names no routine\n");
        return 2;
    }
    FILE *trace = nullptr;
    if (trace_path != nullptr) {
        // Binary, so that a Windows build writes the same bytes.
        trace = std::strcmp(trace_path, "-") == 0 ? stdout : std::fopen(trace_path, "wb");
        if (trace == nullptr) {
            std::fprintf(stderr, "cannot write %s\n", trace_path);
            return 2;
        }
    }
    Host::set_finish_observer([](const std::vector<std::string> &) {});
    Fuzzer fuzzer(seed, module_path, trace, routines);
    const bool ok = fuzzer.run(iterations);
    if (trace != nullptr && trace != stdout) std::fclose(trace);
    if (trace == stdout) return ok ? 0 : 1;
    if (!ok) {
        std::fprintf(stderr, "failed with --seed %u\n", seed);
        return 1;
    }
    std::printf("%d random calls, seed %u: no fault\n", iterations, seed);
    fuzzer.print_tally();
    return 0;
}
