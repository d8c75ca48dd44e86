// The mark of the functions the host calls outside a routine: mcn_main,
// tkvercn1, the registration handler and the three-entry table's functions.
// (The routines are entered through the stubs of frame/routine_entries.cpp.)
//
// A host may enter the module with the stack aligned to 4 bytes only: one
// built by another compiler, written in another language, or reached through
// a foreign-call layer. The Linux build's compiler assumes 16 on entry (and
// stores SSE registers to the stack by that belief), so a marked function
// realigns the stack in its prologue when it needs to (gcc leaves a leaf
// without stack use as it is); everything it calls, the host's services and
// allocator included, then runs on a 16-byte aligned stack, as the host's
// own compiler assumes. The Windows compilers assume 4 on entry already and
// realign a function that needs more, so there the mark is empty.
#pragma once

#if defined(_WIN32)
#define TVX_HOST_ENTRY
#else
#define TVX_HOST_ENTRY __attribute__((force_align_arg_pointer))
#endif
