/*
 * Checks parsed scripts against the module's routine table, runs their statements through the
 * host, and reports calls, expectations and the final packages as text or as one JSON document.
 * run_scripts checks all the scripts before it runs the first, so a mistake in a later script
 * stops the run before a call is made. Variables, the mode and a planned failure live in the
 * Runner and carry over from statement to statement and from script to script. JSON is streamed
 * rather than collected: open_json, json_event, finish_view and write_json each write the next
 * piece, so they depend on being called in that order.
 */
#include "tools/runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>

#include "tools/dot.h"
#include "tools/entry_fields.h"
#include "tools/exit_status.h"
#include "tools/hints.h"
#include "tools/reference.h"
#include "tools/trace.h"
#include "tools/view.h"

namespace tvx::run {

namespace {

std::string mode_name(uint8_t mode) {
    if (mode == 0) return "none";
    return std::string(1, static_cast<char>(mode));
}

// Copying the bytes gives an exact comparison of two doubles: == would call 0 and -0 equal and a
// NaN unequal to itself. memcpy does this without breaking the aliasing rules.
uint64_t bits_of(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// An argument whose result still has exactly the sentinel's bits counts as not written. A routine
// that writes a NaN with other bits has written its argument.
bool is_sentinel(double v) { return bits_of(v) == bits_of(host::Arg::rc_sentinel); }

// Both names go through variable_key, so a status name matches by the same rule as a variable
// name. The result is null when no status matches; check() rejects such names in expectations,
// which is why run_expect and matches can dereference it unchecked.
const StatusInfo *status_named(const std::string &name) {
    for (const StatusInfo &st : module_statuses())
        if (variable_key(st.name) == variable_key(name)) return &st;
    return nullptr;
}

// Two NaNs count as equal here, though == says they differ, so an expectation of a missing value
// can hold. A NaN against a number is a mismatch.
bool same_value(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b;
}

// The longest text the host puts into a call's frame.
constexpr size_t text_argument_room = 65535;

std::string routine_names(const host::Module &m) {
    std::string names;
    for (int i = 0; i < m.routine_count(); ++i)
        names += (i ? ", " : "") + host::routine_name(m.table()[i]);
    return names;
}

}  // namespace

Runner::Runner(host::Host &host, host::Module &module, Options options, std::ostream &out)
    : host_(host), module_(module), options_(options), out_(out) {
    if (options_.trace) host_.set_naming(true);
}

std::string Runner::where(const Script &script, const Statement &s) const {
    return script.file + ":" + std::to_string(s.at.line);
}

// ---------------------------------------------------------------- checking

void Runner::check(const Script &script) {
    // Nothing is called in this pass; it follows the statements and records what they would
    // declare or set. declared_packages_ and checked_variables_ are not reset between scripts, so
    // a later script may read a variable that an earlier one sets, and a package identifier
    // repeated across scripts is caught too.
    for_each_statement(script, [&](const Statement &s) {
        switch (s.kind) {
        case Statement::Kind::call: check_call(script, s); break;
        case Statement::Kind::package: {
            // emplace leaves an existing entry as it is, so after a package is declared a second
            // time with 'again', a third declaration without it is still reported against the
            // first place.
            const auto first = declared_packages_.emplace(s.id, where(script, s));
            if (!first.second && !s.again)
                throw ScriptError(script.file, s.at,
                                  "package " + std::to_string(s.id) + " is declared already at " +
                                      first.first->second + " (write 'package " + std::to_string(s.id) +
                                      " again' to make a second package with the same identifier)");
            break;
        }
        case Statement::Kind::expect:
            // In an expectation a value of kind variable is the name of a status, not a script
            // variable.
            if (s.expected.kind == Value::Kind::variable && !status_named(s.expected.text))
                throw ScriptError(script.file, s.expected.at,
                                  "'" + shortened(s.expected.text) +
                                      "' is not a status of the module (tavelnix-run --reference "
                                      "lists them; or write the status in hexadecimal)");
            // A field expectation is checked against the shapes of packages and entries. An
            // expectation about a variable falls through to the test that 'put' uses: a call
            // earlier in the scripts must name it as an output.
            if (s.subject != Statement::Subject::variable) {
                check_field(script, s);
                break;
            }
            [[fallthrough]];
        case Statement::Kind::put:
            if (checked_variables_.count(variable_key(s.variable)) == 0)
                throw ScriptError(script.file, s.variable_at,
                                  "no call before this sets the variable '" + shortened(s.variable) +
                                      "'");
            break;
        default: break;
        }
    });
}

void Runner::check_call(const Script &script, const Statement &s) {
    const int slot = module_.slot_of(s.routine);
    if (slot < 0)
        throw ScriptError(script.file, s.routine_at,
                          "no routine named " + shortened(s.routine) + " (the module has " +
                              routine_names(module_) + ")");
    const routine_descriptor &d = module_.table()[slot];
    const std::string name = host::routine_name(d);
    const size_t n = s.args.size();
    // The count is checked before the arguments. The error points at the closing position when
    // there are too few, and at the first surplus argument when there are too many: with a maximum
    // of 3 and 4 given, args[3] is the fourth.
    if (const std::optional<std::string> problem = host::count_problem(d, n)) {
        // The host's words for a routine whose count is fixed would say "at least".
        const std::string fixed = name + " takes exactly " + std::to_string(d.min_args) +
                                  " arguments, " + std::to_string(n) + " given";
        throw ScriptError(script.file, n < d.min_args ? s.close_at : s.args[d.max_args].at,
                          d.min_args == d.max_args ? fixed : *problem);
    }
    check_identifiers(script, s, name);
    for (size_t i = 0; i < n; ++i) {
        const Value &v = s.args[i];
        const int position = static_cast<int>(i + 1);
        const uint32_t code = kind_at(d.arg_kinds, position);
        const std::string arg = "argument " + std::to_string(position) + " of " + name;
        // A position with kind code 0 counts as an output for a variable, which then needs no
        // earlier call. The number case below tests kind_output alone, so a plain number is still
        // accepted there. call_args uses the same condition and has to stay in step with this one.
        const bool output = (code & kind_output) != 0 || code == 0;
        switch (v.kind) {
        case Value::Kind::variable:
            if (!host::table_allows(d, i + 1, arg_numeric))
                throw ScriptError(script.file, v.at,
                                  arg + " is " + kind_words(code) + "; the variable '" +
                                      shortened(v.text) + "' is numeric");
            // An output makes the variable known to the statements that follow; an input needs it
            // known already.
            if (output) {
                checked_variables_.insert(variable_key(v.text));
            } else if (checked_variables_.count(variable_key(v.text)) == 0) {
                throw ScriptError(script.file, v.at,
                                  arg + " reads the variable '" + shortened(v.text) +
                                      "', which no call before sets");
            }
            break;
        case Value::Kind::number:
        case Value::Kind::missing:
            // A number or a missing value gives the routine's result no variable to go to, so it
            // is refused at an output position before the kind is considered.
            if ((code & kind_output) != 0)
                throw ScriptError(script.file, v.at,
                                  arg + " is written by the routine: give a variable name, such as rc");
            if (!host::table_allows(d, i + 1, arg_numeric))
                throw ScriptError(script.file, v.at, arg + " is " + kind_words(code) + ", not numeric");
            break;
        case Value::Kind::text:
            if (!host::table_allows(d, i + 1, arg_character))
                throw ScriptError(script.file, v.at, arg + " is " + kind_words(code) + ", not a text");
            // The size is compared in bytes, not characters: a text of 65535 bytes passes and one
            // of 65536 is an error at its own position.
            if (v.text.size() > text_argument_room)
                throw ScriptError(script.file, v.at,
                                  arg + " is " + std::to_string(v.text.size()) +
                                      " bytes long; the host passes at most " +
                                      std::to_string(text_argument_room) + " bytes in an argument");
            break;
        }
    }
}

// A package identifier written as a number must be one: the routine would
// read 1.5 as package 1.
void Runner::check_identifiers(const Script &script, const Statement &s, const std::string &name) {
    // A routine without a reference entry gets no identifier check, because the positions are
    // derived from that entry.
    const RoutineDoc *doc = find_routine_doc(name);
    if (doc == nullptr) return;
    for (const int position : package_positions(*doc)) {
        // Positions count from 1, hence the subtraction below. Leaving the loop at the first
        // position beyond the given arguments relies on package_positions listing them in
        // ascending order.
        if (static_cast<size_t>(position) > s.args.size()) break;
        const Value &v = s.args[static_cast<size_t>(position) - 1];
        // Literal numbers alone are tested, since a variable's value is not known before the run.
        // 2147483647 passes, 2147483648 fails the range, and a NaN fails the first comparison
        // because it differs from itself.
        if (v.kind == Value::Kind::number &&
            (v.number != std::trunc(v.number) || v.number < -2147483648.0 || v.number > 2147483647.0))
            throw ScriptError(script.file, v.at,
                              "argument " + std::to_string(position) + " of " + name +
                                  " is a package identifier: a whole number from -2147483648 to "
                                  "2147483647, not " +
                                  format_number(v.number));
    }
}

// ---------------------------------------------------------------- running

void Runner::run(const Script &script) {
    // Without name_scripts each script adds its own name as it starts. The JSON head is written
    // once, at the first event, so names added after that do not reach the document; run_scripts
    // therefore gives the full list up front.
    if (!scripts_given_) scripts_.push_back(script.file);
    for_each_statement(script, [&](const Statement &s) {
        switch (s.kind) {
        case Statement::Kind::package:
            // The index holds raw pointers to packages and their entries, so it is dropped
            // whenever the package list is about to change and rebuilt on the next field
            // expectation.
            entry_index_.clear();
            host_.add_package(s.id, s.description.value_or(""), s.name_value.value_or(""));
            break;
        case Statement::Kind::call: run_call(script, s); break;
        case Statement::Kind::mode: mode_ = s.mode; break;
        case Statement::Kind::set: run_set(s); break;
        case Statement::Kind::put: {
            // find, unlike operator[], does not create the variable, so printing one leaves the
            // set of variables as it was.
            const auto it = variables_.find(variable_key(s.variable));
            const double v = it == variables_.end() ? host::Arg::missing_value() : it->second;
            if (options_.json) {
                Json e = Json::object();
                json_add(e, "event", json_string("put"));
                json_add(e, "script", json_string(script.file));
                json_add(e, "line", json_integer(s.at.line));
                json_add(e, "variable", json_string(s.variable));
                json_add(e, "value", json_number(v));
                json_event(e);
            } else {
                out_ << where(script, s) << ": " << s.variable << " = " << format_number(v) << "\n";
            }
            break;
        }
        case Statement::Kind::expect: run_expect(script, s); break;
        case Statement::Kind::show: run_show(script, s); break;
        case Statement::Kind::fail:
            // The failure is only noted here; the next call arms it and then drops it. A second
            // 'fail' before that call replaces the first. The pair holds the allocation's number
            // and whether the ones after it fail too.
            pending_failure_ = std::make_pair(s.allocation, s.keep_failing);
            break;
        }
    });
}

// Changes one field of the host's control block, which the calls that follow then work with. A
// setting name that is not listed here changes nothing.
void apply_setting(host::Host &host, const Statement &s) {
    host::ControlBlock &cb = host.control_block();
    if (s.setting == "line_break") {
        // Only the first character of the word is used; an empty word sets the zero character.
        cb.record.line_break = s.word.empty() ? '\0' : s.word[0];
    } else if (s.setting == "transcode_mode") {
        // Any word other than x sets the mode to 0.
        cb.record.transcode_mode = s.word == "x" ? 'x' : 0;
    } else if (s.setting == "transcoder") {
        using M = host::TranscodeMode;
        static const std::pair<const char *, M> modes[] = {{"utf8_to_latin1", M::utf8_to_latin1},
                                                           {"upper_case", M::upper_case},
                                                           {"never", M::never},
                                                           {"always_rewrite", M::always_rewrite},
                                                           {"to_nothing", M::to_nothing},
                                                           {"drops_terminator", M::drops_terminator}};
        // A word that is not in the table leaves the transcoder's mode as it was.
        for (const auto &m : modes)
            if (s.word == m.first) cb.transcoder.mode = m.second;
    }
}

void Runner::run_set(const Statement &s) { apply_setting(host_, s); }

// Makes one call and gathers what came of it in a CallOutcome. The order matters: the logs are
// emptied just before the call, the outputs are stored before the status is derived from rc, and
// the outcome is printed before it is moved into last_outcome_. The table lookup needs a valid
// slot, which check_call has established.
void Runner::run_call(const Script &script, const Statement &s) {
    const routine_descriptor &d = module_.table()[module_.slot_of(s.routine)];
    CallOutcome o;
    o.routine = host::routine_name(d);
    o.mode = mode_;
    std::vector<Output> outputs;
    const std::vector<host::Arg> args = call_args(d, s, &outputs);

    arm_planned_failure(o);
    host_.clear_calls();
    host_.clear_allocator_events();
    // The host's fault list is not emptied between calls, unlike the two logs above. Remembering
    // its length lets the loop further down copy just the faults this call added: with 2 before
    // and 3 after, only index 2 is taken.
    const size_t faults_before = host_.faults().size();
    const host::CallResult result = module_.call(o.routine, args, mode_);
    // A refusal by the host is an error in the script, not a failed call: it is thrown, and
    // run_scripts ends the run with exit_usage.
    if (result.refused)
        throw ScriptError(script.file, s.at, "the host refused the call: " + result.refusal);
    disarm_planned_failure(o);
    // After a release, pointers kept in the entry index may refer to freed blocks, and
    // indexed_entry reads through them, so one release event is enough to drop the whole index.
    // Entries merely appended need no such care, as indexed_entry follows the list on from its
    // last known entry.
    for (const host::AllocatorEvent &event : host_.allocator_events())
        if (event.op == host::AllocatorEvent::Op::release) {
            entry_index_.clear();
            break;
        }
    // The first host_fatal with an argument is the one reported; later ones in the same call are
    // passed over.
    for (const host::ServiceCall &c : host_.calls())
        if (c.name == "host_fatal" && !c.args.empty() && !o.fatal_error)
            o.fatal_error = static_cast<int32_t>(c.args[0]);
    // The logs are copied because the next call empties them, and only when a trace will print
    // them.
    if (options_.trace) {
        o.services = host_.calls();
        o.allocations = host_.allocator_events();
    }
    for (size_t i = faults_before; i < host_.faults().size(); ++i)
        o.host_faults.push_back(host_.faults()[i]);

    store_outputs(result, outputs, o);
    // The status reported to the host is preferred to rc, because rc may be unwritten and in mode
    // 8 holds a converted number. status_from_rc depends on o.rc, which store_outputs has just
    // filled in.
    o.status = result.reported_status ? result.reported_status : status_from_rc(o);
    if (o.status) {
        read_message(o);
        if (const std::optional<Hint> h = hint_for(s, o.routine, *o.status, host_))
            o.hint = script.file + ":" + std::to_string(h->at.line) + ":" +
                     std::to_string(h->at.column) + ": " + h->text;
    }

    if (options_.json)
        json_event(outcome_json(script, s, o));
    else
        print_outcome(where(script, s), o);
    ++calls_;
    last_outcome_ = std::move(o);
}

// Turns the script's values into host arguments and notes, for each output variable, where its
// result will be found. The host returns numeric arguments in a list of their own, so `numeric`
// counts those and skips texts: for the arguments 5, a text and rc, the result of rc is at index
// 1, not 2.
std::vector<host::Arg> Runner::call_args(const routine_descriptor &d, const Statement &s,
                                         std::vector<Output> *outputs) {
    std::vector<host::Arg> args;
    size_t numeric = 0;
    for (size_t i = 0; i < s.args.size(); ++i) {
        const Value &v = s.args[i];
        const uint32_t code = kind_at(d.arg_kinds, static_cast<int32_t>(i + 1));
        switch (v.kind) {
        case Value::Kind::number:
            args.push_back(host::Arg::num(v.number));
            ++numeric;
            break;
        case Value::Kind::missing:
            args.push_back(host::Arg::missing());
            ++numeric;
            break;
        case Value::Kind::text: args.push_back(host::Arg::chars(v.text, v.width)); break;
        case Value::Kind::variable:
            if ((code & kind_output) != 0 || code == 0) {
                args.push_back(host::Arg::rc());
                outputs->push_back({numeric, variable_key(v.text)});
            } else {
                // An input variable has a value by now if an earlier call had it as an output,
                // because store_outputs enters even the unwritten ones. A NaN is passed on as a
                // missing argument.
                const double value = variables_[variable_key(v.text)];
                args.push_back(std::isnan(value) ? host::Arg::missing() : host::Arg::num(value));
            }
            ++numeric;
            break;
        }
    }
    return args;
}

// Sets up the host's fault plan for the one call that follows a 'fail' statement: either the
// numbered allocation alone fails, or it and the later ones do.
void Runner::arm_planned_failure(CallOutcome &o) {
    if (!pending_failure_) return;
    o.planned_failure = pending_failure_->first;
    if (pending_failure_->second)
        host_.fault_plan().fail_from(pending_failure_->first);
    else
        host_.fault_plan().fail_nth(pending_failure_->first);
}

void Runner::disarm_planned_failure(CallOutcome &o) {
    if (!pending_failure_) return;
    // The counters are read before the plan is cleared. Resetting the pending failure limits it to
    // this call; without that the next call would arm it again.
    o.planned_failure_hit = host_.fault_plan().injected() > 0;
    o.allocation_requests = host_.fault_plan().requests();
    host_.fault_plan().clear();
    pending_failure_.reset();
}

// Every output variable takes what the routine wrote; one it did not write
// keeps its value, or becomes missing when it had none. The first is rc.
void Runner::store_outputs(const host::CallResult &result, const std::vector<Output> &outputs,
                           CallOutcome &o) {
    for (size_t k = 0; k < outputs.size(); ++k) {
        const Output &out = outputs[k];
        // An index beyond the returned numbers is read as the sentinel, and so as an argument that
        // was not written.
        const double after =
            out.index < result.numbers.size() ? result.numbers[out.index] : host::Arg::rc_sentinel;
        const bool written = !is_sentinel(after);
        if (k == 0) {
            o.rc_written = written;
            if (written) o.rc = after;
        }
        if (written)
            variables_[out.variable] = after;
        else if (variables_.count(out.variable) == 0)
            variables_[out.variable] = host::Arg::missing_value();
    }
}

// A failure the module did not report to the host: the status its rc holds
// (in mode 8 as the host's numeric form).
std::optional<uint32_t> Runner::status_from_rc(const CallOutcome &o) const {
    // There is no status to derive when rc was not written, is 0 or is missing.
    if (!o.rc_written || !o.rc || *o.rc == 0 || std::isnan(*o.rc)) return std::nullopt;
    const auto v = static_cast<int64_t>(*o.rc);
    // In mode 8 a positive rc holds two parts, the upper one multiplied by 10000. An rc of 20005
    // splits into 2 and 5, and 2 shifted left by 11 is 0x1000, which gives 0x80001005.
    if (mode_ == '8' && v > 0)
        return 0x80000000u | static_cast<uint32_t>(v / 10000) << 11 | static_cast<uint32_t>(v % 10000);
    // Otherwise rc is the status read as a signed 32-bit number, and the casts bring its bits
    // back: -2147479547 becomes 0x80001005.
    return static_cast<uint32_t>(static_cast<int32_t>(v));
}

// The message the module recorded for the task, else the host's text.
void Runner::read_message(CallOutcome &o) {
    // o.status must be set, as the fallback dereferences it; run_call sees to that. In the
    // fallback message_code stays empty, so the text report leaves it out and the JSON gives null.
    instance_state *state = host_.current_task().instance();
    if (state != nullptr && state->message != nullptr) {
        const message_record &m = *state->message;
        // The recorded length decides how much is read, not a terminator. It is held between 0 and
        // message_text_room, so a negative or oversized length cannot take the copy outside the
        // record's text.
        const int32_t len =
            m.message_length < 0 ? 0 : std::min<int32_t>(m.message_length, message_text_room);
        o.message = std::string(m.message_text, static_cast<size_t>(len));
        o.message_code = m.message_code;
    } else {
        o.message = host::Host::message_text(*o.status);
    }
}

// Writes one line for a success and adds the message and hint for a failure. The lines on a
// planned failure, a fatal error, host faults and the trace follow in both cases, since a call can
// succeed and still have these to show.
void Runner::print_outcome(const std::string &at, const CallOutcome &o) {
    out_ << at << ": " << o.routine;
    if (!o.failed()) {
        out_ << ": rc " << (o.rc ? format_number(*o.rc) : std::string("not written")) << "\n";
    } else {
        out_ << " failed: status " << (o.status ? hex(*o.status) : std::string("unknown")) << ", rc "
             << (o.rc ? format_number(*o.rc) : std::string("not written"));
        if (o.message_code) out_ << ", message_code " << *o.message_code;
        out_ << "\n";
        if (!o.message.empty()) out_ << "    " << o.message << "\n";
        if (o.hint) out_ << "    hint: " << *o.hint << "\n";
    }
    if (o.planned_failure) {
        // When the planned allocation was not reached, the count tells the script's writer what
        // number would be: if allocation 5 was to fail and 3 were requested, only 1 to 3 can take
        // effect.
        if (o.planned_failure_hit)
            out_ << "    allocation " << *o.planned_failure << " failed as planned ("
                 << o.allocation_requests << " requested)\n";
        else
            out_ << "    allocation " << *o.planned_failure
                 << " was to fail, but the call requested only " << o.allocation_requests << "\n";
    }
    if (o.fatal_error)
        out_ << "    host_fatal(" << *o.fatal_error << "): the real host ends the task here\n";
    for (const std::string &f : o.host_faults) out_ << "    host: " << f << "\n";
    if (options_.trace) {
        for (const std::string &line : trace_lines(o.services, o.allocations, trace_style()))
            out_ << "    trace " << line << "\n";
    }
}

// Builds the JSON event for a call. rc, status, message_code, message and planned_failure are
// present in each event, null when there is nothing to give, while hint, host_fatal and trace
// appear only when they apply. A reader can therefore test the first group for null but must test
// the second for presence.
Json Runner::outcome_json(const Script &script, const Statement &s, const CallOutcome &o) const {
    Json e = Json::object();
    json_add(e, "event", json_string("call"));
    json_add(e, "script", json_string(script.file));
    json_add(e, "line", json_integer(s.at.line));
    json_add(e, "routine", json_string(o.routine));
    json_add(e, "mode", json_string(mode_name(o.mode)));
    json_add(e, "arguments", json_integer(static_cast<int64_t>(s.args.size())));
    json_add(e, "failed", json_boolean(o.failed()));
    json_add(e, "rc", o.rc ? json_number(*o.rc) : Json());
    json_add(e, "status", o.status ? json_string(hex(*o.status)) : Json());
    json_add(e, "message_code", o.message_code ? json_integer(*o.message_code) : Json());
    json_add(e, "message", o.status ? json_string(o.message) : Json());
    if (o.hint) json_add(e, "hint", json_string(*o.hint));
    if (o.fatal_error) json_add(e, "host_fatal", json_integer(*o.fatal_error));
    if (o.planned_failure) {
        Json p = Json::object();
        json_add(p, "allocation", json_integer(*o.planned_failure));
        json_add(p, "failed", json_boolean(o.planned_failure_hit));
        json_add(p, "requests", json_integer(o.allocation_requests));
        json_add(e, "planned_failure", std::move(p));
    } else {
        json_add(e, "planned_failure", Json());
    }
    Json faults = Json::array();
    for (const std::string &f : o.host_faults) faults.push_back(json_string(f));
    json_add(e, "host_faults", std::move(faults));
    if (options_.trace) json_add(e, "trace", trace_json(o.services, o.allocations, trace_style()));
    return e;
}

// A number as the expectation wrote it: a status (by name or in hex) is
// shown in hex with its name, so both sides read alike.
// An actual value written in decimal still names the status it holds.
std::string Runner::shown_as_written(double v, const Value &as) const {
    // These values cannot be shown as a status: missing, fractional, zero or too large for 32
    // bits.
    if (std::isnan(v) || v != std::trunc(v) || v == 0 || std::fabs(v) > 4294967295.0)
        return format_number(v);
    uint32_t status = 0;
    // The same conversion as in status_from_rc, using the mode in force when the expectation is
    // reported. The two have to change together.
    if (mode_ == '8' && v > 0) {
        const auto n = static_cast<int64_t>(v);
        status = 0x80000000u | static_cast<uint32_t>(n / 10000) << 11 | static_cast<uint32_t>(n % 10000);
    } else {
        status = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int64_t>(v)));
    }
    const StatusInfo *info = find_status(status);
    // For an expectation in decimal the number comes first and the status follows only if the
    // module has it: 20005 in mode 8 is shown with 0x80001005 and its name when that status is
    // listed, and as plain 20005 when not.
    if (!as.hex && as.kind != Value::Kind::variable)
        return info == nullptr ? format_number(v)
                               : format_number(v) + " (" + hex(status) + " " + info->name + ")";
    std::string out = hex(status);
    if (info != nullptr) out += " " + std::string(info->name);
    // The rc is added when the hex form does not show it: in mode 8, 20005 differs from 0x80001005
    // read as a signed number. An expectation by status name gets it in each case.
    if (as.kind == Value::Kind::variable || v != static_cast<int32_t>(status))
        out += " (rc " + format_number(v) + ")";
    return out;
}

