// The exit statuses of tavelnix-run and tavelnix-stamp: one meaning per
// number across both tools, as --help and INSTALL.md give them.
#pragma once

namespace tvx {

enum ExitStatus : int {
    exit_success = 0,
    exit_refused = 1,   // a check failed: an expectation, a finding, a module or value refused
    exit_usage = 2,     // the command line or a call script is in error
    exit_file = 3,      // a file cannot be read, loaded, held or replaced as asked
    exit_internal = 4,  // the tool failed inside (memory ran out, an unexpected failure)
};
inline constexpr char exit_statuses_text[] =
    "exit status: 0 success; 1 a check failed (an expectation, a --check finding, a\n"
    "difference from --expect-output, a module or value the stamp refuses); 2 an error\n"
    "in the command line or a script; 3 a file that cannot be read, loaded, held or\n"
    "replaced as asked (nothing was changed); 4 a failure inside the tool.\n";

}  // namespace tvx
