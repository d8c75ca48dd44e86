// Coverage-guided calls of the module, linked into this binary with the
// stand-in host. An input is a call script (the language of tavelnix-run:
// packages, calls with typed arguments and widths, the frame's mode, the
// control block's settings, a planned allocation failure), optionally
// followed by a NUL byte and a switch that makes one host service misbehave
// for the whole run. Inputs that do not parse are dropped: a script is the
// form in which people write calls, so the examples and the tests' scripts
// are seeds as they stand.
//
// After every call the host must have seen what the routine promises: rc 0,
// or a status the reference lists for that routine (or the status of a
// service the input made fail), the packages unchanged by a failed call, no
// guard overrun, no input written; after teardown every allocator balances.
// Anything else aborts with the reason, so libFuzzer keeps the input.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frame/entry.h"
#include "host/host.h"
#include "tools/json.h"
#include "tools/reference.h"
#include "tools/runner.h"
#include "tools/script.h"
#include "tools/view.h"

using namespace tvx::host;
using tvx::run::Statement;
using tvx::run::Value;

namespace {

// Bounds that keep one input fast: a run is a few hundred calls at most and
// no argument is larger than a character argument's 16-bit length allows.
constexpr size_t max_calls = 256;
constexpr size_t max_arguments = 128;
constexpr int max_width = 4096;

[[noreturn]] void finding(const std::string &what) {
    std::fprintf(stderr, "module fault: %s\n", what.c_str());
    std::abort();
}

// The misbehaving host services an input may ask for, after its NUL byte.
enum class Switch : uint8_t {
    none,
    gcb_foreign_status,     // host_find_gcb answers a status of its own, with the block
    gcb_leaves_null,        // host_find_gcb stores nothing
    names_refused,          // host_check_name accepts no name
    names_short,            // host_check_name accepts 1 to 8 bytes
    option_fails,           // host_get_option answers an error
    processor_null,         // no processor record
    processor_status,       // the processor record carries a failure
    no_rdrand,              // the processor offers no random numbers
    collation_active,       // names compared through the host's collation
    collation_absent,       // no collation holder at all
    collation_flags_clear,  // a collation object whose flag byte is 0
    cpu_info_absent,        // no processor-information object
    cpu_query_absent,       // the object offers no query
    realloc_no_block,       // host_realloc answers success without a block
    slot_left_empty,        // host_set_instance stores nothing
    no_task_cell,           // the current task is found through the main task record
    count
};

constexpr uint32_t foreign_status = 0x80001234u;

void apply(Switch s, HostSettings &set) {
    switch (s) {
    case Switch::none:
    case Switch::count: break;
    case Switch::gcb_foreign_status: set.find_gcb_status = foreign_status; break;
    case Switch::gcb_leaves_null: set.find_gcb_leaves_null = true; break;
    case Switch::names_refused: set.check_name_max = 0; break;
    case Switch::names_short: set.check_name_max = 8; break;
    case Switch::option_fails: set.get_option_result = 1; break;
    case Switch::processor_null: set.processor_record_null = true; break;
    case Switch::processor_status: set.processor_status = 1; break;
    case Switch::no_rdrand: set.rdrand_reported = false; break;
    case Switch::collation_active: set.collation_active = true; break;
    case Switch::collation_absent: set.collation_holder_absent = true; break;
    case Switch::collation_flags_clear:
        set.collation_active = true;
        set.collation_flags_clear = true;
        break;
    case Switch::cpu_info_absent: set.cpu_info_absent = true; break;
    case Switch::cpu_query_absent: set.cpu_info_query_absent = true; break;
    case Switch::realloc_no_block: set.realloc_gives_no_block = true; break;
    case Switch::slot_left_empty: set.leave_slot_empty = true; break;
    case Switch::no_task_cell: set.current_task_cell_present = false; break;
    }
}

// The package the module finds for an identifier argument, if any.
package *target_package(Host &h, const Arg &id) {
    if (!h.has_control_block() || id.kind != Arg::Kind::number) return nullptr;
    const double v = id.number;
    const int32_t wanted = v >= -2147483648.0 && v < 2147483648.0 ? static_cast<int32_t>(v) : INT32_MIN;
    return h.find_package(wanted);
}

// A package as a finding shows it: its fields, then each entry decoded.
std::string package_text(Host &h, const Arg &id) {
    const package *target = target_package(h, id);
    if (target == nullptr) return "(no such package)\n";
    const tvx::run::Json whole = tvx::run::decode_package(target);
    std::string out;
    for (const auto &member : whole.items()) {
        if (member.key() != "entries") {
            out += member.key() + ": " + tvx::run::json_dump(member.value()) + "\n";
            continue;
        }
        for (const tvx::run::Json &e : member.value()) out += "  " + tvx::run::json_dump(e) + "\n";
    }
    return out;
}

// What a call may change as the host reads it, byte for byte: every live
// block of the control block's allocator (packages, entries and all they
// own) but the scratch buffer, which any call may grow, and the head of the
// package list. Cheap enough to take before every call; the buffers are
// kept from call to call.
class PackageBytes {
public:
    void take(Host &h) {
        blocks_.clear();
        bytes_.clear();
        head_ = nullptr;
        if (!h.has_control_block()) return;
        const ControlBlock &cb = h.control_block();
        head_ = cb.record.packages;
        for (const auto &[start, info] : cb.allocator->live()) {
            if (start == cb.record.scratch) continue;
            blocks_.push_back({start, info.size, bytes_.size()});
            const auto *b = static_cast<const uint8_t *>(start);
            bytes_.insert(bytes_.end(), b, b + info.size);
        }
    }

