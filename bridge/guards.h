// Guards against a host, or an invariant, that does not misbehave in any
// test: TVX_NEVER(x) where x is believed false, TVX_ALWAYS(x) where it is
// believed true. Release builds keep the check as written, so a faulty host
// still meets the guard. The checking builds (Debug and the sanitizer
// builds, TVX_TRAP_GUARDS) stop at a broken belief, so a "never" that
// happens under test is found where it happens. The coverage build alone
// (TVX_COVERAGE) takes the belief as a constant, so that its branch figures
// count only the branches a test can take. Only for a branch no test
// reaches, with its reason in docs/quality.md.
#pragma once

#if defined(TVX_COVERAGE)
// sizeof keeps the operands named (and so used) without evaluating them.
#define TVX_NEVER(x) (static_cast<void>(sizeof(x)), false)
#define TVX_ALWAYS(x) (static_cast<void>(sizeof(x)), true)
#elif defined(TVX_TRAP_GUARDS)
// The module has no assert and no C library: a trap ends the process where
// the belief broke, and every test harness reports it.
#define TVX_NEVER(x) ((x) ? (__builtin_trap(), true) : false)
#define TVX_ALWAYS(x) ((x) ? true : (__builtin_trap(), false))
#else
#define TVX_NEVER(x) (x)
#define TVX_ALWAYS(x) (x)
#endif
