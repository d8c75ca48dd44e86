/* A host in C as one was written before the headers had helpers for C: it
 * uses only names 1.0.0's headers declared and brings its own helpers under
 * the natural names (entry_size_of, frame_slot, kind_at, call_frame_size,
 * property_value_at, and two constants). The headers must leave every
 * one of those names to it: this file is built C11 -pedantic -Werror by gcc
 * and MinGW and run against the module, as tests/CMakeLists.txt says.
 *
 *   own_helpers_host MODULE
 *
 * It registers the routines, makes a call that succeeds and one that fails,
 * releases everything and exits 0 only when every block came back whole. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "tavelnix/call_frame.h"
#include "tavelnix/host_records.h"
#include "tavelnix/host_services.h"
#include "tavelnix/instance_records.h"
#include "tavelnix/module_records.h"
#include "tavelnix/package_records.h"
#include "tavelnix/status.h"

/* ------------------------------------------------------------ the host's own helpers */

enum { checked_name_room = 34, entry_kind_count = 12 };

/* The result doubles as the size handed to give_back when an entry is released, where release_op
   compares it with the size allocated, so a wrong row shows up as a bad release. Kinds without a
   row, 0 and 13 among them, give 0. */
static uint32_t entry_size_of(int32_t type) {
    switch (type) {
    case entry_nested_package: return sizeof(nested_package_entry);
    case entry_html: return sizeof(html_entry);
    case entry_dataset: return sizeof(dataset_entry);
    case entry_text_file:
    case entry_binary_file: return sizeof(file_entry);
    case entry_mddb:
    case entry_dmdb:
    case entry_fdb:
    case entry_sqlview: return sizeof(member_entry);
    case entry_ref: return sizeof(ref_entry);
    case entry_catalog: return sizeof(catalog_entry);
    case entry_viewer: return sizeof(viewer_entry);
    default: return 0;
    }
}

static uint32_t call_frame_size(int32_t count) { return (uint32_t)sizeof(call_frame) + 8u * (uint32_t)count; }

/* k counts from 1, as argument positions do: slot 1 starts at byte 20 and slot 3 at byte 36. */
static arg_slot *frame_slot(call_frame *frame, int32_t k) {
    return (arg_slot *)((char *)frame + 12 + 8 * k);
}

/* Each position takes three bits, position 1 the lowest. With 0x2a and position 2, the shift by 3
   leaves 5. A position out of range gives 0 rather than an undefined shift. */
static uint32_t kind_at(uint32_t kinds, int32_t position) {
    return position >= 1 && position <= kind_positions ? (kinds >> (3 * (position - 1))) & 7u : 0u;
}

/* i counts from 0 here, unlike k in frame_slot: value 0 is at byte 24, value 1 at byte 36. main
   checks the first against the declared field. */
static property_value *property_value_at(property_record *record, int32_t i) {
    return (property_value *)((char *)record + 24 + 12 * i);
}

/* ------------------------------------------------------------ one counting allocator */

static long live_blocks, live_bytes, bad_releases;

/* Each block carries an 8-byte header in front of the pointer handed out; its first word keeps the
   size for release_op to compare. */
static void *TVX_CDECL allocate_op(host_allocator *self, uint32_t size, uint32_t flag) {
    (void)self;
    uint32_t *block = malloc(size + 8u);
    if (!block) return NULL;
    block[0] = size;
    /* Memory not asked for as zeroed is filled with 0x5a, so that a field nobody set does not pass
       for zero by luck. */
    memset(block + 2, (flag & alloc_zeroed) ? 0 : 0x5a, size);
    ++live_blocks;
    live_bytes += size;
    return block + 2;
}

/* The block must come from allocate_op and not be null, since the header is read 8 bytes before
   it. A wrong size is only counted; main looks at the count at the end. */
