// The host services the module calls, each a routine n of component c in
// the host's service vectors. One list serves both sides: the module makes a
// bridge stub of each entry, a host makes a vector slot of each.
#pragma once

#include "tavelnix/host_records.h"

// X(name, component, routine, parameter list, argument list)
// Every service returns a 32-bit word.
#define TVX_HOST_SERVICES(X)                                                                           \
    X(host_find_gcb, 30, 167,                                                                          \
      (void *directory, int32_t kind, const char *name, int32_t name_len, void **out, int32_t zero),   \
      (directory, kind, name, name_len, out, zero))                                                    \
    X(host_check_name, 30, 188, (int32_t zero, const char *name, int32_t len), (zero, name, len))      \
    X(host_memcmp, 1, 44, (const void *a, const void *b, int32_t n), (a, b, n))                        \
    X(host_names_equal, 4, 66, (const char *a, int32_t a_len, const char *b, int32_t b_len),           \
      (a, a_len, b, b_len))                                                                            \
    X(host_realloc, 0, 117,                                                                            \
      (host_allocator * allocator, void *block, uint32_t old_size, void **out, uint32_t new_size,      \
       uint32_t flag),                                                                                 \
      (allocator, block, old_size, out, new_size, flag))                                               \
    X(host_transcode, 31, 96, (void *transcoder, char *text), (transcoder, text))                      \
    X(host_status_to_rc, 63, 132, (uint32_t status, int32_t zero), (status, zero))                     \
    X(host_status_message, 30, 104,                                                                    \
      (host_task * task, char *buffer, uint32_t status, int32_t room, int32_t zero1, int32_t zero2),   \
      (task, buffer, status, room, zero1, zero2))                                                      \
    X(host_report_status, 30, 130, (int32_t zero, uint32_t status), (zero, status))                    \
    X(host_fatal, 30, 4, (int32_t error, int32_t zero), (error, zero))                                 \
    X(host_release_file, 30, 198, (void *file_reference, uint32_t release_context),                    \
      (file_reference, release_context))                                                               \
    X(host_get_option, 30, 57,                                                                         \
      (const char *name, int32_t name_len, int32_t zero1, int32_t zero2, int32_t zero3, void *result,  \
       int32_t zero4, host_task *task),                                                                \
      (name, name_len, zero1, zero2, zero3, result, zero4, task))                                      \
    X(host_fill_name8, 30, 194, (char *name8), (name8))                                                \
    X(host_set_instance, 0, 192, (host_task * task, int32_t slot, void *record), (task, slot, record)) \
    X(host_service_1_2, 1, 2, (void *argument), (argument))

// host_log_write (0,144) is variadic: a piece count, then that many pairs of
// address and length. The module always writes two pieces.
enum TVX_BASE(int32_t) { host_log_write_component = 0, host_log_write_routine = 144 };
typedef int32_t(TVX_CDECL *host_log_write_fn)(int32_t pieces, ...);

