/* A minimal host for the tavelnix module, in one C11 file, written from
 * docs/interface.md and the headers in include/ alone.
 *
 *   minimal_host MODULE     (the path of tavelnix.so or tavelnix.dll)
 *
 * It offers every host service, loads the module, registers its routines,
 * makes a few calls (one of them failing), reads the entries back, then
 * releases everything and checks that every block came back to its
 * allocator with its exact size. It exits 0 only when every check held.
 *
 * Build, from the folder that holds include/ and examples/:
 *   Linux:   gcc -m32 -std=c11 -pedantic -Wall -Wextra -Werror -I include
 *                examples/host/minimal_host.c -ldl -o minimal_host
 *   Windows: i686-w64-mingw32-gcc -std=c11 -pedantic -Wall -Wextra -Werror
 *                -I include examples/host/minimal_host.c -o minimal_host.exe
 */
#include <math.h>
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
#include "tavelnix/entry_codes.h"
#include "tavelnix/host_records.h"
#include "tavelnix/host_services.h"
#include "tavelnix/instance_records.h"
#include "tavelnix/module_records.h"
#include "tavelnix/package_records.h"
#include "tavelnix/status.h"

/* ------------------------------------------------------------ checks */

static int failed_checks;

static void check(int ok, const char *what, int line) {
    if (ok) return;
    ++failed_checks;
    fprintf(stderr, "minimal_host.c:%d: check failed: %s\n", line, what);
}
#define CHECK(condition) check((condition) != 0, #condition, __LINE__)

/* ------------------------------------------------------------ allocators */

/* An allocator object: the host_allocator the module sees comes first, so
 * the module's pointer is also a pointer to the whole object. Every live
 * block is listed with its size, so that a release with another size, a
 * double release or a block never released is found. */
typedef struct live_block live_block;
struct live_block {
    void *block;
    uint32_t size;
    live_block *next;
};

typedef struct counted_allocator counted_allocator;
struct counted_allocator {
    host_allocator ops; /* must stay first */
    const char *name;
    live_block *live;
    long allocations;
    long bad_releases;
};

static void *TVX_CDECL allocate_op(host_allocator *self, uint32_t size, uint32_t flag) {
    counted_allocator *a = (counted_allocator *)self;
    live_block *record = malloc(sizeof *record);
    void *block = malloc(size ? size : 1);
    if (!record || !block) {
        free(record);
        free(block);
        return NULL;
    }
    /* Flag bit 2 (value 2) asks for zeros; otherwise give anything but zeros. */
    memset(block, (flag & alloc_zeroed) ? 0 : 0xa5, size);
    record->block = block;
    record->size = size;
    record->next = a->live;
    a->live = record;
    ++a->allocations;
    return block;
}

static int32_t TVX_CDECL release_op(host_allocator *self, void *block, uint32_t size, uint32_t flag) {
    counted_allocator *a = (counted_allocator *)self;
    for (live_block **at = &a->live; *at; at = &(*at)->next) {
        live_block *record = *at;
        if (record->block != block) continue;
        /* Flag 4: a property record, whose size only the host knows. */
        if (flag != release_sized_by_host && record->size != size) {
            fprintf(stderr, "%s: block of %u bytes released as %u\n", a->name, record->size, size);
            ++a->bad_releases;
        }
        *at = record->next;
        free(record->block);
        free(record);
        return 0;
    }
    fprintf(stderr, "%s: release of a block it does not hold (%u bytes)\n", a->name, size);
    ++a->bad_releases;
    return -1;
}

static void init_allocator(counted_allocator *a, const char *name) {
    memset(a, 0, sizeof *a);
    a->ops.allocate = allocate_op;
    a->ops.release = release_op;
    a->name = name;
}

/* Nothing left and nothing released wrongly. */
static int allocator_is_clean(const counted_allocator *a) {
    long left = 0;
    for (const live_block *b = a->live; b; b = b->next) {
        fprintf(stderr, "%s: %u-byte block never released\n", a->name, b->size);
        ++left;
    }
    printf("%s allocator: %ld blocks allocated, %ld left, %ld bad releases\n", a->name, a->allocations,
           left, a->bad_releases);
    return left == 0 && a->bad_releases == 0;
}