static int32_t TVX_CDECL release_op(host_allocator *self, void *block, uint32_t size, uint32_t flag) {
    (void)self;
    uint32_t *start = (uint32_t *)block - 2;
    if (flag != release_sized_by_host && start[0] != size) ++bad_releases;
    --live_blocks;
    /* The recorded size is subtracted, not the caller's, so the byte total stays right even after
       a release with a wrong size. */
    live_bytes -= start[0];
    free(start);
    return 0;
}

static host_allocator allocator = {allocate_op, release_op};

static void give_back(void *block, uint32_t size) {
    if (block) allocator.release(&allocator, block, size, release_plain);
}

/* ------------------------------------------------------------ the host's records and services */

static host_context context;
static uint8_t used_flags[host_component_count];
/* Static storage starts as zeros, so a slot that install does not fill remains a null pointer. */
static host_routine vectors[host_component_count][200];
static host_routine *vector_table[host_component_count];
static uint8_t case_fold[256];
static host_task task;
static void *slots[64];
static task_directory directory;
static gcb_dmp control_block;
static package the_package;

#define SERVICE(name) static int32_t TVX_CDECL own_##name

/* Only the exact 8-byte name is answered. Any other leaves *out untouched and returns the
   not-found status. */
SERVICE(host_find_gcb)(void *dir, int32_t kind, const char *name, int32_t len, void **out, int32_t zero) {
    (void)dir, (void)kind, (void)zero;
    if (len != 8 || memcmp(name, TVX_GCB_NAME, 8) != 0) return (int32_t)host_status_gcb_not_found;
    *out = &control_block;
    return 0;
}
/* Only the length counts: 32 bytes give 0, 33 give 1. */
SERVICE(host_check_name)(int32_t zero, const char *name, int32_t len) {
    (void)zero, (void)name;
    return len > 32;
}
/* The result is reduced to 0 or 1, so it tells equal from different but gives no order. */
SERVICE(host_memcmp)(const void *a, const void *b, int32_t n) { return memcmp(a, b, (size_t)n) != 0; }
/* Returns 1 for equal, the opposite sense of host_memcmp. Lengths are compared first, so memcmp
   never reads past the shorter name. */
SERVICE(host_names_equal)(const char *a, int32_t a_len, const char *b, int32_t b_len) {
    return a_len == b_len && memcmp(a, b, (size_t)a_len) == 0;
}
SERVICE(host_realloc)(host_allocator *a, void *block, uint32_t old_size, void **out, uint32_t size,
                      uint32_t flag) {
    /* The new block is obtained before the old one is touched: on failure the caller still owns
       the old block and *out is unchanged. A null block makes this a plain allocation. */
    void *fresh = a->allocate(a, size, flag);
    if (!fresh) return (int32_t)0x80008005u;
    if (block) {
        memcpy(fresh, block, old_size < size ? old_size : size);
        a->release(a, block, old_size, release_plain);
    }
    *out = fresh;
    return 0;
}
SERVICE(host_transcode)(void *transcoder, char *text) {
    (void)transcoder, (void)text;
    return 0;
}
SERVICE(host_status_to_rc)(uint32_t status, int32_t zero) {
    (void)zero;
    /* Keeps the low 11 bits: 0x80149837 becomes 0x37, which is 55. */
    return (int32_t)(status & 0x7ffu);
}
SERVICE(host_status_message)(host_task *t, char *buffer, uint32_t status, int32_t room, int32_t z1, int32_t z2) {
    (void)t, (void)z1, (void)z2;
    return snprintf(buffer, (size_t)room, "status %08x", (unsigned)status);
}
SERVICE(host_report_status)(int32_t zero, uint32_t status) {
    (void)zero, (void)status;
    return 0;
}
static int fatal_calls;
SERVICE(host_fatal)(int32_t error, int32_t zero) {
    (void)error, (void)zero;
    ++fatal_calls;
    return 0;
}
SERVICE(host_release_file)(void *reference, uint32_t release_context) {
    (void)reference, (void)release_context;
    return 0;
}
SERVICE(host_get_option)(const char *name, int32_t len, int32_t z1, int32_t z2, int32_t z3, void *result,
                         int32_t z4, host_task *t) {
    (void)name, (void)len, (void)z1, (void)z2, (void)z3, (void)z4, (void)t;
    memset(result, 0, 8);
    return 0;
}
SERVICE(host_fill_name8)(char *name8) {
    /* Eight characters padded with a blank; no NUL is written. */
    memcpy(name8, "OWNHOST ", 8);
    return 0;
}
SERVICE(host_set_instance)(host_task *t, int32_t slot, void *record) {
    /* The task's slots are the static array above, which is how main and release_instance_state
       find the record afterwards. */
    t->slots[slot] = record;
    return 0;
}
SERVICE(host_service_1_2)(void *argument) {
    (void)argument;
    return 0;
}
static int log_writes;
static int32_t TVX_CDECL own_host_log_write(int32_t pieces, ...) {
    (void)pieces;
    ++log_writes;
    return 0;
}