// For each service: its function type, its place in the vectors, and
// tvx_routine_of_<name>, which turns a host's function of exactly that type
// into a vector slot's value (a function of another type does not compile).
#define TVX_DECLARE_SERVICE_TYPE(name, c, n, params, args)               \
    typedef int32_t(TVX_CDECL *name##_fn) params;                        \
    enum TVX_BASE(int32_t) { name##_component = c, name##_routine = n }; \
    TVX_INLINE host_routine tvx_routine_of_##name(name##_fn fn) {        \
        return TVX_FUNCTION_CAST(host_routine, fn);                      \
    }
TVX_HOST_SERVICES(TVX_DECLARE_SERVICE_TYPE)
#undef TVX_DECLARE_SERVICE_TYPE

TVX_INLINE host_routine tvx_routine_of_host_log_write(host_log_write_fn fn) {
    return TVX_FUNCTION_CAST(host_routine, fn);
}

#ifdef TVX_1_1_NAMES
// 1.1.0's spellings, routine_of_<name>.
#define TVX_DECLARE_SERVICE_ALIAS(name, c, n, params, args) \
    TVX_INLINE host_routine routine_of_##name(name##_fn fn) { return tvx_routine_of_##name(fn); }
TVX_HOST_SERVICES(TVX_DECLARE_SERVICE_ALIAS)
#undef TVX_DECLARE_SERVICE_ALIAS
TVX_INLINE host_routine routine_of_host_log_write(host_log_write_fn fn) {
    return tvx_routine_of_host_log_write(fn);
}
#endif

// Host statuses the module tests for.
TVX_WIDE enum TVX_BASE(uint32_t) {
    host_flag_mask = 0x803fffff,             // clears the host flags in bits 22 to 30
    host_status_gcb_not_found = 0x80008026,  // host_find_gcb found no block (once masked)
};

enum TVX_BASE(int32_t) { fatal_out_of_memory = 1016 };  // the one error host_fatal receives

// What each service must do, as the page for host writers states it (the
// page is generated from these blocks: every service of the list has one).
// "Called by" says which routines call it and on which path.

// Service: host_find_gcb
// Does: finds the global control block registered under `name` (the 8 bytes
//   `_GCB_DMP`, not terminated; `name_len` 8) in `directory`, the
//   `gcb_directory` word of the current task's `directory` record. `kind` is
//   always 2 and `zero` always 0: fixed values of this lookup, which a host
//   may check and otherwise ignore.
// Returns: 0 when found. When there is no such block, a status that equals
//   `host_status_gcb_not_found` (0x80008026) once masked with
//   `host_flag_mask` (0x803fffff), so host flags in bits 22 to 30 may be
//   set. Any other result with a block stored counts as found.
// Writes: the address of the `gcb_dmp` at `*out` when found, nothing
//   otherwise (the module sets `*out` to null first and takes a null left
//   there as not found).
// Called by: every routine, once per call, after the package identifier was
//   found not missing (`INSERT_HTML`: after its type checks) and before
//   anything is allocated. The current task is the word at
//   `ctx->current_task_cell`, or `ctx->main_task->current_task` when the
//   cell pointer is null; the value 1 means the main task record itself.

// Service: host_check_name
// Does: says whether `name` (`len` bytes, at least 1, not terminated, no
//   trailing blanks) is a valid member or catalog name by the host's rules.
//   `zero` is always 0.
// Returns: 0 when the name is valid. Any other value refuses it, and the
//   routine fails with `status_bad_name` (0x80149888).
// Writes: nothing.
// Called by: `INSERT_DATASET` (the member name) and `INSERT_CATALOG` (the
//   catalog name), each when the name is not blank, after transcoding in
//   mode `x`. A valid name longer than 34 bytes is still refused.

// Service: host_memcmp
// Does: compares the `n` bytes at `a` with the `n` bytes at `b`.
// Returns: 0 when they are equal, nonzero when not; only zero or nonzero
//   counts.
// Writes: nothing.
// Called by: every keyword match made exactly: the property names and values
//   of `INSERT_DATASET`, `INSERT_HTML`, `INSERT_PACKAGE` and `INSERT_FILE`,
//   the file type of `INSERT_FILE`, the `FILENAME` and `FILEREF` keywords of
//   file arguments and the reference type of `INSERT_REF` (table word as
//   `a`). Only words of the keyword's own length are compared, so `n` is at
//   least 1.

// Service: host_names_equal
// Does: compares two names under the host's current collation.
// Returns: nonzero when they are equal, 0 when not.
// Writes: nothing.
// Called by: `INSERT_VIEWER`, for its property names and `VIEWER_TYPE`
//   values, while `ctx->collation` and its `current` object are not null and
//   that object's `flags` byte is not 0; otherwise the module compares
//   through `ctx->case_fold`. The two lengths are always equal.

// Service: host_realloc
// Does: moves `block` (`old_size` bytes of `allocator`) into a new block of
//   `new_size` bytes from the same allocator, allocated with `flag`: copies
//   the first min(`old_size`, `new_size`) bytes, then releases the old block
//   with `old_size`. A null `block` with `old_size` 0 only allocates.
// Returns: 0 on success. On failure any nonzero value: the module never
//   reads a meaning into it beyond "not 0", but a failed shrink passes it on
//   as the call's status, so return a failure status (bit 31 set, group and
//   number as under "Statuses"; the stand-in host returns 0x80008005, a
//   host with a status of its own for "no memory" returns that). The old
//   block must then still be valid, unchanged and the caller's. A failed
//   growth of the scratch buffer ends the call with `status_no_memory`
//   (0x80149805), whatever the value; a failed shrink releases the old block
//   and ends the call with the value itself as its status (`rc` and the
//   message as for any failure). A 0 that leaves `*out` null counts as a
//   failure of the module's own (0x80149805 for the scratch buffer and the
//   companion array, 0x80000803 for a text).
// Writes: the new block at `*out`, on success only.
// Called by: a transcoding whose value does not fit the scratch buffer:
//   grows `gcb->scratch` to the value's length plus 1, `flag` 2 (after a
//   failure the module releases the old buffer itself and leaves `scratch`
//   null and `scratch_size` 0); every description or name/value copy that
//   folding its line breaks made shorter (a CR before a break dropped, a
//   break beside a blank or at the end dropped, and blanks a dropped break
//   leaves at the end): shrinks it to the kept length, `flag` 0. The
//   padding blanks at a value's end never cause a shrink: they are removed
//   before the copy is allocated (only blanks that the host's own
//   transcoding leaves at the end do); a copy that keeps nothing is released
//   instead;
//   `INSERT_HTML`, to cut its companion array to the companions stored,
//   `flag` 0.

// Service: host_transcode
// Does: rewrites the NUL-terminated `text` in place by the transcoding that
//   `transcoder` (`gcb->transcoder`) names; `text` is always `gcb->scratch`.
//   It may keep or shorten the text, never lengthen it: what it writes, NUL
//   included, fits in the bytes it was given.
// Returns: nonzero when it rewrote the text, and the module then uses the
//   bytes up to the first NUL in the buffer; 0 when the value is to be used
//   as it was.
// Writes: the scratch buffer. During a call the host writes that buffer in
//   this service only.
// Called by: every routine in mode `x` (120), for each character value it
//   uses (the reference type of `INSERT_REF` and the names of the
//   library-member inserts excepted). `INSERT_MDDB`, `INSERT_DMDB`,
//   `INSERT_FDB` and `INSERT_SQLVIEW` transcode their description and
//   name/value text when `gcb->transcode_mode` is 120 instead, whatever the
//   mode. The text is the value without its padding blanks (trailing blanks
//   are removed first), except the file and URL arguments of `INSERT_HTML`
//   (positions 2 to 9) and the file argument of `INSERT_FILE` and
//   `INSERT_VIEWER` (position 2), which come at their full `length`, padding
//   included, and are trimmed after. A blank value is not passed, except
//   those full-length arguments (as their blanks) and the property list,
//   property values and the file type of `INSERT_FILE` (as an empty text).
//   Line breaks in descriptions and name/value texts are handled after
//   transcoding, on the transcoded text.

// Service: host_status_to_rc
// Does: converts a failure status into the number the calling program
//   expects in `rc` in mode `8`: the host's form, which the module does not
//   interpret. The stand-in host, and the "rc in mode 8" column of
//   `docs/routines.md`, use the message group (bits 11 to 21) × 10000 plus
//   the message number (bits 0 to 10), positive: 6590089 for 0x80149859.
//   `zero` is always 0.
// Returns: that number, a 32-bit integer; the module stores it in `rc` as a
//   double.
// Writes: nothing.
// Called by: every failed call in mode `8` (56), once, at its end; never in
//   another mode and never on success.

// Service: host_status_message
// Does: writes the message text of `status` for `task` into `buffer` (the
//   `message_text` of the task's message record), at most `room` (512)
//   bytes; no terminator is needed. `zero1` and `zero2` are always 0.
// Returns: the length of the text written, 0 to 512; the module stores it
//   as `message_length` beside `message_code`. Which text is the host's
//   choice, in its own language and form: the module never reads it back,
//   and a program reads it through the host. The stand-in host writes one
//   line per status, `ERROR: ` and a sentence (the "message text" column of
//   `docs/routines.md`), and a NUL after it when there is room.
// Writes: `buffer`.
// Called by: every failed call, once, at its very end (after
//   `host_status_to_rc` in mode `8`), with the frame's task, once that task's
//   instance state and message record exist.

// Service: host_report_status
// Does: reports `status` to the calling program, for a failure that no `rc`
//   can carry. `zero` is always 0.
// Returns: ignored.
// Writes: nothing.
// Called by: `INSERT_HTML` alone, when its `rc` argument (12) is not
//   numeric, with `status_rc_not_numeric` (0x8014984a); the message record
//   is then written as for any failure.

// Service: host_log_write
// Signature: int32_t host_log_write(int32_t pieces, ...), component 0,
//   routine 144 (`host_log_write_fn`)
// Does: writes `pieces` pieces to the host's log; each is given as two
//   further arguments, its address and its 32-bit length.
// Returns: ignored.
// Writes: nothing.
// Called by: `INSERT_REF`, when the reference type is not blank and none of
//   the nine names, before it fails with `status_bad_ref_type`:
//   `host_log_write(2, &n, 4, text, n)`, where `n` is a 32-bit word holding
//   the trimmed length of the type as the program wrote it and `text` its
//   bytes.

// Service: host_fatal
// Does: ends the calling task for the fatal error `error`: always 1016
//   (`fatal_out_of_memory`), with `zero` 0.
// Returns: the real host does not return. A host that does finds the module
//   safe: the registration handler then returns null, and a failed call ends
//   without its message (its `rc` is already written).
// Writes: nothing.
// Called by: the registration handler, when its result cannot be allocated;
//   a failed call, when the task's instance state cannot be created (slot 37
//   still empty) or its message record cannot be allocated. Of the eleven
//   allocations of a task's first failure (see "Who releases what"), only
//   the first (`instance_state`) and the last (`message_record`) call it.
//   A refusal of any of the nine between (the generator blocks and the two
//   tables) stops the set-up there without `host_fatal`: the state stays
//   registered with the rest null, the message record is still allocated,
//   and the call reports its own failure as usual; later failures of the
//   task reuse that state as it is and never complete it.

// Service: host_release_file
// Does: releases the host's file reference held in the 28 bytes at
//   `file_reference` (`file_entry.file_reference`), with the control block's
//   `release_context`.
// Returns: ignored.
// Writes: whatever the host keeps in those 28 bytes.
// Called by: the disposal of a FILE entry (types 4 and 5) that a failed call
//   built, when its `form` is 4 (`file_form_host_ref`). The routines store
//   only forms 1 and 2, so no path of this module reaches it today.

// Service: host_get_option
// Does: reads the value of the option `name` (`name_len` bytes, not
//   terminated) for `task`; the module asks only for `YEARCUTOFF` (10
//   bytes). The four zeros are fixed.
// Returns: 0 when the value was stored. Anything else ends the set-up of the
//   instance state there: it stays registered, without its name and its two
//   tables, and the call's own failure is still recorded.
// Writes: 8 bytes at `result` (`instance_state.year_cutoff`, offset 40 of
//   the state: 8 bytes on a 4-byte boundary, so write them with a byte copy,
//   not as an aligned double). The format is the host's own: no routine of
//   this module reads, converts or checks the 8 bytes, so any format the
//   host's other modules read is right, and zeros do as well. The stand-in
//   host writes the year (1926) as a little-endian IEEE double.
// Called by: the first failed call of a task, once, while it creates the
//   task's instance state, after the generator blocks.

// Service: host_fill_name8
// Does: writes an 8-byte name, blank-padded, at `name8`
//   (`instance_state.short_name`); which name is the host's choice, and no
//   routine reads it.
// Returns: ignored.
// Writes: the 8 bytes; the module stores their length without trailing
//   blanks in `short_name_len`.
// Called by: the first failed call of a task, once, after `host_get_option`
//   succeeded.

// Service: host_set_instance
// Does: makes `record` the task's record in slot `slot` (always 37,
//   `instance_slot`): afterwards `task->slots[37]` must hold `record`, since
//   the module reads it back from there.
// Returns: ignored.
// Writes: the task's slot.
// Called by: the first failed call of a task, once, right after the
//   `instance_state` is allocated and before anything else.

// Service: host_service_1_2
// Does: a service whose meaning is the host's; the argument is passed
//   through.
// Returns: passed back to whoever called the function that forwards to it.
// Writes: nothing the module knows of.
// Called by: no path of the module. Only the third function of the
//   three-entry table in the module's data forwards to it, and nothing in the
//   module reaches that table; a host may leave the slot unfilled.

// Service: cpu_info_object.query
// Signature: int32_t query(int32_t what, void *record, uint32_t flags), the
//   `cpu_info_fn` at byte 132 of `ctx->cpu_info`
// Does: fills the 176-byte `cpu_info_record` at `record` for `what` 16
//   (`cpu_info_query`) and `flags` 0x10200000 (`cpu_info_flags`): its
//   `processor` member points to a `processor_record` whose `status` is 0
//   when valid and whose `feature_word` is CPUID leaf 1, ECX.
// Returns: ignored.
// Writes: the record.
// Called by: no routine. Only the choice of the RDRAND generator in the
//   instance state asks it, and the module never makes that choice;
//   `ctx->cpu_info` may be null. No call of the module can therefore show
//   whether a host's operation is right: a host checks it by calling it
//   itself as the module would, `ctx->cpu_info->query(16, &record,
//   0x10200000)` on a zero-filled `cpu_info_record`, and then checking that
//   `record.processor` is not null, its `status` is 0, and bit 30 of its
//   `feature_word` (`rdrand_feature_bit`) matches CPUID leaf 1, ECX, of the
//   processor (tests/host/services_test.cpp checks the stand-in host's own so).