static void release(host_allocator *a, void *block, uint32_t size) {
    if (block) a->release(a, block, size, release_plain);
}

/* ------------------------------------------------------------ the host's records */

static counted_allocator host_allocator_object, task_allocator, package_allocator;
static host_context context;
static uint8_t used_flags[host_component_count];
static host_routine vectors[host_component_count][200];
static host_routine *vector_table[host_component_count];
static uint8_t case_fold[256];
static host_task main_task;
static void *task_slots[64];
static task_directory directory;
static gcb_dmp control_block;
static package the_package;
static int transcoder; /* a handle only: the module passes it back */
static int log_writes, fatal_calls;

/* ------------------------------------------------------------ services */

static int32_t TVX_CDECL serve_host_find_gcb(void *dir, int32_t kind, const char *name, int32_t name_len,
                                             void **out, int32_t zero) {
    CHECK(dir == &directory && kind == 2 && zero == 0);
    if (name_len == 8 && memcmp(name, TVX_GCB_NAME, 8) == 0) {
        *out = &control_block;
        return 0;
    }
    return (int32_t)host_status_gcb_not_found;
}

static int32_t TVX_CDECL serve_host_check_name(int32_t zero, const char *name, int32_t len) {
    CHECK(zero == 0 && len >= 1);
    for (int32_t i = 0; i < len; ++i) {
        char c = name[i];
        int letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return 1;
    }
    return len <= 32 ? 0 : 1; /* 0: valid */
}

static int32_t TVX_CDECL serve_host_memcmp(const void *a, const void *b, int32_t n) {
    return memcmp(a, b, (size_t)n) != 0;
}

static int32_t TVX_CDECL serve_host_names_equal(const char *a, int32_t a_len, const char *b,
                                                int32_t b_len) {
    if (a_len != b_len) return 0;
    for (int32_t i = 0; i < a_len; ++i)
        if (case_fold[(uint8_t)a[i]] != case_fold[(uint8_t)b[i]]) return 0;
    return 1;
}

static int32_t TVX_CDECL serve_host_realloc(host_allocator *allocator, void *block, uint32_t old_size,
                                            void **out, uint32_t new_size, uint32_t flag) {
    void *fresh = allocator->allocate(allocator, new_size, flag);
    if (!fresh) return (int32_t)0x80008005u; /* a failure status; the old block stays the caller's */
    if (block) {
        memcpy(fresh, block, old_size < new_size ? old_size : new_size);
        allocator->release(allocator, block, old_size, release_plain);
    }
    *out = fresh;
    return 0;
}