    bool had(const void *block) const {
        for (const Kept &k : blocks_)
            if (k.start == block) return true;
        return false;
    }

    // What differs now from what take() saw; empty when nothing does. With
    // `new_blocks_allowed`, blocks made since are passed over.
    std::string difference(Host &h, bool new_blocks_allowed = false) const {
        if (!h.has_control_block()) return blocks_.empty() ? "" : "the control block is gone";
        const ControlBlock &cb = h.control_block();
        if (cb.record.packages != head_) return "the package list starts elsewhere";
        size_t i = 0;
        for (const auto &[start, info] : cb.allocator->live()) {
            if (start == cb.record.scratch) continue;
            // Both lists are in address order.
            if (i < blocks_.size() && std::less<const void *>()(blocks_[i].start, start))
                return "a block of " + std::to_string(blocks_[i].size) + " bytes was released";
            if (i == blocks_.size() || blocks_[i].start != start) {
                if (new_blocks_allowed) continue;
                return "a block of " + std::to_string(info.size) + " bytes is new";
            }
            const Kept &k = blocks_[i++];
            if (k.size != info.size) return "a block changed its size";
            if (info.size != 0 && std::memcmp(start, bytes_.data() + k.offset, info.size) != 0)
                return "a block of " + std::to_string(info.size) + " bytes was written";
        }
        return i == blocks_.size()
                   ? ""
                   : "a block of " + std::to_string(blocks_[i].size) + " bytes was released";
    }

private:
    struct Kept {
        const void *start;
        uint32_t size;
        size_t offset;  // where its bytes are in bytes_
    };
    std::vector<Kept> blocks_;
    std::vector<uint8_t> bytes_;
    const package *head_ = nullptr;
};

// What a failed INSERT_PACKAGE may leave: the packages as they were, or
// with a new nesting entry appended to the package it names, for the entry
// is linked before its properties are read. The entry is unlinked while the
// rest is compared, and the blocks it owns are passed over: the host
// releases them at teardown, where anything else new shows as a leak.
std::string difference_but_nesting_entry(Host &h, const PackageBytes &before, const Arg &id) {
    const std::string changed = before.difference(h);
    package *target = target_package(h, id);
    if (changed.empty() || target == nullptr || target->first_entry == nullptr) return changed;
    package_entry **link = &target->first_entry;
    while ((*link)->next != nullptr) link = &(*link)->next;
    package_entry *last = *link;
    if (last->entry_type != entry_nested_package || before.had(last)) return changed;
    *link = nullptr;
    const std::string rest = before.difference(h, true);
    *link = last;
    return rest;
}

class Run {
public:
    Run(Host &h, Module &m, Switch sw) : h_(h), m_(m), switch_(sw) {}

