// Runs call scripts against a module loaded into a stand-in host and reports
// what a host would see: each call's outcome, the services it asked for, and
// the packages it left behind.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/host.h"
#include "tools/json.h"
#include "tools/script.h"
#include "tools/trace.h"

namespace tvx::run {

struct Options {
    bool json = false;
    bool trace = false;
    bool check = false;
    bool addresses = false;  // with trace: raw addresses beside the stable names
    bool dot = false;        // only the packages at the end, as a Graphviz graph
};

// What one call came to, as the host sees it after the routine returned.
struct CallOutcome {
    std::string routine;  // as the table names it
    uint8_t mode = 0;
    bool rc_written = false;
    std::optional<double> rc;
    std::optional<uint32_t> status;  // the failure the routine reported; none on success
    std::optional<int32_t> message_code;
    std::string message;
    std::optional<std::string> hint;       // file:line:column: what in the call the status points at
    std::vector<std::string> host_faults;  // recorded by the host during the call
    std::optional<int32_t> fatal_error;    // host_fatal's error: the real host ends the task there
    std::optional<int> planned_failure;    // the allocation that was to fail
    bool planned_failure_hit = false;
    int allocation_requests = 0;
    std::vector<host::ServiceCall> services;
    std::vector<host::AllocatorEvent> allocations;
    bool failed() const { return status.has_value() || (rc_written && rc && *rc != 0); }
};

class Runner {
public:
    Runner(host::Host &host, host::Module &module, Options options, std::ostream &out);

    // Checks every statement that needs the module (routine names, argument
    // counts and kinds, variables set before they are read) and throws the
    // first ScriptError. Scripts are checked in the order they will run, so
    // a later script may read a variable an earlier one sets.
    void check(const Script &script);
    // The scripts the run will go through, for the JSON document's head;
    // without it each script is named as it starts.
    void name_scripts(const std::vector<Script> &scripts);
    // Runs a checked script.
    void run(const Script &script);
    // Shows the packages as they are at the end (text or the JSON document).
    void finish_view();
    // --dot: the packages at the end as a Graphviz graph, on `out`.
    void write_dot(std::ostream &out);
    // --check: releases everything as the host does at the end and reports
    // every fault; call after finish_view and after the module is unloaded.
    std::vector<std::string> release_and_check();
    // Writes the JSON document (with --json); call last.
    void write_json();
    // A fault that ended the run, as the last event of the JSON document.
    void json_error(const ScriptError &e);
    // The same for a failure inside the runner, in no script.
    void json_failure(const std::string &message);

    int failed_expectations() const { return failed_expectations_; }
    int expectations() const { return expectations_; }
    // The last call's outcome; earlier ones are written as they happen and
    // not kept, so a long run's memory does not grow with its calls.
    const std::optional<CallOutcome> &last_outcome() const { return last_outcome_; }
    int calls() const { return calls_; }
    const std::map<std::string, double> &variables() const { return variables_; }

private:
    host::Host &host_;
    host::Module &module_;
    Options options_;
    std::ostream &out_;
    uint8_t mode_ = 0;
    std::optional<std::pair<int, bool>> pending_failure_;  // allocation, keep failing
    std::map<std::string, double> variables_;
    std::set<std::string> checked_variables_;
    std::map<int32_t, std::string> declared_packages_;  // identifier: where it was first declared
    int failed_expectations_ = 0;
    int expectations_ = 0;
    std::optional<CallOutcome> last_outcome_;
    int calls_ = 0;
    // --json: the document is written as the run goes, event by event.
    bool json_open_ = false;  // its head and the start of the events are written
    bool json_any_event_ = false;
    Json json_check_;
    std::vector<std::string> scripts_;
    bool scripts_given_ = false;

    // An output argument: its index among the call's numeric values, and
    // the variable that takes its value.
    struct Output {
        size_t index;
        std::string variable;
    };

    void check_call(const Script &script, const Statement &s);
    void check_identifiers(const Script &script, const Statement &s, const std::string &name);
    void run_call(const Script &script, const Statement &s);
    std::vector<host::Arg> call_args(const routine_descriptor &d, const Statement &s,
                                     std::vector<Output> *outputs);
    void arm_planned_failure(CallOutcome &o);
    void disarm_planned_failure(CallOutcome &o);
    void store_outputs(const host::CallResult &result, const std::vector<Output> &outputs,
                       CallOutcome &o);
    std::optional<uint32_t> status_from_rc(const CallOutcome &o) const;
    void read_message(CallOutcome &o);
    void run_set(const Statement &s);
    void run_expect(const Script &script, const Statement &s);
    void check_field(const Script &script, const Statement &s);
    void expect_built(const Script &script, const Statement &s);
    // What an expectation names that is not there: its package, or its
    // entry (unbuilt), with why.
    struct Absent {
        bool unbuilt;
        std::string why;
    };
    Json expected_field(const Script &script, const Statement &s, std::optional<Absent> *absent);
    // The entries of each package as the run built them, so that an
    // expectation reaches any entry at the same cost: extended from the last
    // entry known, checked at the link it reads, and dropped whenever the
    // host adds a package or a call releases a block (an entry may be gone).
    struct EntryIndex {
        std::vector<const package_entry *> entries;
        std::unordered_set<const package_entry *> seen;
    };
    std::unordered_map<const package *, EntryIndex> entry_index_;
    // The package's k-th entry (from 1); `count` says how many it has when
    // it has fewer.
    const package_entry *indexed_entry(const package *p, size_t k, size_t *count);
    Json follow_path(const Script &script, const Statement &s, Json node, size_t from);
    std::string shown_expected(const Value &expected) const;
    std::string shown_as_written(double v, const Value &as) const;
    void run_show(const Script &script, const Statement &s);
    std::string where(const Script &script, const Statement &s) const;
    void print_outcome(const std::string &where, const CallOutcome &o);
    TraceStyle trace_style() const { return {options_.addresses}; }
    Json outcome_json(const Script &script, const Statement &s, const CallOutcome &o) const;
    void open_json();
    void json_event(const Json &event);
};

// With --json, the whole document of a command that ended before a run
// could begin (the command line, a file that cannot be read, a script's
// mistake, the module refused): the scripts named, no packages, and the
// failure as its one event; `script` empty and `line` 0 when it is in no
// script.
void write_failure_json(std::ostream &out, const std::vector<std::string> &scripts,
                        const std::string &script, int line, const std::string &message);

// Puts a `set` statement into effect on the host's control block.
void apply_setting(host::Host &host, const Statement &s);

// Everything about a run but the loading: used by the command and by tests.
// Returns the exit code: 0 success, 1 a failed expectation or check finding,
// 2 an error in a script (reported on `err`), 4 a failure inside the runner
// (memory running out), after which the JSON document is still closed.
int run_scripts(host::Host &host, std::unique_ptr<host::Module> module,
                const std::vector<Script> &scripts, Options options, std::ostream &out,
                std::ostream &err);

}  // namespace tvx::run