/* A slot's value from a function of the service's type, through the one
 * function type every other converts to without a warning. */
static void install(void) {
/* The typed local makes the compiler check each own_ function against its service's type; the cast
   that follows would accept any signature. */
#define INSTALL(name, c, n, params, args)                            \
    {                                                                \
        name##_fn typed = own_##name;                                \
        vectors[c][n] = (host_routine)(void(TVX_CDECL *)(void))typed; \
    }
    TVX_HOST_SERVICES(INSTALL)
#undef INSTALL
    host_log_write_fn log = own_host_log_write;
    vectors[host_log_write_component][host_log_write_routine] = (host_routine)(void(TVX_CDECL *)(void))log;
    for (int c = 0; c < host_component_count; ++c) vector_table[c] = vectors[c];
}

/* ------------------------------------------------------------ calls */

static const names_result *names;
/* Runs parallel to the names table: the index found for a name there selects its entry point here. */
static const entry_points_result *entry_points;

/* Calls routine `name` with a package identifier of 1, then the texts, then
 * the numeric rc last; returns the rc. */
static double call(const char *name, int32_t text_count, const char *const *texts) {
    int slot = -1;
    for (int i = 0; i < names->count; ++i)
        if (strcmp(names->table[i].name, name) == 0) slot = i;
    /* A name that is not in the table gives -1, which matches neither result main expects. */
    if (slot < 0) return -1;
    int32_t count = text_count + 2;
    call_frame *frame = calloc(1, call_frame_size(count));
    char_arg *chars = calloc((size_t)text_count, sizeof *chars);
    /* The first number is the package identifier, the second receives the rc. It starts at 999, so
       a routine that never writes its rc cannot look successful. */
    double numbers[2] = {1, 999};
    frame->task = &task;
    frame->arg_count = count;
    for (int32_t k = 1; k <= count; ++k) {
        arg_slot *s = frame_slot(frame, k);
        /* The module's own mask decides how each argument is passed. The k - 2 below relies on
           only the first and last positions being numeric: with four texts, positions 2 to 5 take
           texts[0] to texts[3]. */
        int numeric = kind_at(names->table[slot].arg_kinds, k) & kind_numeric;
        if (numeric) {
            s->type = arg_numeric;
            s->value = &numbers[k == 1 ? 0 : 1];
        } else {
            chars[k - 2].length = (uint16_t)strlen(texts[k - 2]);
            chars[k - 2].data = texts[k - 2];
            s->type = arg_character;
            s->value = &chars[k - 2];
        }
    }
    entry_points->entry[slot](frame);
    free(chars);
    free(frame);
    return numbers[1];
}

/* Stands in for the host's cleanup of what the module left in its slot. Members go before the
   block that points to them, and each size must match the allocation or it counts as a bad
   release. */
