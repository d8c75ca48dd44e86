// Guards against a host, or an invariant, that does not misbehave in any
// test: TVX_NEVER(x) where x is believed false, TVX_ALWAYS(x) where it is
// believed true. Every shipped and tested build keeps the check as written;
// the coverage build alone (TVX_COVERAGE) takes the belief as a constant, so
// that its branch figures count only the branches a test can take. Only for
// a branch no test reaches, with its reason in docs/quality.md.
#pragma once

#ifdef TVX_COVERAGE
// sizeof keeps the operands named (and so used) without evaluating them.
#define TVX_NEVER(x) (static_cast<void>(sizeof(x)), false)
#define TVX_ALWAYS(x) (static_cast<void>(sizeof(x)), true)
#else
#define TVX_NEVER(x) (x)
#define TVX_ALWAYS(x) (x)
#endif