void Runner::run_expect(const Script &script, const Statement &s) {
    // Counted here for both kinds of expectation, so expect_built must add to the failures alone.
    ++expectations_;
    if (s.subject != Statement::Subject::variable) {
        expect_built(script, s);
        return;
    }
    const auto it = variables_.find(variable_key(s.variable));
    // A variable without an entry compares as missing. `expected` starts as missing as well, which
    // covers the one kind of value that the two tests below leave alone.
    const double actual = it == variables_.end() ? host::Arg::missing_value() : it->second;
    double expected = host::Arg::missing_value();
    if (s.expected.kind == Value::Kind::number) expected = s.expected.number;
    // A status name stands for the rc it would give, in the form of the mode in force at this
    // statement, not at the call. A 'mode' statement placed between the two changes the number
    // compared.
    if (s.expected.kind == Value::Kind::variable)
        expected = rc_of(status_named(s.expected.text)->code, mode_ == '8');
    const bool ok = same_value(actual, expected);
    if (!ok) ++failed_expectations_;
    // JSON records expectations that hold as well as those that fail; the text output mentions
    // only the failures.
    if (options_.json) {
        Json e = Json::object();
        json_add(e, "event", json_string("expect"));
        json_add(e, "script", json_string(script.file));
        json_add(e, "line", json_integer(s.at.line));
        json_add(e, "variable", json_string(s.variable));
        json_add(e, "expected", json_number(expected));
        json_add(e, "actual", json_number(actual));
        json_add(e, "ok", json_boolean(ok));
        json_event(e);
    } else if (!ok) {
        out_ << where(script, s) << ": expectation failed: " << s.variable << " is "
             << shown_as_written(actual, s.expected) << ", expected "
             << shown_as_written(expected, s.expected) << "\n";
    }
}