    void statement(const Statement &s) {
        switch (s.kind) {
        case Statement::Kind::package:
            h_.add_package(s.id, s.description.value_or(""), s.name_value.value_or(""));
            break;
        case Statement::Kind::call: call(s); break;
        case Statement::Kind::mode: mode_ = s.mode; break;
        case Statement::Kind::set: tvx::run::apply_setting(h_, s); break;
        case Statement::Kind::fail:
            pending_ = s.allocation;
            keep_failing_ = s.keep_failing;
            break;
        default: break;  // put, expect, show: nothing the module sees
        }
    }

private:
    Host &h_;
    Module &m_;
    Switch switch_;
    uint8_t mode_ = 0;
    int pending_ = 0;
    bool keep_failing_ = false;
    std::map<std::string, double> variables_;
    PackageBytes bytes_;
    const Arg missing_ = Arg::missing();

    // As the runner builds them: a variable where the table has an output
    // (or nothing) receives a value, elsewhere it sends the one it holds.
    std::vector<Arg> arguments(const routine_descriptor &d, const Statement &s,
                               std::vector<std::pair<size_t, std::string>> *outputs) {
        std::vector<Arg> args;
        for (size_t i = 0; i < s.args.size(); ++i) {
            const Value &v = s.args[i];
            const uint32_t code = kind_at(d.arg_kinds, static_cast<int32_t>(i + 1));
            switch (v.kind) {
            case Value::Kind::number: args.push_back(Arg::num(v.number)); break;
            case Value::Kind::missing: args.push_back(Arg::missing()); break;
            case Value::Kind::text: args.push_back(Arg::chars(v.text, v.width)); break;
            case Value::Kind::variable: {
                const std::string key = tvx::run::variable_key(v.text);
                if ((code & kind_output) != 0 || code == 0) {
                    args.push_back(Arg::rc());
                    outputs->emplace_back(i, key);
                } else {
                    const double value = variables_[key];
                    args.push_back(std::isnan(value) ? Arg::missing() : Arg::num(value));
                }
                break;
            }
            }
        }
        return args;
    }

    // A status this call may end with: one the reference lists for the
    // routine, or what a failing host service answered and the routine
    // passed on.
    bool allowed(const std::string &routine, uint32_t status, bool service_failed) const {
        for (uint32_t s : tvx::run::find_routine_doc(routine)->statuses)
            if (s == status) return true;
        if (service_failed && status == host_status_no_memory) return true;
        return switch_ == Switch::gcb_foreign_status && status == foreign_status;
    }

    // The value a numeric argument holds after the call; none for a character one.
    static std::optional<double> numeric_after(const std::vector<Arg> &args, const CallResult &r,
                                               size_t index) {
        if (index >= args.size()) return std::nullopt;
        size_t numeric = 0;
        for (size_t i = 0; i < index; ++i)
            if (args[i].kind != Arg::Kind::chars) ++numeric;
        if (args[index].kind == Arg::Kind::chars || numeric >= r.numbers.size()) return std::nullopt;
        return r.numbers[numeric];
    }

    static std::string hex(uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%08x", v);
        return b;
    }