static void release_instance_state(void) {
    instance_state *state = slots[instance_slot];
    if (!state) return;
    rng_block *rng = state->rng;
    if (rng) {
        give_back(rng->aux80, aux80_size);
        give_back(rng->aux56, sizeof(aux56_block));
        give_back(rng->aux68, sizeof(aux68_block));
        give_back(rng->aux20, sizeof(aux20_block));
        give_back(rng->aux60, sizeof(aux60_block));
        give_back(rng->mt, sizeof(mt_state));
        give_back(rng, sizeof(rng_block));
    }
    give_back(state->special_chars, char_table_size);
    give_back(state->spare_table, char_table_size);
    give_back(state->message, sizeof(message_record));
    give_back(state, sizeof(instance_state));
}

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    install();
    /* An identity table: no character is folded to another case. */
    for (int i = 0; i < 256; ++i) case_fold[i] = (uint8_t)i;
    task.current_task = current_task_is_main;
    task.allocator = &allocator;
    task.slots = slots;
    task.directory = &directory;
    context.services = vector_table;
    context.used_flags = used_flags;
    context.main_task = &task;
    context.case_fold = case_fold;
    context.allocator = &allocator;
    /* Must equal the identifier that call passes as its first argument. */
    the_package.id = 1;
    control_block.packages = &the_package;
    control_block.allocator = &allocator;

#ifdef _WIN32
    HMODULE library = LoadLibraryA(argv[1]);
    FARPROC symbol = library ? GetProcAddress(library, "mcn_main") : NULL;
#else
    void *library = dlopen(argv[1], RTLD_NOW);
    void *symbol = library ? dlsym(library, "mcn_main") : NULL;
#endif
    mcn_main_fn mcn_main;
    if (!symbol) return 1;
    /* ISO C has no conversion from an object pointer to a function pointer, and a pedantic build
       rejects the cast, so the bytes are copied instead. */
    memcpy(&mcn_main, &symbol, sizeof mcn_main);
    const image_information *info = mcn_main(&context, 0);
    /* Both results are blocks from the host's allocator and belong to the host; they are given
       back below. */
    names = info->module->handler(request_names);
    entry_points = info->module->handler(request_entry_points);

    const char *member[] = {"LIB", "MEMBER", "a member", ""};
    const char *bad_ref[] = {"LINK", "x", "", ""};
    int ok = call("INSERT_MDDB", 4, member) == 0;
    /* The rc is the status read as signed, hence the cast through int32_t: 0x80149837 is expected
       as -2146133961, not as a positive number. */
    ok &= call("INSERT_REF", 4, bad_ref) == (double)(int32_t)status_bad_ref_type;
    package_entry *e = the_package.first_entry;
    /* Exactly one entry may be there: the failed INSERT_REF must not have linked one. */
    ok &= e && !e->next && e->entry_type == entry_mddb && entry_size_of(e->entry_type) == 152;
    ok &= entry_size_of(0) == 0 && entry_size_of(entry_kind_count + 1) == 0;
    property_record record;
    ok &= (int)checked_name_room == (int)dataset_member_room && property_value_at(&record, 0) == &record.values[0];
    ok &= slots[instance_slot] != NULL && log_writes == 1 && fatal_calls == 0;
    if (e) {
        /* The description goes first, since its pointer and length are read from the entry. */
        give_back(e->description, (uint32_t)e->description_len);
        give_back(e, entry_size_of(e->entry_type));
    }
    release_instance_state();
    give_back((void *)names, sizeof(names_result));
    give_back((void *)entry_points, sizeof(entry_points_result));
    /* Meaningful only after every release above; a block still held by the module would show here. */
    ok &= live_blocks == 0 && live_bytes == 0 && bad_releases == 0;
    printf("own_helpers_host: %s (%ld blocks left, %ld bad releases)\n", ok ? "all checks held" : "FAILED",
           live_blocks, bad_releases);
#ifdef _WIN32
    FreeLibrary(library);
#else
    dlclose(library);
#endif
    return ok ? 0 : 1;
}
