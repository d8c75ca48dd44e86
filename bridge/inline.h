// TVX_FORCE_INLINE: a function the compiler must inline into every caller. Kept
// for the few steps docs/performance.md measured as paying for it (a
// routine's skeleton with its steps, the property scan, the keyword
// matcher, the transcoding of an argument and the read of a file argument,
// short copies and clears, the copy, fill and move loops); everything else
// is plain `inline` and left to the compiler. The coverage build
// (TVX_COVERAGE) forces nothing, so each source line is counted once, not
// once per copy.
#pragma once

#if defined(TVX_COVERAGE)
#define TVX_FORCE_INLINE inline
#else
#define TVX_FORCE_INLINE [[gnu::always_inline]] inline
#endif