namespace {

// A field's value as a script writes it, for the message of a failed
// expectation; `text` is what a written text compares with, `number`
// what a written number does.
struct FieldValue {
    // Text and number may both be set, so a script can compare such a field either way: a text
    // field by its content or by its length, a code by its name or by its number.
    std::optional<std::string> text;
    std::optional<double> number;
    bool missing = false;  // null: no block, no package, not given
    std::string shown;
};

// Reduces a decoded field to what an expectation can compare. Simple JSON types map directly, a
// list counts as its number of items, and an object is recognised by its members: text with
// length, name with code, or names with bits. Another kind of object comes back with nothing set,
// so no expectation matches it.
FieldValue field_value(const Json &j) {
    FieldValue v;
    switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
        v.missing = true;
        v.shown = ".";
        return v;
    case Json::value_t::boolean:
        v.number = j.get<bool>() ? 1 : 0;
        v.shown = j.get<bool>() ? "1" : "0";
        return v;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        v.number = static_cast<double>(j.get<int64_t>());
        v.shown = std::to_string(j.get<int64_t>());
        return v;
    case Json::value_t::number_float:
        v.number = j.get<double>();
        v.shown = format_number(j.get<double>());
        return v;
    case Json::value_t::string:
        v.text = j.get<std::string>();
        v.shown = quote_text(j.get<std::string>());
        return v;
    case Json::value_t::array:
        v.number = static_cast<double>(j.size());
        v.shown = std::to_string(j.size()) + (j.size() == 1 ? " item" : " items");
        return v;
    case Json::value_t::object: break;
    }
    if (const Json *text = json_find(j, "text")) {
        // A null text that still has a length is missing, yet its length is set as the number
        // below, so both '.' and that length match it.
        if (text->is_null()) {
            v.missing = true;
            v.shown = "<length " + std::to_string(json_find(j, "length")->get<int64_t>()) +
                      " without a block>";
        } else {
            v.text = text->get<std::string>();
            v.shown = quote_text(text->get<std::string>());
        }
        v.number = static_cast<double>(json_find(j, "length")->get<int64_t>());
    } else if (const Json *name = json_find(j, "name");
               name != nullptr && json_find(j, "code") != nullptr) {
        v.text = name->get<std::string>();
        v.number = static_cast<double>(json_find(j, "code")->get<int64_t>());
        v.shown =
            name->get<std::string>() + " (" + std::to_string(json_find(j, "code")->get<int64_t>()) + ")";
    } else if (const Json *names = json_find(j, "names");
               names != nullptr && json_find(j, "bits") != nullptr) {
        // The names are joined by commas without spaces, and a written text must match that form
        // exactly, order included.
        std::string joined;
        for (const Json &n : *names) joined += (joined.empty() ? "" : ",") + n.get<std::string>();
        v.text = joined;
        v.number = static_cast<double>(json_find(j, "bits")->get<int64_t>());
        v.shown = (joined.empty() ? std::string("none") : joined) + " (" +
                  std::to_string(json_find(j, "bits")->get<int64_t>()) + ")";
    }
    return v;
}

