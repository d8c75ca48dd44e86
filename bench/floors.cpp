// Floors: for a few calls, the routine written again from its contract
// alone, in plain C++ with the C library's primitives, run on the same
// frame in the same lean host as the module. A floor makes the host calls
// the contract lays down (the same services with the same arguments, the
// same blocks of the same sizes and flags, in the same order) and nothing
// else, and checks nothing a valid call cannot get wrong: it is what the
// call costs at the least, against which the baseline is checked.
#include "bench/floors.h"

#include <cstdint>
#include <cstring>

#include "tavelnix/entry_codes.h"
#include "tavelnix/keywords.h"

namespace tvx::bench {

namespace {

// A step of a floor written as a function of its own for reading's sake,
// compiled into the routine that makes it: a call between two steps of one
// routine is nothing its contract requires, and a floor counts only what
// the contract does (the calls' arguments, saved registers and the service
// pointers passed on were 104 of INSERT_REF's 713 own instructions, 450 of
// INSERT_HTML/props's 5207).
#define TVX_FLOOR_STEP [[gnu::always_inline]] inline

struct Services {
    host_find_gcb_fn find_gcb;
    host_memcmp_fn memcmp;
    host_realloc_fn realloc;
    host_transcode_fn transcode;
    host_check_name_fn check_name;
};

TVX_FLOOR_STEP Services services_of(host_context *ctx) {
    auto at = [ctx](int c, int n) { return reinterpret_cast<void *>(ctx->services[c][n]); };
    return {
        reinterpret_cast<host_find_gcb_fn>(at(host_find_gcb_component, host_find_gcb_routine)),
        reinterpret_cast<host_memcmp_fn>(at(host_memcmp_component, host_memcmp_routine)),
        reinterpret_cast<host_realloc_fn>(at(host_realloc_component, host_realloc_routine)),
        reinterpret_cast<host_transcode_fn>(at(host_transcode_component, host_transcode_routine)),
        reinterpret_cast<host_check_name_fn>(at(host_check_name_component, host_check_name_routine))};
}

host_context *g_context = nullptr;

struct text {
    const char *data;
    int32_t length;
};

// Argument k as a routine uses it: without its trailing blanks.
TVX_FLOOR_STEP text trimmed(const call_frame *frame, int32_t k) {
    const auto *value = static_cast<const char_arg *>(frame_slot(frame, k)->value);
    int32_t n = value->length;
    while (n > 0 && value->data[n - 1] == ' ') --n;
    return {value->data, n};
}

TVX_FLOOR_STEP double *number(const call_frame *frame, int32_t k) {
    return static_cast<double *>(frame_slot(frame, k)->value);
}

// The control block through the host, and the package argument `k` names.
TVX_FLOOR_STEP package *target_package(const Services &s, const call_frame *frame, int32_t k,
                                       gcb_dmp **gcb) {
    uintptr_t cell = g_context->current_task_cell != nullptr ? *g_context->current_task_cell
                                                             : g_context->main_task->current_task;
    host_task *task =
        cell == current_task_is_main ? g_context->main_task : reinterpret_cast<host_task *>(cell);
    void *found = nullptr;
    s.find_gcb(task->directory->gcb_directory, 2, TVX_GCB_NAME, 8, &found, 0);
    *gcb = static_cast<gcb_dmp *>(found);
    const auto id = static_cast<int32_t>(*number(frame, k));
    package *pkg = (*gcb)->packages;
    while (pkg->id != id) pkg = pkg->next;
    return pkg;
}

// An owned copy: a block of exactly the text's length, none for a blank one.
TVX_FLOOR_STEP void store_copy(host_allocator *a, text t, char **slot, int32_t *slot_length) {
    if (t.length == 0) return;
    *slot = static_cast<char *>(a->allocate(a, static_cast<uint32_t>(t.length), alloc_plain));
    std::memcpy(*slot, t.data, static_cast<size_t>(t.length));
    *slot_length = t.length;
}

// A description or name/value text made one line in a block of the text's
// length, cut to what it kept with host_realloc when that is less.
TVX_FLOOR_STEP void store_one_line(const Services &s, gcb_dmp *gcb, text t, char **slot,
                                   int32_t *slot_length) {
    if (gcb->line_break == 0) gcb->line_break = '\n';
    if (t.length == 0) return;
    host_allocator *a = gcb->allocator;
    const auto size = static_cast<uint32_t>(t.length);
    auto *block = static_cast<char *>(a->allocate(a, size, alloc_zeroed));
    const auto kept = static_cast<uint32_t>(fold_line_breaks(t.data, size, gcb->line_break, block));
    if (kept == 0) {
        a->release(a, block, size, release_plain);
        return;
    }
    if (kept < size) {
        void *shrunk = nullptr;
        s.realloc(a, block, size, &shrunk, kept, alloc_plain);
        block = static_cast<char *>(shrunk);
    }
    *slot = block;
    *slot_length = static_cast<int32_t>(kept);
}

TVX_FLOOR_STEP void append(package *pkg, package_entry *entry) {
    package_entry **link = &pkg->first_entry;
    while (*link != nullptr) link = &(*link)->next;
    *link = entry;
}

// One call's transcodings in the control block's scratch buffer: the whole
// buffer cleared at the first, then what the one before can have left (the
// longer of it and its transcoded text, and the NUL); the buffer grown with
// host_realloc when a value does not fit.
// What is left dirty never exceeds the buffer (a value and its text fit in
// it, with their NUL), so the clear takes no bound, and the buffer is read
// once a value: only the host's calls can move it.
struct Transcoding {
    host_transcode_fn transcode;
    host_realloc_fn realloc;
    gcb_dmp *gcb;
    size_t dirty;

