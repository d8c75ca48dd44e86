// The routine entry points the Linux module hands the host: one stub per
// routine that realigns the stack to 16 bytes and calls the routine.
//
// A host may call with the stack aligned to 4 bytes only (bridge/host_entry.h
// says why). Realigning inside the routine itself would give the whole
// routine, with everything inlined into it, a frame pointer and an argument
// pointer to keep: a few percent of a call. The stub costs eight
// instructions, and the routine is compiled as it always was, assuming the
// 16 bytes the stub now guarantees, for its own stores and for every call
// into the host.
//
// The stubs are assembly at file level in an object built without link-time
// optimisation: their calls are then real references the link sees, so the
// optimised routines keep their names and their cdecl shape. The Windows
// compilers assume 4 bytes on entry already; there the table names the
// routines themselves.
#include "routines/routines.h"

#if !defined(_WIN32)

#define TVX_ENTRY_STUB(upper, lower, min, max, kind_list) \
    ".p2align 4\n"                                        \
    ".globl tvx_entry_" #lower "\n"                       \
    ".hidden tvx_entry_" #lower "\n"                      \
    ".type tvx_entry_" #lower ", @function\n"             \
    "tvx_entry_" #lower ":\n"                             \
    "    pushl %ebp\n"                                    \
    "    movl %esp, %ebp\n"                               \
    "    andl $-16, %esp\n"                               \
    "    subl $12, %esp\n"                                \
    "    pushl 8(%ebp)\n"                                 \
    "    call tvx_routine_" #lower "\n"                   \
    "    leave\n"                                         \
    "    ret\n"                                           \
    ".size tvx_entry_" #lower ", . - tvx_entry_" #lower "\n"

asm(".text\n" TVX_ROUTINES(TVX_ENTRY_STUB));

#undef TVX_ENTRY_STUB

#endif