std::string field_names(const Json &j) {
    std::string names;
    for (const auto &m : j.items()) names += (names.empty() ? "" : ", ") + m.key();
    return names;
}

}  // namespace

namespace {

std::string subject_of(const Statement &s) {
    if (s.subject == Statement::Subject::entry)
        return "entry " + std::to_string(s.package_id) + "." + std::to_string(s.entry_number);
    return "package " + std::to_string(s.package_id);
}

// Joins the first `count` names with dots. For the names entries, 3 and kind, a count of 2 gives
// entries.3. Callers pass i to name what holds the current field and i + 1 to include the field
// itself.
std::string field_path(const std::vector<std::string> &field, size_t count) {
    std::string path;
    for (size_t i = 0; i < count && i < field.size(); ++i) path += (i == 0 ? "" : ".") + field[i];
    return path;
}

std::string member_names(const std::vector<Member> &members) {
    std::string names;
    for (const Member &m : members) names += (names.empty() ? "" : ", ") + m.name;
    return names;
}

// Accepts digits with at least one that is not zero: 7 and 07 are positions, 0 and 00 are not,
// since positions count from 1.
bool is_position(const std::string &name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
           name.find_first_not_of('0') != std::string::npos;
}

// Why no entry of any kind (or no package) can have the field the
// expectation names; nothing when some can.
std::optional<std::string> path_problem(const Statement &s) {
    // The walk uses shapes alone and needs no package, so it can run while scripts are checked.
    // Each name moves `shape` one level down: into a list's element or to a member's own shape.
    // What depends on the built data, such as the length of a list, is left to expected_field and
    // follow_path.
    const std::string subject = subject_of(s);
    const bool entry = s.subject == Statement::Subject::entry;
    Shape shape = entry ? Shape::entry : Shape::package;
    for (size_t i = 0; i < s.field.size(); ++i) {
        const std::string &name = s.field[i];
        const std::string path = field_path(s.field, i + 1);
        // 'kind' is handled ahead of the member list, which does not include it; that is also why
        // the message below adds it by hand. follow_path turns the same name into entry_type.
        if (shape == Shape::entry && name == "kind") {
            shape = Shape::code;
        } else if (const std::optional<Shape> element = element_of(shape)) {
            if (!is_position(name))
                return subject + " " + field_path(s.field, i) +
                       " is a list: a position from 1 is needed "
                       "after it, not '" +
                       shortened(name) + "'";
            shape = *element;
        } else {
            const std::vector<Member> members = members_of(shape);
            if (members.empty()) return subject + " " + field_path(s.field, i) + " has no fields";
            const auto m = std::find_if(members.begin(), members.end(),
                                        [&](const Member &x) { return x.name == name; });
            if (m == members.end()) {
                if (i == 0 && entry)
                    return subject + " has no field '" + shortened(path) +
                           "': no kind of entry has one (the " + "fields of entries: kind, " +
                           member_names(members) + ")";
                return subject + " has no field '" + shortened(path) +
                       "' (its fields: " + member_names(members) + ")";
            }
            shape = m->shape;
        }
    }
    // The path must end at something that can be compared. A path that stops at a group is refused
    // with the names that could follow.
    if (!comparable(shape))
        return subject + " " + field_path(s.field, s.field.size()) +
               " is a group of fields: name one of " + member_names(members_of(shape));
    return std::nullopt;
}

// Several packages may share an identifier, and the first in list order is taken. The set ends the
// walk if a link leads back to a package already visited, so a circular list cannot hang the run.
// A null control block gives null.
const package *first_package(const gcb_dmp *cb, int32_t id) {
    std::set<const package *> seen;
    for (const package *p = cb ? cb->packages : nullptr; p != nullptr && seen.insert(p).second;
         p = p->next)
        if (p->id == id) return p;
    return nullptr;
}

std::string entries_words(size_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

}  // namespace

void Runner::check_field(const Script &script, const Statement &s) {
    if (const std::optional<std::string> problem = path_problem(s))
        throw ScriptError(script.file, s.field_at, *problem);
}

// Finds entry k of a package, counting from 1, and remembers the entries it has walked, so that
// expectations on entry after entry do not start again from the head of the list. A k of 0 matches
// no entry and is the way to ask for the number of entries. `count` is set only when null is
// returned.
const package_entry *Runner::indexed_entry(const package *p, size_t k, size_t *count) {
    EntryIndex &index = entry_index_[p];
    std::vector<const package_entry *> &known = index.entries;
    // The links the answer rests on must be the list's own still.
    const bool stale =
        !known.empty() && (p->first_entry != known.front() ||
                           (k >= 2 && k <= known.size() && known[k - 2]->next != known[k - 1]));
    // `known` refers to a member of `index`, so it stays valid through this assignment and is
    // simply empty afterwards.
    if (stale) index = EntryIndex{};
    // The walk resumes after the last known entry, or at the head when nothing is known, and goes
    // on to the end of the list. This is how entries appended since the last question are found.
    // `seen` stops it at an entry already met.
    if (k == 0 || k > known.size()) {
        for (const package_entry *e = known.empty() ? p->first_entry : known.back()->next;
             e != nullptr && index.seen.insert(e).second; e = e->next)
            known.push_back(e);
    }
    if (k >= 1 && k <= known.size()) return known[k - 1];
    *count = known.size();
    return nullptr;
}

// The field an expectation names, decoded alone: the package's own fields
// or one entry, never the whole list. `absent` says what is not there.
Json Runner::expected_field(const Script &script, const Statement &s, std::optional<Absent> *absent) {
    // Without a control block there are no packages, so the expectation ends as absent instead of
    // reading a null pointer.
    const gcb_dmp *cb = host_.has_control_block() ? &host_.control_block().record : nullptr;
    const package *p = first_package(cb, s.package_id);
    if (p == nullptr) {
        *absent = Absent{false, "there is no package " + std::to_string(s.package_id)};
        return Json();
    }
    Json node;
    size_t from = 0;  // the first name of the path still to follow
    if (s.subject == Statement::Subject::entry) {
        size_t count = 0;
        const package_entry *e = indexed_entry(p, static_cast<size_t>(s.entry_number), &count);
        if (e == nullptr) {
            *absent =
                Absent{true, "package " + std::to_string(s.package_id) + " has " + entries_words(count)};
            return Json();
        }
        node = decode_entry(e);
    } else if (s.field[0] == "entries") {
        size_t count = 0;
        // Position 0 walks the list to its end and fills in the count.
        indexed_entry(p, 0, &count);
        if (s.field.size() == 1) return Json(std::vector<Json>(count));  // compared as a count
        // path_problem has let only digits with a non-zero one through. A number too large for
        // strtoul comes back as the largest value, which exceeds the count and ends in the error
        // below.
        const size_t k = std::strtoul(s.field[1].c_str(), nullptr, 10);
        size_t ignored = 0;
        const package_entry *e = k <= count ? indexed_entry(p, k, &ignored) : nullptr;
        if (e == nullptr)
            throw ScriptError(script.file, s.field_at,
                              subject_of(s) + " entries." + s.field[1] + ": a position from 1 to " +
                                  std::to_string(count) + " is needed here");
        node = decode_entry(e);
        // The names 'entries' and the position are used up, so the path goes on from its third
        // name.
        from = 2;
    } else {
        // The package's own fields are put together here without its entries, so asking for an
        // identifier does not decode a long list.
        node = Json::object();
        json_add(node, "id", json_integer(p->id));
        json_add(node, "description", text_json(p->description, p->description_len));
        json_add(node, "name_value", text_json(p->name_value, p->name_value_len));
    }
    return follow_path(script, s, std::move(node), from);
}

// Follows the path's names from `from` on through the decoded node.
Json Runner::follow_path(const Script &script, const Statement &s, Json node, size_t from) {
    const std::string subject = subject_of(s);
    for (size_t i = from; i < s.field.size(); ++i) {
        const std::string &name = s.field[i];
        const std::string where_field = subject + " " + field_path(s.field, i + 1);
        Json next;
        if (node.is_array()) {
            // Unlike path_problem, this knows the real length: position 4 in a list of 3 items is
            // an error here, which expect_built turns into a failed expectation.
            const size_t k = std::strtoul(name.c_str(), nullptr, 10);
            if (k < 1 || k > node.size())
                throw ScriptError(script.file, s.field_at,
                                  where_field + ": a position from 1 to " + std::to_string(node.size()) +
                                      " is needed here");
            next = std::move(node[k - 1]);
        } else if (node.is_object()) {
            // The path's first name after an entry may name its kind.
            const bool at_entry = i == from && (from != 0 || s.subject == Statement::Subject::entry);
            const Json *found = json_find(node, at_entry && name == "kind" ? "entry_type" : name);
            if (found == nullptr) {
                std::string message =
                    subject + " has no field '" + field_path(s.field, i + 1) + "' (its fields: ";
                if (at_entry) message += "kind, ";
                message += field_names(node) + ")";
                throw ScriptError(script.file, s.field_at, message);
            }
            next = *found;
        } else {
            throw ScriptError(script.file, s.field_at, where_field + " has no fields");
        }
        node = std::move(next);
    }
    return node;
}

namespace {

// A written text or number matches only if the field has such a side, and then exactly. A status
// name is compared by its plain code, not by the rc form that run_expect uses, because fields hold
// codes and are not converted for mode 8.
bool matches(const FieldValue &actual, const Value &expected) {
    switch (expected.kind) {
    case Value::Kind::text: return actual.text && *actual.text == expected.text;
    case Value::Kind::number: return actual.number && *actual.number == expected.number;
    case Value::Kind::missing: return actual.missing;
    case Value::Kind::variable:
        return actual.number && *actual.number == static_cast<double>(status_named(expected.text)->code);
    }
    return false;
}

}  // namespace

std::string Runner::shown_expected(const Value &expected) const {
    switch (expected.kind) {
    case Value::Kind::text: return quote_text(expected.text);
    case Value::Kind::number: return shown_as_written(expected.number, expected);
    case Value::Kind::missing: return ".";
    case Value::Kind::variable: return expected.text;
    }
    return {};
}

// Handles an expectation on a package or entry field, which ends in one of three ways: the path
// cannot be followed, the package or entry is not there, or a value is found and compared. The
// first two count as failures even when the expectation is '.', since a missing subject is not the
// same as a field without a value.
void Runner::expect_built(const Script &script, const Statement &s) {
    std::optional<Absent> absent;
    // What only the run shows (a field the built entry's kind lacks, a
    // position past the list's end) fails the expectation; the run goes on.
    Json node;
    std::optional<std::string> unreachable;
    try {
        node = expected_field(script, s, &absent);
    } catch (const ScriptError &e) {
        unreachable = e.what();
    }
    const std::string what = subject_of(s) + " " + field_path(s.field, s.field.size());
    const std::string expected_shown = shown_expected(s.expected);
    bool ok = false;
    std::string actual_shown;
    std::string failure;  // the text line's words after "expectation failed: "
    if (unreachable) {
        actual_shown = *unreachable;
        failure = *unreachable + " (expected " + expected_shown + ")";
    } else if (absent) {
        // The subject is what is missing, not one of its fields.
        const std::string &why = absent->why;
        actual_shown = absent->unbuilt ? "not built (" + why + ")" : why;
        // The wording depends on what is absent. With 2 entries in package 4, entry 4.3 "is not
        // built (package 4 has 2 entries; ...". With no package 4, the same entry gives "entry
        // 4.3: there is no package 4 (...", and a package expectation starts at "there is".
        failure = (absent->unbuilt ? subject_of(s) + " is not built (" + why + "; "
                                   : (s.subject == Statement::Subject::entry ? subject_of(s) + ": "
                                                                             : std::string()) +
                                         why + " (") +
                  field_path(s.field, s.field.size()) + " expected " + expected_shown + ")";
    } else {
        const FieldValue actual = field_value(node);
        actual_shown = actual.shown;
        ok = matches(actual, s.expected);
        failure = what + " is " + actual_shown + ", expected " + expected_shown;
    }
    if (!ok) ++failed_expectations_;
    if (options_.json) {
        Json e = Json::object();
        json_add(e, "event", json_string("expect"));
        json_add(e, "script", json_string(script.file));
        json_add(e, "line", json_integer(s.at.line));
        json_add(e, "field", json_string(what));
        json_add(e, "expected", json_string(expected_shown));
        json_add(e, "actual", json_string(actual_shown));
        json_add(e, "ok", json_boolean(ok));
        json_event(e);
    } else if (!ok) {
        out_ << where(script, s) << ": expectation failed: " << failure << "\n";
    }
}

void Runner::run_show(const Script &script, const Statement &s) {
    const gcb_dmp *cb = host_.has_control_block() ? &host_.control_block().record : nullptr;
    if (options_.json) {
        Json e = Json::object();
        json_add(e, "event", json_string("show"));
        json_add(e, "script", json_string(script.file));
        json_add(e, "line", json_integer(s.at.line));
        Json packages = Json::array();
        const Json all = decode_packages(cb);
        // The filter keeps every package with the identifier, not just the first as first_package
        // does. If none has it, the event carries an empty list.
        for (const Json &p : all)
            if (!s.show_id || json_find(p, "id")->get<int64_t>() == *s.show_id) packages.push_back(p);
        json_add(e, "packages", std::move(packages));
        json_event(e);
        return;
    }
    out_ << where(script, s) << ": packages"
         << (s.show_id ? " (package " + std::to_string(*s.show_id) + ")" : "") << "\n";
    text_view(out_, cb, s.show_id);
}

// Writes the packages as they stand at the end. It has to come before release_and_check, which has
// the host release them, and in JSON before write_json, whose text continues where this stops.
void Runner::finish_view() {
    const gcb_dmp *cb = host_.has_control_block() ? &host_.control_block().record : nullptr;

    if (options_.json) {
        // Each package is decoded and written in turn, never the whole list.
        open_json();
        // The events list is still open here if an event was written, and needs its bracket
        // closed. If none was, open_json has left the key without a value, and an empty list is
        // supplied.
        std::string out = json_any_event_ ? "\n  ],\n  \"packages\": " : "[],\n  \"packages\": ";
        std::set<const package *> seen;
        bool any = false;
        for (const package *p = cb ? cb->packages : nullptr; p != nullptr && seen.insert(p).second;
             p = p->next) {
            out += any ? ",\n    " : "[\n    ";
            json_write(out, decode_package(p), 2);
            out_ << out;
            out.clear();
            any = true;
        }
        // With no package, `out` still holds the text from the top and is written now with an
        // empty list. After a package it has been written and cleared, so only the closing bracket
        // remains.
        out_ << out << (any ? "\n  ]" : "[]");
        return;
    }
    out_ << "packages at the end:\n";
    text_view(out_, cb);
}

void Runner::write_dot(std::ostream &out) {
    dot_view(out, host_.has_control_block() ? &host_.control_block().record : nullptr);
}

// Has the host release what it owns and returns the faults it found; run_scripts turns a non-empty
// list into exit_refused. In JSON the result is held in json_check_, since its place in the
// document is after the packages and write_json puts it there.
std::vector<std::string> Runner::release_and_check() {
    std::vector<std::string> faults = host_.finish();
    if (options_.json) {
        Json c = Json::object();
        Json list = Json::array();
        for (const std::string &f : faults) list.push_back(json_string(f));
        json_add(c, "faults", std::move(list));
        json_check_ = std::move(c);
    } else if (faults.empty()) {
        out_ << "check: every package released, every block returned with its size, no guard overrun\n";
    } else {
        out_ << "check: " << faults.size() << (faults.size() == 1 ? " fault" : " faults") << "\n";
        for (const std::string &f : faults) out_ << "    " << f << "\n";
    }
    return faults;
}

void Runner::name_scripts(const std::vector<Script> &scripts) {
    scripts_.clear();
    for (const Script &s : scripts) scripts_.push_back(s.file);
    scripts_given_ = true;
}

// Writes the head of the document once, at the first event or, without events, from finish_view.
// It stops right after the "events" key, so whoever calls it must supply the value.
void Runner::open_json() {
    if (json_open_) return;
    json_open_ = true;
    Json scripts = Json::array();
    for (const std::string &s : scripts_) scripts.push_back(json_string(s));
    std::string out = "{\n  \"scripts\": ";
    json_write(out, scripts, 1);
    out_ << out << ",\n  \"events\": ";
}

void Runner::json_event(const Json &event) {
    open_json();
    // The first event opens the list and later ones add a comma. The list stays open until
    // finish_view closes it, so events must not be written after that.
    std::string out = json_any_event_ ? ",\n    " : "[\n    ";
    json_write(out, event, 2);
    out_ << out;
    json_any_event_ = true;
}

void Runner::json_error(const ScriptError &e) {
    Json event = Json::object();
    json_add(event, "event", json_string("error"));
    json_add(event, "script", json_string(e.file()));
    json_add(event, "line", json_integer(e.at().line));
    json_add(event, "message", json_string(e.what()));
    json_event(event);
}

// For a failure that is not tied to a place in a script; the event therefore has no script or
// line, unlike that of json_error.
void Runner::json_failure(const std::string &message) {
    Json event = Json::object();
    json_add(event, "event", json_string("error"));
    json_add(event, "message", json_string(message));
    json_event(event);
}

// Writes a complete document in one go, for a failure that has no Runner to stream one. Its
// members are those the Runner writes, in the same order, so a reader needs no special case. An
// empty script name or a line of 0 or less is left out of the event.
void write_failure_json(std::ostream &out, const std::vector<std::string> &scripts,
                        const std::string &script, int line, const std::string &message) {
    Json names = Json::array();
    for (const std::string &s : scripts) names.push_back(json_string(s));
    Json event = Json::object();
    json_add(event, "event", json_string("error"));
    if (!script.empty()) json_add(event, "script", json_string(script));
    if (line > 0) json_add(event, "line", json_integer(line));
    json_add(event, "message", json_string(message));
    Json document = Json::object();
    json_add(document, "scripts", std::move(names));
    json_add(document, "events", Json::array({std::move(event)}));
    json_add(document, "packages", Json::array());
    json_add(document, "check", Json());
    json_add(document, "expectations", json_integer(0));
    json_add(document, "failed_expectations", json_integer(0));
    out << json_dump(document);
}

// The rest of the document, after the packages: call last.
void Runner::write_json() {
    // The text begins with a comma because it continues the packages list, so finish_view must
    // have run first. Outside JSON this does nothing, which lets run_scripts call it in each mode.
    if (!options_.json) return;
    std::string out = ",\n  \"check\": ";
    json_write(out, json_check_, 1);
    out += ",\n  \"expectations\": " + std::to_string(expectations_) +
           ",\n  \"failed_expectations\": " + std::to_string(failed_expectations_) + "\n}\n";
    out_ << out;
}

int run_scripts(host::Host &host, std::unique_ptr<host::Module> module,
                const std::vector<Script> &scripts, Options options, std::ostream &out,
                std::ostream &err) {
    // With --dot the graph is all the run writes.
    std::ostream quiet(nullptr);
    // A stream without a buffer discards what is written to it. The runner can report as usual
    // while write_dot gets the real `out`.
    Runner runner(host, *module, options, options.dot ? quiet : out);
    const Script *current = nullptr;
    runner.name_scripts(scripts);
    // Memory running out mid-run (or a fault of the runner): the document is
    // closed all the same, with what the run built so far, unless closing it
    // fails too (main then reports that).
    auto failed_inside = [&](const std::string &message) {
        err << "tavelnix-run: " << message << "\n";
        if (options.json) {
            runner.json_failure(message);
            runner.finish_view();
            module.reset();
            runner.write_json();
        }
        return exit_internal;
    };
    try {
        // The two loops are separate on purpose: merged into one, an earlier script would have run
        // before a mistake in a later one was found.
        for (const Script &s : scripts) {
            current = &s;
            runner.check(s);
        }
        for (const Script &s : scripts) {
            // Kept up to date so that the handler can render the error with the text of the script
            // it came from.
            current = &s;
            runner.run(s);
        }
    } catch (const ScriptError &e) {
        err << (current ? e.render_in(*current) : e.render({}));
        // The JSON is one document still, the error its last event.
        if (options.json) {
            runner.json_error(e);
            // The packages are written while the module is still loaded, and it is unloaded before
            // the document is closed, as on the normal path. The release check is skipped, so
            // json_check_ keeps its initial value.
            runner.finish_view();
            module.reset();
            runner.write_json();
        }
        return exit_usage;
    } catch (const std::bad_alloc &) {
        // bad_alloc derives from std::exception, so its handler has to stand before the general
        // one to give its own message.
        return failed_inside("out of memory");
    } catch (const std::exception &e) {
        return failed_inside(std::string("internal failure: ") + e.what());
    }
    if (options.dot)
        runner.write_dot(out);
    else
        runner.finish_view();
    int code = runner.failed_expectations() > 0 ? exit_refused : exit_success;

    // Nothing of the module runs while the host releases what it owns, so it
    // is unloaded first, as a host does at the end of a session.
    module.reset();
    // The check runs only when asked for. With --dot its report goes to the quiet stream, but a
    // fault still changes the exit code.
    if (options.check && !runner.release_and_check().empty()) code = exit_refused;
    if (!options.json && !options.dot && runner.expectations() > 0)
        out << runner.expectations()
            << (runner.expectations() == 1 ? " expectation, " : " expectations, ")
            << runner.failed_expectations() << " failed\n";
    runner.write_json();
    return code;
}

}  // namespace tvx::run