/* Upper-cases the text in place: never longer than it was. */
static int32_t TVX_CDECL serve_host_transcode(void *handle, char *text) {
    CHECK(handle == &transcoder);
    for (char *p = text; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
    return 1; /* rewritten: the module takes the text up to its NUL */
}

static int32_t group_and_number(uint32_t status) {
    return (int32_t)(((status >> 11) & 0x7ffu) * 10000u + (status & 0x7ffu));
}

static int32_t TVX_CDECL serve_host_status_to_rc(uint32_t status, int32_t zero) {
    CHECK(zero == 0);
    return group_and_number(status);
}

static int32_t TVX_CDECL serve_host_status_message(host_task *task, char *buffer, uint32_t status,
                                                   int32_t room, int32_t zero1, int32_t zero2) {
    CHECK(task == &main_task && room == message_text_room && zero1 == 0 && zero2 == 0);
    int n = snprintf(buffer, (size_t)room, "ERROR: status 0x%08x.", (unsigned)status);
    return n < 0 ? 0 : n < room ? n : room - 1; /* the text's length */
}

static int32_t TVX_CDECL serve_host_report_status(int32_t zero, uint32_t status) {
    CHECK(zero == 0);
    printf("reported to the program: status 0x%08x\n", (unsigned)status);
    return 0;
}

static int32_t TVX_CDECL serve_host_log_write(int32_t pieces, ...) {
    va_list ap;
    va_start(ap, pieces);
    printf("log:");
    for (int32_t i = 0; i < pieces; ++i) {
        const char *address = va_arg(ap, const char *);
        int32_t length = va_arg(ap, int32_t);
        if (length == 4 && i == 0) {
            int32_t word;
            memcpy(&word, address, 4);
            printf(" [%d]", (int)word);
        } else {
            printf(" %.*s", (int)length, address);
        }
    }
    printf("\n");
    va_end(ap);
    ++log_writes;
    return 0;
}

static int32_t TVX_CDECL serve_host_fatal(int32_t error, int32_t zero) {
    fprintf(stderr, "fatal error %d (%d)\n", (int)error, (int)zero);
    ++fatal_calls;
    return 0; /* a real host ends the task here */
}

static int32_t TVX_CDECL serve_host_release_file(void *file_reference, uint32_t release_context) {
    (void)file_reference;
    (void)release_context;
    return 0; /* this host makes no file references */
}

static int32_t TVX_CDECL serve_host_get_option(const char *name, int32_t name_len, int32_t zero1,
                                               int32_t zero2, int32_t zero3, void *result, int32_t zero4,
                                               host_task *task) {
    CHECK(zero1 == 0 && zero2 == 0 && zero3 == 0 && zero4 == 0 && task == &main_task);
    if (name_len != 10 || memcmp(name, "YEARCUTOFF", 10) != 0) return 1;
    double year = 1926;
    memcpy(result, &year, 8); /* 8 bytes, in this host's own form */
    return 0;
}

static int32_t TVX_CDECL serve_host_fill_name8(char *name8) {
    memcpy(name8, "MINIHOST", 8);
    return 0;
}

static int32_t TVX_CDECL serve_host_set_instance(host_task *task, int32_t slot, void *record) {
    task->slots[slot] = record;
    return 0;
}

static int32_t TVX_CDECL serve_host_service_1_2(void *argument) {
    (void)argument;
    return 0;
}

/* One slot per service of the list, filled through tvx_routine_of_<name>,
 * which refuses a function of the wrong type at compile time. */
static void install_services(void) {
    for (int c = 0; c < host_component_count; ++c) vector_table[c] = vectors[c];
#define INSTALL(name, c, n, params, args) vectors[c][n] = tvx_routine_of_##name(serve_##name);
    TVX_HOST_SERVICES(INSTALL)
#undef INSTALL
    vectors[host_log_write_component][host_log_write_routine] =
        tvx_routine_of_host_log_write(serve_host_log_write);
}

/* ------------------------------------------------------------ set-up */

static void set_up(void) {
    init_allocator(&host_allocator_object, "host");
    init_allocator(&task_allocator, "task");
    init_allocator(&package_allocator, "control block");
    install_services();
    for (int i = 0; i < 256; ++i) case_fold[i] = (uint8_t)(i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i);

    directory.gcb_directory = &directory; /* the handle host_find_gcb receives */
    main_task.current_task = current_task_is_main;
    main_task.allocator = &task_allocator.ops;
    main_task.slots = task_slots; /* slot 37 starts null */
    main_task.directory = &directory;

    context.services = vector_table;
    context.used_flags = used_flags;
    context.main_task = &main_task;
    context.case_fold = case_fold;
    context.allocator = &host_allocator_object.ops;
    context.collation = NULL;         /* names compare through case_fold */
    context.current_task_cell = NULL; /* main_task.current_task says who runs */
    context.cpu_info = NULL;

    the_package.id = 1;
    control_block.packages = &the_package;
    control_block.allocator = &package_allocator.ops;
    control_block.transcoder = &transcoder;
    control_block.transcode_mode = 0;
    control_block.scratch = NULL;
    control_block.scratch_size = 0;
    control_block.line_break = 0; /* the module makes it a line feed */
}

/* ------------------------------------------------------------ loading */

static void *library;

/* A symbol's address as a function pointer: copied, since ISO C converts
 * no object pointer to a function pointer. */
static int find_symbol(const char *name, void *function_pointer, size_t size) {
#ifdef _WIN32
    FARPROC p = GetProcAddress((HMODULE)library, name);
#else
    void *p = dlsym(library, name);
#endif
    if (!p || sizeof p != size) return 0;
    memcpy(function_pointer, &p, size);
    return 1;
}

static int load(const char *path) {
#ifdef _WIN32
    library = (void *)LoadLibraryA(path);
#else
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
    if (!library) fprintf(stderr, "cannot load %s\n", path);
    return library != NULL;
}

static void unload(void) {
#ifdef _WIN32
    FreeLibrary((HMODULE)library);
#else
    dlclose(library);
#endif
}

/* ------------------------------------------------------------ calls */

typedef struct arg arg;
struct arg {
    int numeric;
    double number;
    const char *text;
};
static arg num(double x) {
    arg a = {1, x, NULL};
    return a;
}
static arg chr(const char *text) { /* blank-padded or not: the module trims */
    arg a = {0, 0, text};
    return a;
}
static arg rc(void) { /* any value: the routine writes it first */
    arg a = {1, 12345, NULL};
    return a;
}

static const names_result *names;
static const entry_points_result *entry_points;

static int slot_of(const char *routine) {
    for (int i = 0; i < names->count; ++i)
        if (strcmp(names->table[i].name, routine) == 0) return i;
    return -1;
}

/* Builds the frame, checks the call against the routine table as a host
 * must, calls the routine and returns the rc it wrote (rc_position from 1). */
static double call(const char *routine, uint8_t mode, const arg *args, int32_t count,
                   int32_t rc_position) {
    int slot = slot_of(routine);
    CHECK(slot >= 0);
    if (slot < 0) return 0;
    const routine_descriptor *d = &names->table[slot];
    CHECK(count >= d->min_args && (d->max_args == 0 || count <= d->max_args));
    call_frame *frame = calloc(1, tvx_call_frame_size((uint32_t)count));
    double *numbers = calloc((size_t)count, sizeof *numbers);
    char_arg *texts = calloc((size_t)count, sizeof *texts);
    frame->task = &main_task;
    frame->mode = mode;
    frame->arg_count = count;
    for (int32_t k = 1; k <= count; ++k) {
        const arg *a = &args[k - 1];
        arg_slot *s = tvx_frame_slot(frame, k);
        uint32_t kind = tvx_kind_at(d->arg_kinds, k);
        CHECK(kind == 0 || (kind & (a->numeric ? kind_numeric : kind_character)) != 0);
        if (a->numeric) {
            s->type = arg_numeric;
            numbers[k - 1] = a->number;
            s->value = &numbers[k - 1];
        } else {
            s->type = arg_character;
            texts[k - 1].length = (uint16_t)strlen(a->text);
            texts[k - 1].data = a->text;
            s->value = &texts[k - 1];
        }
    }
    CHECK(entry_points->entry[slot](frame) == 0);
    double rc = numbers[rc_position - 1];
    free(texts);
    free(numbers);
    free(frame);
    return rc;
}

static const message_record *last_message(void) {
    const instance_state *state = task_slots[instance_slot];
    return state ? state->message : NULL;
}

/* Argument positions and properties: docs/routines.md. */
static void make_calls(void) {
    /* INSERT_DATASET: library, member, description, name/value, rc (6),
     * then a property list and one value per listed property. */
    const arg dataset[] = {num(1),
                           chr("WORK"),
                           chr("CARS    "),
                           chr("Cars by make\nand model"),
                           chr("k=v"),
                           rc(),
                           chr("CSV_FLAG,DATASET_OPTIONS"),
                           chr("NO_LABELS"),
                           chr("WHERE=(X>1)")};
    CHECK(call("INSERT_DATASET", 0, dataset, 9, 6) == 0);

    /* Mode x: every character value passes through host_transcode, in the
     * control block's scratch buffer, which the module grows. */
    const arg url[] = {num(1), chr("URL"), chr("https://example.org/"), chr("a link"), chr(""), rc()};
    CHECK(call("INSERT_REF", mode_transcode, url, 6, 6) == 0);

    /* INSERT_HTML: a main file and its URL (2, 3), three more files left
     * blank (4 to 9), description and name/value (10, 11), rc (12), then a
     * property list and one value per listed property. */
    const arg html[] = {num(1),
                        chr("FILENAME:index.html"),
                        chr("https://example.org/index.html"),
                        chr(""),
                        chr(""),
                        chr(""),
                        chr(""),
                        chr(""),
                        chr(""),
                        chr("The site"),
                        chr(""),
                        rc(),
                        chr("COMPANION_FILE,COMPANION_URL"),
                        chr("FILEREF:STYLE"),
                        chr("https://example.org/style.css")};
    CHECK(call("INSERT_HTML", 0, html, 15, 12) == 0);

    /* A failing call: rc is the status, the message goes to the task. */
    CHECK(task_slots[instance_slot] == NULL);
    const arg bad_ref[] = {num(1), chr("LINK"), chr("x"), chr(""), chr(""), rc()};
    CHECK(call("INSERT_REF", 0, bad_ref, 6, 6) == (double)(int32_t)status_bad_ref_type);
    CHECK(log_writes == 1);
    const message_record *message = last_message();
    CHECK(message != NULL);
    if (message) {
        CHECK(message->message_code == group_and_number(status_bad_ref_type));
        CHECK(message->message_length == (int32_t)strlen(message->message_text));
        /* The host's text for the status: the failure is the one asked for. */
        printf("INSERT_REF refused the type LINK, as expected: message %d: %s\n",
               (int)message->message_code, message->message_text);
    }

    /* A missing identifier (any NaN) fails in mode 8: rc in the host's form. */
    const arg missing[] = {num(-NAN), chr("LIB"), chr("MEMBER"), chr(""), chr(""), rc()};
    CHECK(call("INSERT_MDDB", mode_host_rc, missing, 6, 6) == group_and_number(status_missing_id));

    /* A success writes no message: the record still holds the last failure. */
    const arg member[] = {num(1), chr("LIB"), chr("MEMBER"), chr(""), chr(""), rc()};
    CHECK(call("INSERT_MDDB", 0, member, 6, 6) == 0);
    CHECK(message && message->message_code == group_and_number(status_missing_id));
}

/* ------------------------------------------------------------ reading the entries */

static int has_text(const char *text, int32_t length, const char *expected) {
    return length == (int32_t)strlen(expected) && memcmp(text, expected, (size_t)length) == 0;
}

static void check_entries(void) {
    const int32_t expected[] = {entry_dataset, entry_ref, entry_html, entry_mddb};
    int n = 0;
    for (package_entry *e = the_package.first_entry; e; e = e->next, ++n) {
        printf("entry %d: type %d, %u bytes\n", n + 1, (int)e->entry_type, tvx_entry_size_of(e->entry_type));
        CHECK(n < 4 && e->entry_type == expected[n]);
        CHECK(e->owner == &the_package && e->header_constant == entry_header_constant);
        if (e->entry_type == entry_dataset) {
            const dataset_entry *d = (const dataset_entry *)e;
            CHECK(memcmp(d->libname, "WORK    ", libname_room) == 0);
            CHECK(has_text(d->member_name, d->member_name_length, "CARS"));
            CHECK(has_text(e->description, e->description_len, "Cars by make and model"));
            CHECK(d->csv_flags == TVX_CSV_NO_LABELS);
            CHECK(has_text(d->dataset_options, d->dataset_options_len, "WHERE=(X>1)"));
            CHECK(d->dataset_options[d->dataset_options_len] == 0);
        } else if (e->entry_type == entry_ref) {
            const ref_entry *r = (const ref_entry *)e;
            CHECK(r->ref_type == TVX_REF_TYPE_URL);
            CHECK(has_text(r->ref_text, r->ref_length, "HTTPS://EXAMPLE.ORG/")); /* transcoded */
        } else if (e->entry_type == entry_html) {
            const html_entry *h = (const html_entry *)e;
            CHECK(h->main_count == 1 && h->main_files[0]->form == file_form_name);
            CHECK(has_text(h->main_files[0]->name, h->main_files[0]->name_len, "index.html"));
            CHECK(h->companion_count == 1 && h->companions[0]->file.form == file_form_ref);
            CHECK(has_text(h->companions[0]->file.name, h->companions[0]->file.name_len, "STYLE"));
        } else if (e->entry_type == entry_mddb) {
            const member_entry *m = (const member_entry *)e;
            CHECK(has_text(m->member_name, m->member_name_length, "MEMBER"));
        }
    }
    CHECK(n == 4);
}

/* ------------------------------------------------------------ releasing */

/* A text stored as pointer and length: a block of exactly that length,
 * none for length 0. */
static void release_text(host_allocator *a, char *text, int32_t length) {
    if (length != 0) release(a, text, (uint32_t)length);
}

/* A NUL-terminated copy: length + 1 bytes. */
static void release_terminated(host_allocator *a, char *text, int32_t length) {
    release(a, text, (uint32_t)length + 1u);
}

static void release_html_file(host_allocator *a, html_file *f) {
    release_text(a, f->name, f->name_len);
    release_text(a, f->url, f->url_len);
    release_text(a, f->spare_text, f->spare_len);
}

static void release_property_chain(host_allocator *a, property_record *record) {
    while (record) {
        property_record *next = record->next;
        release_terminated(a, record->name, record->name_len);
        for (int32_t i = 0; i < record->value_count; ++i) {
            property_value *v = tvx_property_value_at(record, i);
            release_terminated(a, v->text, v->text_len);
        }
        a->release(a, record, 0, release_sized_by_host);
        record = next;
    }
}

static void release_html_body(host_allocator *a, html_entry *h) {
    release_text(a, h->pattern, h->pattern_len);
    release_text(a, h->pattern_url, h->pattern_url_len);
    release_text(a, h->encoding, h->encoding_len);
    if (h->nested_name_len != 0) release_terminated(a, h->nested_name, h->nested_name_len);
    release_text(a, h->gpath, h->gpath_len);
    release_text(a, h->gpath_url, h->gpath_url_len);
    for (int32_t i = 0; h->main_files && i < h->main_count; ++i) {
        if (!h->main_files[i]) continue;
        release_html_file(a, h->main_files[i]);
        release(a, h->main_files[i], sizeof(html_file));
    }
    release(a, h->main_files, 4u * (uint32_t)h->main_count);
    for (int32_t i = 0; h->companions && i < h->companion_count; ++i) {
        html_companion *c = h->companions[i];
        if (!c) continue;
        release_html_file(a, &c->file);
        release_text(a, c->mimetype, c->mimetype_len);
        release(a, c, sizeof(html_companion));
    }
    release(a, h->companions, 4u * (uint32_t)h->companion_count);
    release_html_file(a, &h->second_file);
    release_html_file(a, &h->third_file);
    release_html_file(a, &h->fourth_file);
}

/* Everything a linked entry owns, then the entry, as the page's table says. */
static void release_entry(host_allocator *a, package_entry *e) {
    release_text(a, e->description, e->description_len);
    release_text(a, e->name_value, e->name_value_len);
    release(a, e->mime_type, (uint32_t)e->mime_type_len);
    release(a, e->extra_block, (uint32_t)e->extra_block_size);
    if (e->terminated_text) release(a, e->terminated_text, (uint32_t)strlen(e->terminated_text) + 1u);
    release_property_chain(a, e->properties);
    switch (e->entry_type) {
    case entry_nested_package: {
        nested_package_entry *n = (nested_package_entry *)e;
        if (n->nested_name_len != 0) release_terminated(a, n->nested_name, n->nested_name_len);
        break;
    }
    case entry_html: release_html_body(a, (html_entry *)e); break;
    case entry_dataset: {
        dataset_entry *d = (dataset_entry *)e;
        if (d->dataset_options) release_terminated(a, d->dataset_options, d->dataset_options_len);
        break;
    }
    case entry_text_file:
    case entry_binary_file: {
        file_entry *f = (file_entry *)e;
        if (f->form == file_form_host_ref) serve_host_release_file(f->file_reference, 0);
        release_text(a, f->name, f->name_len);
        release_text(a, f->spare_text, f->spare_len);
        if (f->path) release_terminated(a, f->path, f->path_len);
        if (f->destination_filename)
            release_terminated(a, f->destination_filename, f->destination_filename_len);
        break;
    }
    case entry_ref: {
        ref_entry *r = (ref_entry *)e;
        release(a, r->ref_text, (uint32_t)r->ref_length);
        break;
    }
    case entry_viewer: {
        viewer_entry *v = (viewer_entry *)e;
        release_text(a, v->name, v->name_len);
        release_text(a, v->spare_text, v->spare_len);
        release_text(a, v->encoding, v->encoding_len);
        break;
    }
    default: break; /* 6 to 9 and 11 own nothing but themselves */
    }
    release(a, e, tvx_entry_size_of(e->entry_type));
}

/* The instance state and its blocks, from the task's allocator, as the
 * task ends. */
static void release_instance_state(host_task *task) {
    host_allocator *a = task->allocator;
    instance_state *state = task->slots[instance_slot];
    if (!state) return;
    rng_block *rng = state->rng;
    if (rng) {
        release(a, rng->aux80, aux80_size);
        release(a, rng->aux56, sizeof(aux56_block));
        release(a, rng->aux68, sizeof(aux68_block));
        release(a, rng->aux20, sizeof(aux20_block));
        release(a, rng->aux60, sizeof(aux60_block));
        release(a, rng->mt, sizeof(mt_state));
        release(a, rng, sizeof(rng_block));
    }
    release(a, state->special_chars, char_table_size);
    release(a, state->spare_table, char_table_size);
    release(a, state->message, sizeof(message_record));
    release(a, state, sizeof(instance_state));
    task->slots[instance_slot] = NULL;
}

static void release_everything(void) {
    host_allocator *a = control_block.allocator;
    package_entry *e = the_package.first_entry;
    while (e) {
        package_entry *next = e->next;
        release_entry(a, e);
        e = next;
    }
    the_package.first_entry = NULL;
    CHECK(control_block.scratch != NULL); /* the transcoding call made one */
    release(a, control_block.scratch, (uint32_t)control_block.scratch_size);
    release_instance_state(&main_task);
    release(context.allocator, (void *)names, sizeof(names_result));
    release(context.allocator, (void *)entry_points, sizeof(entry_points_result));
}

/* ------------------------------------------------------------ main */

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: minimal_host MODULE\n");
        return 2;
    }
    set_up();
    if (!load(argv[1])) return 1;
    mcn_main_fn mcn_main;
    tkvercn1_fn tkvercn1;
    if (!find_symbol("mcn_main", &mcn_main, sizeof mcn_main) ||
        !find_symbol("tkvercn1", &tkvercn1, sizeof tkvercn1)) {
        fprintf(stderr, "%s does not export mcn_main and tkvercn1\n", argv[1]);
        return 1;
    }

    const image_information *info = mcn_main(&context, 0);
    CHECK(memcmp(info->marker, TVX_IMAGE_MARKER, sizeof TVX_IMAGE_MARKER) == 0);
    uint32_t version[version_vector_words];
    CHECK(tkvercn1(version) == 0);
    CHECK(strcmp(info->version_vector[15].text, "X86WN") == 0);

    names = info->module->handler(request_names);
    entry_points = info->module->handler(request_entry_points);
    CHECK(names && entry_points && names->count == routine_count);
    if (!names || !entry_points) return 1;

    make_calls();
    check_entries();
    release_everything();
    CHECK(fatal_calls == 0);
    CHECK(allocator_is_clean(&host_allocator_object));
    CHECK(allocator_is_clean(&task_allocator));
    CHECK(allocator_is_clean(&package_allocator));
    unload();

    printf("%s\n", failed_checks == 0 ? "all checks held" : "some checks failed");
    return failed_checks == 0 ? 0 : 1;
}
