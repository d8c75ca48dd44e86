// How the host enters the module: directly, or through a trampoline that
// calls with the stack pointer at a chosen 4, 8 or 12 bytes past a 16-byte
// boundary, with sentinels in the registers cdecl has the callee keep, and
// that reads back on return what the convention says must hold. Around
// either, the host's own floating-point state may be set first (rounding,
// precision, flush-to-zero, exception masks) and is checked unchanged after.
#include <cstdio>
#include <cstring>

#include "host/internal.h"

namespace tvx::host {

// What the trampoline takes and gives back; the offsets are the assembly's.
struct EntryRegisters {
    uint32_t host_esp;           // 0: the host's own stack pointer, restored on return
    const void *entry;           // 4
    uint32_t call_esp;           // 8: the stack pointer at the call
    uint32_t sentinel[4];        // 12: ebx, esi, edi, ebp as the callee is entered
    uint32_t result;             // 28
    uint32_t kept[4];            // 32: ebx, esi, edi, ebp on return
    uint32_t esp_after;          // 48
    uint32_t eflags_after;       // 52
    uint8_t x87_env[28];         // 56: fnstenv's record: control, status, tag words ...
    uint16_t x87_control_after;  // 84
    uint16_t pad;
    uint32_t mxcsr_after;  // 88
    uint32_t args[4];      // 92: the argument words (an entry takes two at most)
    uint32_t offset;       // 108: the stack pointer's place past a 16-byte boundary
};
static_assert(offsetof(EntryRegisters, entry) == 4 && offsetof(EntryRegisters, call_esp) == 8 &&
                  offsetof(EntryRegisters, sentinel) == 12 && offsetof(EntryRegisters, result) == 28 &&
                  offsetof(EntryRegisters, kept) == 32 && offsetof(EntryRegisters, esp_after) == 48 &&
                  offsetof(EntryRegisters, eflags_after) == 52 &&
                  offsetof(EntryRegisters, x87_env) == 56 &&
                  offsetof(EntryRegisters, x87_control_after) == 84 &&
                  offsetof(EntryRegisters, mxcsr_after) == 88 && offsetof(EntryRegisters, args) == 92 &&
                  offsetof(EntryRegisters, offset) == 108,
              "the trampoline's offsets");

namespace {

// Keeps the host's registers, places four argument words and the record's
// address on a stack at 16n + offset (128 bytes below the host's own), loads the sentinels, calls, and
// stores what came back before anything of the host runs again.
extern "C" __attribute__((naked, used, no_profile_instrument_function)) uint32_t
tvx_enter_at_offset(EntryRegisters *) {
    asm("pushl %ebp\n"
        "pushl %ebx\n"
        "pushl %esi\n"
        "pushl %edi\n"
        "movl 20(%esp), %edx\n"
        "movl %esp, 0(%edx)\n"
        "movl %esp, %eax\n"
        "subl $128, %eax\n"
        "andl $-16, %eax\n"
        "addl 108(%edx), %eax\n"
        "movl %eax, %esp\n"
        "movl 92(%edx), %eax\n"
        "movl %eax, 0(%esp)\n"
        "movl 96(%edx), %eax\n"
        "movl %eax, 4(%esp)\n"
        "movl 100(%edx), %eax\n"
        "movl %eax, 8(%esp)\n"
        "movl 104(%edx), %eax\n"
        "movl %eax, 12(%esp)\n"
        // The record's address in sixteen words above the arguments: found
        // again even after a callee that wrongly pops up to 60 bytes.
        "movl %edx, 16(%esp)\n"
        "movl %edx, 20(%esp)\n"
        "movl %edx, 24(%esp)\n"
        "movl %edx, 28(%esp)\n"
        "movl %edx, 32(%esp)\n"
        "movl %edx, 36(%esp)\n"
        "movl %edx, 40(%esp)\n"
        "movl %edx, 44(%esp)\n"
        "movl %edx, 48(%esp)\n"
        "movl %edx, 52(%esp)\n"
        "movl %edx, 56(%esp)\n"
        "movl %edx, 60(%esp)\n"
        "movl %edx, 64(%esp)\n"
        "movl %edx, 68(%esp)\n"
        "movl %edx, 72(%esp)\n"
        "movl %edx, 76(%esp)\n"
        "movl %esp, 8(%edx)\n"
        "movl 4(%edx), %eax\n"
        "movl 12(%edx), %ebx\n"
        "movl 16(%edx), %esi\n"
        "movl 20(%edx), %edi\n"
        "movl 24(%edx), %ebp\n"
        "call *%eax\n"
        "movl 16(%esp), %edx\n"
        "movl %eax, 28(%edx)\n"
        "movl %ebx, 32(%edx)\n"
        "movl %esi, 36(%edx)\n"
        "movl %edi, 40(%edx)\n"
        "movl %ebp, 44(%edx)\n"
        "movl %esp, 48(%edx)\n"
        "pushfl\n"
        "popl 52(%edx)\n"
        "fnstenv 56(%edx)\n"
        "fldenv 56(%edx)\n"
        "fnstcw 84(%edx)\n"
        "stmxcsr 88(%edx)\n"
        // Whatever the callee left, the host goes on with an empty x87
        // stack and the direction flag clear, as its compiler assumes.
        "emms\n"
        "cld\n"
        "movl 0(%edx), %esp\n"
        "popl %edi\n"
        "popl %esi\n"
        "popl %ebx\n"
        "popl %ebp\n"
        "movl 28(%edx), %eax\n"
        "ret\n");
}

uint16_t read_x87_control() {
    uint16_t cw = 0;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
void write_x87_control(uint16_t cw) { asm volatile("fldcw %0" : : "m"(cw)); }
uint32_t read_mxcsr() {
    uint32_t v = 0;
    asm volatile("stmxcsr %0" : "=m"(v));
    return v;
}
void write_mxcsr(uint32_t v) { asm volatile("ldmxcsr %0" : : "m"(v)); }

using TwoWordEntry = uint32_t(TVX_CDECL *)(uint32_t, uint32_t);

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

}  // namespace

// A plain call goes through one pointer type for every entry (each takes at
// most two words and answers one), which clang's check of the function type
// at a call would refuse.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
uint32_t
Host::enter_module(const char *what, const void *entry, std::initializer_list<uint32_t> args) {
    uint32_t words[4] = {};
    size_t n = 0;
    for (uint32_t w : args)
        if (n < 4) words[n++] = w;
    const uint16_t host_control = read_x87_control();
    const uint32_t host_mxcsr = read_mxcsr();
    const uint16_t control = settings_.float_state ? settings_.float_state->x87_control : host_control;
    const uint32_t mxcsr = settings_.float_state ? settings_.float_state->mxcsr : host_mxcsr;
    if (settings_.float_state) {
        write_x87_control(control);
        write_mxcsr(mxcsr);
    }
    uint32_t result = 0;
    uint16_t control_after = 0;
    uint32_t mxcsr_after = 0;
    const std::string who = what;
    if (settings_.entry_alignment) {
        EntryRegisters r{};
        r.entry = entry;
        r.offset = *settings_.entry_alignment & 15u;
        // Different in every call, so a register restored from the wrong
        // call's save is seen too.
        const uint32_t salt = static_cast<uint32_t>(++entries_made_) << 8;
        const uint32_t sentinels[4] = {0x5e000b00u ^ salt, 0x5e0005e0u ^ salt, 0x5e000ed0u ^ salt,
                                       0x5e000eb0u ^ salt};
        std::memcpy(r.sentinel, sentinels, sizeof sentinels);
        std::memcpy(r.args, words, sizeof words);
        result = tvx_enter_at_offset(&r);
        control_after = r.x87_control_after;
        mxcsr_after = r.mxcsr_after;
        static const char *const names[4] = {"ebx", "esi", "edi", "ebp"};
        for (int i = 0; i < 4; ++i)
            if (r.kept[i] != r.sentinel[i])
                record_fault(who + " did not keep " + names[i] + " (" + hex(r.sentinel[i]) +
                             " came back as " + hex(r.kept[i]) + ")");
        if (r.esp_after != r.call_esp)
            record_fault(who + " returned with esp moved by " +
                         std::to_string(static_cast<int32_t>(r.esp_after - r.call_esp)));
        if ((r.eflags_after & 0x400u) != 0) record_fault(who + " returned with the direction flag set");
        uint16_t tags = 0;
        std::memcpy(&tags, r.x87_env + 8, sizeof tags);
        if (tags != 0xffffu)
            record_fault(who + " returned with values on the x87 stack (tags " + hex(tags) + ")");
    } else {
        result = reinterpret_cast<TwoWordEntry>(const_cast<void *>(entry))(words[0], words[1]);
        control_after = read_x87_control();
        mxcsr_after = read_mxcsr();
    }
    if (control_after != control)
        record_fault(who + " changed the x87 control word from " + hex(control) + " to " +
                     hex(control_after));
    // The six low bits are the sticky exception flags, which any arithmetic
    // may raise (cdecl leaves them to the callee); the rest is the host's.
    constexpr uint32_t mxcsr_flags = 0x3f;
    if ((mxcsr_after & ~mxcsr_flags) != (mxcsr & ~mxcsr_flags))
        record_fault(who + " changed the control bits of MXCSR from " + hex(mxcsr) + " to " +
                     hex(mxcsr_after));
    // The host's own state back, whatever the entry did to it.
    if (settings_.float_state || control_after != host_control) write_x87_control(host_control);
    if (settings_.float_state || mxcsr_after != host_mxcsr) write_mxcsr(host_mxcsr);
    return result;
}

// Realigns for itself: the service that calls it runs on whatever stack the
// module gave it, and recording the fault must not be what crashes.
__attribute__((force_align_arg_pointer)) void
Host::report_misaligned_service(const char *service, const void *frame_address) {
    const uintptr_t first_argument = reinterpret_cast<uintptr_t>(frame_address) + 8;
    const std::string fault = std::string(service) + " was entered with the stack at " +
                              std::to_string(first_argument % 16) + " past a 16-byte boundary";
    // Said at once as well: the service goes on on that stack, which code
    // built for 16 bytes may not survive.
    std::fprintf(stderr, "host fault: %s\n", fault.c_str());
    record_fault(fault);
}

}  // namespace tvx::host