    TVX_FLOOR_STEP Transcoding(const Services &s, gcb_dmp *control)
        : transcode(s.transcode), realloc(s.realloc), gcb(control),
          dirty(static_cast<size_t>(control->scratch_size)) {}

    TVX_FLOOR_STEP text operator()(text t) {
        const auto n = static_cast<size_t>(t.length);
        char *scratch = gcb->scratch;
        std::memset(scratch, 0, dirty);
        if (n >= static_cast<size_t>(gcb->scratch_size)) {
            void *grown = nullptr;
            realloc(gcb->allocator, scratch, static_cast<uint32_t>(gcb->scratch_size), &grown,
                    static_cast<uint32_t>(n + 1), alloc_zeroed);
            scratch = static_cast<char *>(grown);
            gcb->scratch = scratch;
            gcb->scratch_size = static_cast<int32_t>(n + 1);
        }
        std::memcpy(scratch, t.data, n);
        scratch[n] = 0;
        const int32_t changed = transcode(gcb->transcoder, scratch);
        const size_t now = std::strlen(scratch);
        dirty = (now > n ? now : n) + 1;
        return changed != 0 ? text{scratch, static_cast<int32_t>(now)} : t;
    }
};

struct word_row {
    const char *name;
    int32_t length;
    int32_t code;
};
#define TVX_FLOOR_CODE(text, code) code,
enum : int32_t { TVX_DATASET_PROPERTIES(TVX_FLOOR_CODE) };
namespace html {
enum : int32_t { TVX_HTML_PROPERTIES(TVX_FLOOR_CODE) };
}
#undef TVX_FLOOR_CODE
#define TVX_FLOOR_ROW(text, code) {text, sizeof(text) - 1, code},
const word_row ref_types[] = {TVX_REF_TYPES(TVX_FLOOR_ROW)};
const word_row dataset_properties[] = {TVX_DATASET_PROPERTIES(TVX_FLOOR_ROW)};
const word_row transformation_values[] = {TVX_TRANSFORMATION_VALUES(TVX_FLOOR_ROW)};
const word_row csv_flag_values[] = {TVX_CSV_FLAG_VALUES(TVX_FLOOR_ROW)};
const word_row yes_no_values[] = {TVX_YES_NO_VALUES(TVX_FLOOR_ROW)};
namespace html {
const word_row properties[] = {TVX_HTML_PROPERTIES(TVX_FLOOR_ROW)};
}
const word_row file_keywords[] = {TVX_FILE_KEYWORDS(TVX_FLOOR_ROW)};
#undef TVX_FLOOR_ROW

// The first row whose name is the word, compared by the host (the word
// first) with each row of its length in table order.
template <size_t count>
TVX_FLOOR_STEP const word_row *match(const Services &s, const word_row (&rows)[count], text word) {
    for (const word_row &row : rows)
        if (row.length == word.length && s.memcmp(word.data, row.name, word.length) == 0) return &row;
    return nullptr;
}

// INSERT_REF(id, type, reference, description, name/value, rc), untranscoded:
// the type compared by the host with each table name of its length, the
// table's first, in table order.
void floor_insert_ref(call_frame *frame) {
    const Services s = services_of(g_context);
    *number(frame, 6) = 0;
    gcb_dmp *gcb = nullptr;
    package *pkg = target_package(s, frame, 1, &gcb);
    const text type = trimmed(frame, 2);
    int32_t code = 0;
    for (const word_row &row : ref_types) {
        if (row.length == type.length && s.memcmp(row.name, type.data, type.length) == 0) {
            code = row.code;
            break;
        }
    }
    host_allocator *a = gcb->allocator;
    auto *entry = static_cast<ref_entry *>(a->allocate(a, sizeof(ref_entry), alloc_zeroed));
    entry->header.entry_type = entry_ref;
    entry->ref_type = code;
    store_copy(a, trimmed(frame, 3), &entry->ref_text, &entry->ref_length);
    entry->header.owner = pkg;
    entry->header.header_constant = entry_header_constant;
    store_one_line(s, gcb, trimmed(frame, 4), &entry->header.description,
                   &entry->header.description_len);
    store_one_line(s, gcb, trimmed(frame, 5), &entry->header.name_value, &entry->header.name_value_len);
    append(pkg, &entry->header);
}

// INSERT_DATASET(id, library, member, description, name/value, rc, list,
// values...) in mode x: every value transcoded before it is used, each copied
// out of the scratch buffer before the next transcoding; the list's names
// and the values matched by the host.
void floor_insert_dataset(call_frame *frame) {
    const Services s = services_of(g_context);
    *number(frame, 6) = 0;
    gcb_dmp *gcb = nullptr;
    package *pkg = target_package(s, frame, 1, &gcb);
    host_allocator *a = gcb->allocator;
    auto *entry = static_cast<dataset_entry *>(a->allocate(a, sizeof(dataset_entry), alloc_zeroed));
    entry->header.entry_type = entry_dataset;
    Transcoding transcode(s, gcb);
    const text member = transcode(trimmed(frame, 3));
    s.check_name(0, member.data, member.length);
    std::memcpy(entry->member_name, member.data, static_cast<size_t>(member.length));
    entry->member_name_length = static_cast<int16_t>(member.length);
    const text library = transcode(trimmed(frame, 2));
    std::memset(entry->libname, ' ', sizeof entry->libname);
    std::memcpy(entry->libname, library.data,
                static_cast<size_t>(library.length < libname_room ? library.length : libname_room));
    entry->header.owner = pkg;
    entry->header.header_constant = entry_header_constant;
    store_one_line(s, gcb, transcode(trimmed(frame, 4)), &entry->header.description,
                   &entry->header.description_len);
    store_copy(a, transcode(trimmed(frame, 5)), &entry->header.name_value,
               &entry->header.name_value_len);
    // The list in a block of its own when the transcoder rewrote it: the
    // values' transcodings reuse the buffer.
    text list = transcode(trimmed(frame, 7));
    char *list_copy = nullptr;
    if (list.data == gcb->scratch && list.length > 0) {
        list_copy = static_cast<char *>(a->allocate(a, static_cast<uint32_t>(list.length), alloc_plain));
        std::memcpy(list_copy, list.data, static_cast<size_t>(list.length));
        list.data = list_copy;
    }
    const char *cursor = list.data, *end = list.data + list.length;
    for (int32_t k = 8; cursor < end; ++k) {
        const auto *comma =
            static_cast<const char *>(std::memchr(cursor, ',', static_cast<size_t>(end - cursor)));
        const char *name_end = comma != nullptr ? comma : end;
        const char *name = cursor;
        while (name < name_end && *name == ' ') ++name;
        while (name_end > name && name_end[-1] == ' ') --name_end;
        const word_row *property =
            match(s, dataset_properties, {name, static_cast<int32_t>(name_end - name)});
        const text value = transcode(trimmed(frame, k));
        switch (property->code) {
        case key_transformation_type:
            entry->transformation_type = match(s, transformation_values, value)->code;
            break;
        case key_csv_flag:
            entry->csv_flags |= static_cast<uint32_t>(match(s, csv_flag_values, value)->code);
            break;
        case key_csv_separator: entry->csv_separator = value.length > 0 ? value.data[0] : ' '; break;
        case key_dataset_options:
            if (entry->dataset_options != nullptr)
                a->release(a, entry->dataset_options,
                           static_cast<uint32_t>(entry->dataset_options_len) + 1, release_plain);
            entry->dataset_options = static_cast<char *>(
                a->allocate(a, static_cast<uint32_t>(value.length) + 1, alloc_zeroed));
            std::memcpy(entry->dataset_options, value.data, static_cast<size_t>(value.length));
            entry->dataset_options[value.length] = 0;
            entry->dataset_options_len = value.length;
            break;
        case key_allow_read_protected:
            if (match(s, yes_no_values, value)->code != 0)
                entry->protection_flags |= TVX_PROTECTION_READ_PROTECTED;
            else
                entry->protection_flags &= ~uint32_t{TVX_PROTECTION_READ_PROTECTED};
            break;
        default: __builtin_unreachable();  // every row has its case
        }
        cursor = (comma != nullptr ? comma : end) + 1;
    }
    if (list_copy != nullptr)
        a->release(a, list_copy, static_cast<uint32_t>(list.length), release_plain);
    append(pkg, &entry->header);
}

// Argument k at its full length, padding and all.
TVX_FLOOR_STEP text full(const call_frame *frame, int32_t k) {
    const auto *value = static_cast<const char_arg *>(frame_slot(frame, k)->value);
    return {value->data, value->length};
}

TVX_FLOOR_STEP text trim_text(text t) {
    while (t.length > 0 && t.data[t.length - 1] == ' ') --t.length;
    return t;
}

// [from, end) without the blanks around it.
TVX_FLOOR_STEP text name_between(const char *from, const char *end) {
    while (from < end && *from == ' ') ++from;
    while (end > from && end[-1] == ' ') --end;
    return {from, static_cast<int32_t>(end - from)};
}

// A file argument: its keyword matched by the host, the name after the
// colon; form 0 when the argument names no file.
struct file_arg {
    int32_t form;
    text name;
};

TVX_FLOOR_STEP file_arg parse_file(const Services &s, text t) {
    if (t.length == 0) return {0, {nullptr, 0}};
    const auto *colon =
        static_cast<const char *>(std::memchr(t.data, ':', static_cast<size_t>(t.length)));
    const word_row *keyword = match(s, file_keywords, name_between(t.data, colon));
    const text name = name_between(colon + 1, t.data + t.length);
    return {name.length > 0 ? keyword->code : 0, name};
}

// A text replacing what the slot held: the old block released first.
TVX_FLOOR_STEP void replace_copy(host_allocator *a, text t, char **slot, int32_t *slot_length) {
    if (*slot != nullptr) a->release(a, *slot, static_cast<uint32_t>(*slot_length), release_plain);
    *slot = nullptr;
    *slot_length = 0;
    store_copy(a, t, slot, slot_length);
}

// INSERT_HTML(id, file, URL, file, URL, file, URL, file, URL, description,
// name/value, rc, list, values...) in mode x, with a main file that is no
// pattern: every file argument and URL transcoded at its full length, each
// value copied before the next transcoding, the companion array at one slot
// per argument after rc and cut to the companions stored.
void floor_insert_html(call_frame *frame) {
    const Services s = services_of(g_context);
    *number(frame, 12) = 0;
    gcb_dmp *gcb = nullptr;
    package *pkg = target_package(s, frame, 1, &gcb);
    host_allocator *a = gcb->allocator;
    auto *entry = static_cast<html_entry *>(a->allocate(a, sizeof(html_entry), alloc_zeroed));
    entry->header.entry_type = entry_html;
    Transcoding transcode(s, gcb);
    const file_arg main = parse_file(s, trim_text(transcode(full(frame, 2))));
    // A name with a '*' would be a pattern, which this frame's is not.
    if (main.form != 0 &&
        std::memchr(main.name.data, '*', static_cast<size_t>(main.name.length)) == nullptr) {
        entry->main_files = static_cast<html_file **>(a->allocate(a, sizeof(html_file *), alloc_zeroed));
        entry->main_count = 1;
        auto *record = static_cast<html_file *>(a->allocate(a, sizeof(html_file), alloc_zeroed));
        entry->main_files[0] = record;
        record->form = main.form;
        store_copy(a, main.name, &record->name, &record->name_len);
    }
    const text main_url = trim_text(transcode(full(frame, 3)));
    if (entry->main_count > 0)
        store_copy(a, main_url, &entry->main_files[0]->url, &entry->main_files[0]->url_len);
    html_file *const others[] = {&entry->second_file, &entry->third_file, &entry->fourth_file};
    int32_t k = 4;
    for (html_file *other : others) {
        const file_arg file = parse_file(s, trim_text(transcode(full(frame, k))));
        if (file.form != 0) {
            other->form = file.form;
            store_copy(a, file.name, &other->name, &other->name_len);
        }
        store_copy(a, trim_text(transcode(full(frame, k + 1))), &other->url, &other->url_len);
        k += 2;
    }
    entry->header.owner = pkg;
    entry->header.header_constant = entry_header_constant;
    store_one_line(s, gcb, transcode(trimmed(frame, 10)), &entry->header.description,
                   &entry->header.description_len);
    store_one_line(s, gcb, transcode(trimmed(frame, 11)), &entry->header.name_value,
                   &entry->header.name_value_len);
    text list = transcode(trimmed(frame, 13));
    char *list_copy = nullptr;
    if (list.data == gcb->scratch && list.length > 0) {
        list_copy = static_cast<char *>(a->allocate(a, static_cast<uint32_t>(list.length), alloc_plain));
        std::memcpy(list_copy, list.data, static_cast<size_t>(list.length));
        list.data = list_copy;
    }
    const int32_t slots = frame->arg_count - 12;
    entry->companions =
        static_cast<html_companion **>(a->allocate(a, 4u * static_cast<uint32_t>(slots), alloc_zeroed));
    entry->companion_count = slots;
    int32_t stored = 0;
    const char *cursor = list.data, *end = list.data + list.length;
    for (k = 14; cursor < end; ++k) {
        const auto *comma =
            static_cast<const char *>(std::memchr(cursor, ',', static_cast<size_t>(end - cursor)));
        const word_row *property =
            match(s, html::properties, name_between(cursor, comma != nullptr ? comma : end));
        const text value = transcode(trimmed(frame, k));
        switch (property->code) {
        case html::key_encoding: replace_copy(a, value, &entry->encoding, &entry->encoding_len); break;
        case html::key_nested_name:
            entry->nested_name = static_cast<char *>(
                a->allocate(a, static_cast<uint32_t>(value.length) + 1, alloc_plain));
            std::memcpy(entry->nested_name, value.data, static_cast<size_t>(value.length));
            entry->nested_name[value.length] = 0;
            entry->nested_name_len = value.length;
            break;
        case html::key_companion_file: {
            const file_arg file = parse_file(s, value);
            auto *companion =
                static_cast<html_companion *>(a->allocate(a, sizeof(html_companion), alloc_zeroed));
            entry->companions[stored++] = companion;
            companion->file.form = file.form;
            store_copy(a, file.name, &companion->file.name, &companion->file.name_len);
            break;
        }
        case html::key_companion_url:
            replace_copy(a, value, &entry->companions[stored - 1]->file.url,
                         &entry->companions[stored - 1]->file.url_len);
            break;
        case html::key_companion_mimetype:
            replace_copy(a, value, &entry->companions[stored - 1]->mimetype,
                         &entry->companions[stored - 1]->mimetype_len);
            break;
        case html::key_gpath: replace_copy(a, value, &entry->gpath, &entry->gpath_len); break;
        case html::key_gpath_url:
            replace_copy(a, value, &entry->gpath_url, &entry->gpath_url_len);
            break;
        default: __builtin_unreachable();  // every row has its case
        }
        cursor = (comma != nullptr ? comma : end) + 1;
    }
    void *smaller = nullptr;
    s.realloc(a, entry->companions, 4u * static_cast<uint32_t>(slots), &smaller,
              4u * static_cast<uint32_t>(stored), alloc_plain);
    entry->companions = static_cast<html_companion **>(smaller);
    entry->companion_count = stored;
    if (list_copy != nullptr)
        a->release(a, list_copy, static_cast<uint32_t>(list.length), release_plain);
    append(pkg, &entry->header);
}

}  // namespace

void set_floor_host(host_context *context) { g_context = context; }

floor_fn floor_of(const std::string &case_name) {
    if (case_name == "INSERT_REF") return &floor_insert_ref;
    if (case_name == "INSERT_DATASET/props") return &floor_insert_dataset;
    if (case_name == "INSERT_HTML/props") return &floor_insert_html;
    return nullptr;
}

}  // namespace tvx::bench