    void call(const Statement &s) {
        const int slot = m_.slot_of(s.routine);
        if (slot < 0 || s.args.size() > max_arguments) return;
        for (const Value &v : s.args)
            if (v.width > max_width || v.text.size() > static_cast<size_t>(max_width)) return;
        const routine_descriptor &d = m_.table()[slot];
        const std::string routine = routine_name(d);
        std::vector<std::pair<size_t, std::string>> outputs;
        const std::vector<Arg> args = arguments(d, s, &outputs);

        if (pending_ > 0) {
            if (keep_failing_)
                h_.fault_plan().fail_from(pending_);
            else
                h_.fault_plan().fail_nth(pending_);
            pending_ = 0;
        }
        const Arg &id = args.empty() ? missing_ : args[0];
        bytes_.take(h_);
        h_.clear_calls();
        const CallResult r = m_.call(routine, args, mode_);
        const bool service_failed =
            h_.fault_plan().injected() > 0 || switch_ == Switch::realloc_no_block;
        h_.fault_plan().clear();

        const std::string where = routine + " with " + std::to_string(args.size()) + " arguments";
        for (const std::string &f : h_.check()) finding(where + ": host fault: " + f);
        if (r.refused) {
            const std::string changed = bytes_.difference(h_);
            if (!changed.empty()) finding(where + ": a refused call changed the packages: " + changed);
            return;
        }
        for (const auto &[index, key] : outputs)
            if (const auto v = numeric_after(args, r, index)) variables_[key] = *v;
        const tvx::run::RoutineDoc *doc = tvx::run::find_routine_doc(routine);
        if (doc == nullptr) finding("no reference for " + routine);
        const size_t rc_index = static_cast<size_t>(doc->rc_position - 1);
        const std::optional<double> rc = numeric_after(args, r, rc_index);
        // A host that ends the task (host_fatal) gets no message: what the
        // call wrote into rc no longer matters to anyone.
        const bool fatal = h_.count_calls("host_fatal") > 0;
        if (fatal && !r.reported_status) return;
        if (r.reported_status) {
            if (!allowed(routine, *r.reported_status, service_failed))
                finding(where + ": reported status " + hex(*r.reported_status) +
                        " is not one the routine gives");
            // rc carries the status it reported, in the form the mode asks for.
            if (rc && *rc != static_cast<double>(tvx::run::rc_of(*r.reported_status, mode_ == '8')))
                finding(where + ": rc " + tvx::run::format_number(*rc) + " is not the reported status " +
                        hex(*r.reported_status));
        } else if (!rc) {
            finding(where + ": no numeric rc and no status reported");
        } else if (*rc != 0) {
            finding(where + ": rc " + tvx::run::format_number(*rc) + " with no status reported");
        }
        const bool failed = r.reported_status.has_value();
        if (!failed) return;
        const std::string changed = routine == "INSERT_PACKAGE"
                                        ? difference_but_nesting_entry(h_, bytes_, id)
                                        : bytes_.difference(h_);
        if (!changed.empty())
            finding(where + ": a failed call changed the packages: " + changed + "\nafter\n" +
                    package_text(h_, id));
    }
};

void run_input(const std::string &text, Switch sw) {
    tvx::run::Script script;
    try {
        script = tvx::run::parse_script("input", text);
    } catch (const tvx::run::ScriptError &) {
        return;
    }
    size_t calls = 0;
    for (const Statement &s : script.statements)
        if (s.kind == Statement::Kind::call) ++calls;
    if (calls > max_calls) return;

    Host h;
    apply(sw, h.settings());
    std::string error;
    std::unique_ptr<Module> m = Module::load_linked(h, {mcn_main, tkvercn1}, "tavelnix", &error);
    if (!m) finding("the linked module does not load: " + error);
    {
        Run run(h, *m, sw);
        for (const Statement &s : script.statements) run.statement(s);
    }
    m.reset();
    for (const std::string &f : h.finish()) {
        // The instance record a host would not keep is the host's loss.
        if (sw == Switch::slot_left_empty && f.rfind("leak: main task", 0) == 0) continue;
        finding("at the end: " + f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
    Host::set_finish_observer([](const std::vector<std::string> &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t nul = input.find('\0');
    Switch sw = Switch::none;
    if (nul != std::string::npos && nul + 1 < input.size())
        sw = static_cast<Switch>(static_cast<uint8_t>(input[nul + 1]) %
                                 static_cast<uint8_t>(Switch::count));
    run_input(input.substr(0, nul), sw);
    return 0;
}
