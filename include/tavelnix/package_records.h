// The package control block, packages and the entries the routines build.
// The host reads all of these in place; each entry's owner is the routine
// that allocated it until the append, the host after it.
#pragma once

#include "tavelnix/host_records.h"

typedef struct package_entry package_entry;

// Host-owned; one per control-block name "_GCB_DMP".
typedef struct gcb_dmp gcb_dmp;
struct gcb_dmp {
    struct package *packages;
    uint32_t reserved_4[2];
    host_allocator *allocator;  // every entry and every block an entry owns
    uint32_t reserved_16;
    uint32_t release_context;  // handed to host_release_file
    uint32_t reserved_24;
    int32_t transcode_mode;  // read by the library-member inserts only
    void *transcoder;
    char *scratch;  // the control block's; grown by host_realloc when a value to transcode does not fit
    int32_t scratch_size;
    char line_break;  // ends a line in descriptions; 0: set to 10 (LF) by the first one stored
    uint8_t reserved_45[3];
};
static_assert(offsetof(gcb_dmp, packages) == 0, "");
static_assert(offsetof(gcb_dmp, reserved_4) == 4, "");
static_assert(offsetof(gcb_dmp, allocator) == 12, "");
static_assert(offsetof(gcb_dmp, reserved_16) == 16, "");
static_assert(offsetof(gcb_dmp, release_context) == 20, "");
static_assert(offsetof(gcb_dmp, reserved_24) == 24, "");
static_assert(offsetof(gcb_dmp, transcode_mode) == 28, "");
static_assert(offsetof(gcb_dmp, transcoder) == 32, "");
static_assert(offsetof(gcb_dmp, scratch) == 36, "");
static_assert(offsetof(gcb_dmp, scratch_size) == 40, "");
static_assert(offsetof(gcb_dmp, line_break) == 44, "");
static_assert(offsetof(gcb_dmp, reserved_45) == 45, "");
static_assert(sizeof(gcb_dmp) == 48, "");

#define TVX_GCB_NAME "_GCB_DMP"

// Host-owned; created and released outside the module.
typedef struct package package;
struct package {
    package *next;
    package_entry *first_entry;
    int32_t id;
    int32_t description_len;
    char *description;
    int32_t name_value_len;
    char *name_value;
};
static_assert(offsetof(package, next) == 0, "");
static_assert(offsetof(package, first_entry) == 4, "");
static_assert(offsetof(package, id) == 8, "");
static_assert(offsetof(package, description_len) == 12, "");
static_assert(offsetof(package, description) == 16, "");
static_assert(offsetof(package, name_value_len) == 20, "");
static_assert(offsetof(package, name_value) == 24, "");
static_assert(sizeof(package) == 28, "");

// The numbers the host reads; TVX_ENTRY_KINDS below lists each kind once
// more with what belongs to it, and the compiler holds the two together.
// clang-format off
enum entry_type_code TVX_BASE(int32_t) {
    entry_nested_package = 1,
    entry_html = 2,
    entry_dataset = 3,
    entry_text_file = 4,
    entry_binary_file = 5,
    entry_mddb = 6,
    entry_dmdb = 7,
    entry_fdb = 8,
    entry_sqlview = 9,
    entry_ref = 10,
    entry_catalog = 11,
    entry_viewer = 12,
};
// clang-format on

enum TVX_BASE(int32_t) { entry_header_constant = 15 };  // header_constant of all but type 1

typedef struct property_record property_record;

// The common header of every entry. Texts are exact-length blocks without a
// terminator; a text of length 0 has no block.
struct package_entry {
    package_entry *next;
    int32_t description_len;
    char *description;
    int32_t name_value_len;
    char *name_value;
    char *mime_type;
    int32_t mime_type_len;
    int32_t entry_type;
    int32_t header_constant;
    char *terminated_text;  // only the host fills it
    void *extra_block;      // only the host fills it
    int32_t extra_block_size;
    property_record *properties;  // only the host fills it
    package *owner;
    uint8_t reserved_56[40];
};
static_assert(offsetof(package_entry, next) == 0, "");
static_assert(offsetof(package_entry, description_len) == 4, "");
static_assert(offsetof(package_entry, description) == 8, "");
static_assert(offsetof(package_entry, name_value_len) == 12, "");
static_assert(offsetof(package_entry, name_value) == 16, "");
static_assert(offsetof(package_entry, mime_type) == 20, "");
static_assert(offsetof(package_entry, mime_type_len) == 24, "");
static_assert(offsetof(package_entry, entry_type) == 28, "");
static_assert(offsetof(package_entry, header_constant) == 32, "");
static_assert(offsetof(package_entry, terminated_text) == 36, "");
static_assert(offsetof(package_entry, extra_block) == 40, "");
static_assert(offsetof(package_entry, extra_block_size) == 44, "");
static_assert(offsetof(package_entry, properties) == 48, "");
static_assert(offsetof(package_entry, owner) == 52, "");
static_assert(offsetof(package_entry, reserved_56) == 56, "");
static_assert(sizeof(package_entry) == 96, "");

// A chain the host may hang from an entry; the module only releases it.
typedef struct property_value property_value;
struct property_value {
    char *text;  // text_len + 1 bytes
    int32_t text_len;
    uint32_t reserved_8;
};
static_assert(offsetof(property_value, text_len) == 4, "");
static_assert(offsetof(property_value, reserved_8) == 8, "");
static_assert(sizeof(property_value) == 12, "");

struct property_record {
    property_record *next;
    char *name;  // name_len + 1 bytes
    int32_t name_len;
    uint32_t reserved_12;
    int32_t value_count;
    uint32_t reserved_20;
    property_value values[1];  // value_count of them
};
static_assert(offsetof(property_record, next) == 0, "");
static_assert(offsetof(property_record, name) == 4, "");
static_assert(offsetof(property_record, name_len) == 8, "");
static_assert(offsetof(property_record, reserved_12) == 12, "");
static_assert(offsetof(property_record, value_count) == 16, "");
static_assert(offsetof(property_record, reserved_20) == 20, "");
static_assert(offsetof(property_record, values) == 24, "");
static_assert(sizeof(property_record) == 36, "");

// Value item i (from 0) of a record; the items run past the declared one.
#ifdef __cplusplus
inline property_value *tvx_property_value_at(property_record *record, int32_t i) {
    return reinterpret_cast<property_value *>(reinterpret_cast<uintptr_t>(record) + 24u +
                                              12u * static_cast<uint32_t>(i));
}
#else
static inline property_value *tvx_property_value_at(property_record *record, int32_t i) {
    return (property_value *)((uintptr_t)record + 24u + 12u * (uint32_t)i);
}
#endif
#if defined(__cplusplus) || defined(TVX_1_1_NAMES)
// The spelling 1.0.0 gave C++ hosts (and 1.1.0 C hosts: TVX_1_1_NAMES).
TVX_INLINE property_value *property_value_at(property_record *record, int32_t i) {
    return tvx_property_value_at(record, i);
}
#endif

// entry_type 1.
typedef struct nested_package_entry nested_package_entry;
struct nested_package_entry {
    package_entry header;
    package *nested_package;  // not owned
    char *nested_name;        // nested_name_len + 1 bytes, NUL-terminated
    int32_t nested_name_len;
};
static_assert(offsetof(nested_package_entry, nested_package) == 96, "");
static_assert(offsetof(nested_package_entry, nested_name) == 100, "");
static_assert(offsetof(nested_package_entry, nested_name_len) == 104, "");
static_assert(sizeof(nested_package_entry) == 108, "");

// One file of an HTML entry.
typedef struct html_file html_file;
struct html_file {
    int32_t name_len;
    char *name;
    int32_t form;  // 1 file name, 2 file reference, 0 not given
    char *url;
    int32_t url_len;
    uint32_t reserved_20;  // never set by the module
    char *spare_text;      // never set by the module: null, 0 unless the host fills it
    int32_t spare_len;
    uint32_t reserved_32;  // never set by the module
};
static_assert(offsetof(html_file, name_len) == 0, "");
static_assert(offsetof(html_file, name) == 4, "");
static_assert(offsetof(html_file, form) == 8, "");
static_assert(offsetof(html_file, url) == 12, "");
static_assert(offsetof(html_file, url_len) == 16, "");
static_assert(offsetof(html_file, reserved_20) == 20, "");
static_assert(offsetof(html_file, spare_text) == 24, "");
static_assert(offsetof(html_file, spare_len) == 28, "");
static_assert(offsetof(html_file, reserved_32) == 32, "");
static_assert(sizeof(html_file) == 36, "");

typedef struct html_companion html_companion;
struct html_companion {
    html_file file;
    char *mimetype;
    int32_t mimetype_len;
};
static_assert(offsetof(html_companion, mimetype) == 36, "");
static_assert(offsetof(html_companion, mimetype_len) == 40, "");
static_assert(sizeof(html_companion) == 44, "");

// entry_type 2.
typedef struct html_entry html_entry;
struct html_entry {
    package_entry header;
    int32_t main_count;      // 1 when argument 2 names a file that is no pattern, else 0
    html_file **main_files;  // then a 1-slot array of the main file's record (arguments 2, 3)
    int32_t companion_count;
    html_companion **companions;
    html_file second_file;  // arguments 4, 5, in place; url kept even when no file is given
    html_file third_file;   // arguments 6, 7, in place
    html_file fourth_file;  // arguments 8, 9, in place
    char *encoding;
    int32_t encoding_len;
    int32_t pattern_len;  // a FILENAME: main file holding '*': its name, main_files null
    char *pattern;
    char *pattern_url;  // argument 3 when the main file is a pattern
    int32_t pattern_url_len;
    int32_t is_pattern;     // 1 when pattern is set, else 0
    uint32_t reserved_248;  // never set by the module
    char *nested_name;      // nested_name_len + 1 bytes, NUL-terminated
    int32_t nested_name_len;
    int32_t nested_name_empty;  // 1 once a NESTED_NAME value was blank (stays 1), else 0
    int32_t gpath_len;
    char *gpath;
    int32_t gpath_url_len;
    char *gpath_url;
};
static_assert(offsetof(html_entry, main_count) == 96, "");
static_assert(offsetof(html_entry, main_files) == 100, "");
static_assert(offsetof(html_entry, companion_count) == 104, "");
static_assert(offsetof(html_entry, companions) == 108, "");
static_assert(offsetof(html_entry, second_file) == 112, "");
static_assert(offsetof(html_entry, third_file) == 148, "");
static_assert(offsetof(html_entry, fourth_file) == 184, "");
static_assert(offsetof(html_entry, encoding) == 220, "");
static_assert(offsetof(html_entry, encoding_len) == 224, "");
static_assert(offsetof(html_entry, pattern_len) == 228, "");
static_assert(offsetof(html_entry, pattern) == 232, "");
static_assert(offsetof(html_entry, pattern_url) == 236, "");
static_assert(offsetof(html_entry, pattern_url_len) == 240, "");
static_assert(offsetof(html_entry, is_pattern) == 244, "");
static_assert(offsetof(html_entry, reserved_248) == 248, "");
static_assert(offsetof(html_entry, nested_name) == 252, "");
static_assert(offsetof(html_entry, nested_name_len) == 256, "");
static_assert(offsetof(html_entry, nested_name_empty) == 260, "");
static_assert(offsetof(html_entry, gpath_len) == 264, "");
static_assert(offsetof(html_entry, gpath) == 268, "");
static_assert(offsetof(html_entry, gpath_url_len) == 272, "");
static_assert(offsetof(html_entry, gpath_url) == 276, "");
static_assert(sizeof(html_entry) == 280, "");

// The room of a library name, of a checked name (a dataset member's or a
// catalog's) and of a host library member's name. dataset_member_room is
// 1.0.0's name of the checked room, kept for the hosts that use it.
enum TVX_BASE(int32_t) {
    libname_room = 8,
    tvx_checked_name_room = 34,
    library_member_room = 46,
    dataset_member_room = tvx_checked_name_room,
};
#ifdef TVX_1_1_NAMES
enum TVX_BASE(int32_t) { checked_name_room = tvx_checked_name_room };
#endif

// entry_type 3.
typedef struct dataset_entry dataset_entry;
struct dataset_entry {
    package_entry header;
    char libname[libname_room];  // blank-padded
    int16_t member_name_length;
    char member_name[tvx_checked_name_room];
    char *dataset_options;  // dataset_options_len + 1 bytes, NUL-terminated
    int32_t dataset_options_len;
    int32_t transformation_type;
    uint32_t csv_flags;
    char csv_separator;
    uint8_t reserved_157[3];
    uint32_t protection_flags;
};
static_assert(offsetof(dataset_entry, libname) == 96, "");
static_assert(offsetof(dataset_entry, member_name_length) == 104, "");
static_assert(offsetof(dataset_entry, member_name) == 106, "");
static_assert(offsetof(dataset_entry, dataset_options) == 140, "");
static_assert(offsetof(dataset_entry, dataset_options_len) == 144, "");
static_assert(offsetof(dataset_entry, transformation_type) == 148, "");
static_assert(offsetof(dataset_entry, csv_flags) == 152, "");
static_assert(offsetof(dataset_entry, csv_separator) == 156, "");
static_assert(offsetof(dataset_entry, reserved_157) == 157, "");
static_assert(offsetof(dataset_entry, protection_flags) == 160, "");
static_assert(sizeof(dataset_entry) == 164, "");

// A file's `form`: FILENAME:, FILEREF:, or a file reference record of the host's.
enum TVX_BASE(int32_t) { file_form_name = 1, file_form_ref = 2, file_form_host_ref = 4 };

// entry_type 4 and 5.
typedef struct file_entry file_entry;
struct file_entry {
    package_entry header;
    char *name;
    int32_t name_len;
    int32_t form;
    uint8_t file_reference[28];  // the host's; released by it when form is 4
    char *spare_text;
    int32_t spare_len;
    char *path;  // path_len + 1 bytes, NUL-terminated
    int32_t path_len;
    char *destination_filename;  // destination_filename_len + 1 bytes
    int32_t destination_filename_len;
};
static_assert(offsetof(file_entry, name) == 96, "");
static_assert(offsetof(file_entry, name_len) == 100, "");
static_assert(offsetof(file_entry, form) == 104, "");
static_assert(offsetof(file_entry, file_reference) == 108, "");
static_assert(offsetof(file_entry, spare_text) == 136, "");
static_assert(offsetof(file_entry, spare_len) == 140, "");
static_assert(offsetof(file_entry, path) == 144, "");
static_assert(offsetof(file_entry, path_len) == 148, "");
static_assert(offsetof(file_entry, destination_filename) == 152, "");
static_assert(offsetof(file_entry, destination_filename_len) == 156, "");
static_assert(sizeof(file_entry) == 160, "");

// entry_type 6 to 9: a member of a host library; the body owns no block.
typedef struct member_entry member_entry;
struct member_entry {
    package_entry header;
    char libname[libname_room];  // blank-padded
    int16_t member_name_length;
    char member_name[library_member_room];
};
static_assert(offsetof(member_entry, libname) == 96, "");
static_assert(offsetof(member_entry, member_name_length) == 104, "");
static_assert(offsetof(member_entry, member_name) == 106, "");
static_assert(sizeof(member_entry) == 152, "");

// entry_type 10.
typedef struct ref_entry ref_entry;
struct ref_entry {
    package_entry header;
    int32_t ref_type;
    char *ref_text;  // exactly ref_length bytes
    int32_t ref_length;
};
static_assert(offsetof(ref_entry, ref_type) == 96, "");
static_assert(offsetof(ref_entry, ref_text) == 100, "");
static_assert(offsetof(ref_entry, ref_length) == 104, "");
static_assert(sizeof(ref_entry) == 108, "");

enum TVX_BASE(int32_t) { catalog_fixed_value = 96 };  // catalog_fixed of every catalog entry

// entry_type 11.
typedef struct catalog_entry catalog_entry;
struct catalog_entry {
    package_entry header;
    char libname[libname_room];
    int16_t member_name_length;
    char member_name[tvx_checked_name_room];
    int32_t catalog_fixed;
};
static_assert(offsetof(catalog_entry, libname) == 96, "");
static_assert(offsetof(catalog_entry, member_name_length) == 104, "");
static_assert(offsetof(catalog_entry, member_name) == 106, "");
static_assert(offsetof(catalog_entry, catalog_fixed) == 140, "");
static_assert(sizeof(catalog_entry) == 144, "");

// entry_type 12.
typedef struct viewer_entry viewer_entry;
struct viewer_entry {
    package_entry header;
    char *name;
    int32_t name_len;
    int32_t form;
    int32_t viewer_type;  // 1 HTML, 2 TEXT
    char *spare_text;
    int32_t spare_len;
    uint32_t reserved_120;
    char *encoding;
    int32_t encoding_len;
    uint8_t reserved_132[12];
};
static_assert(offsetof(viewer_entry, name) == 96, "");
static_assert(offsetof(viewer_entry, name_len) == 100, "");
static_assert(offsetof(viewer_entry, form) == 104, "");
static_assert(offsetof(viewer_entry, viewer_type) == 108, "");
static_assert(offsetof(viewer_entry, spare_text) == 112, "");
static_assert(offsetof(viewer_entry, spare_len) == 116, "");
static_assert(offsetof(viewer_entry, reserved_120) == 120, "");
static_assert(offsetof(viewer_entry, encoding) == 124, "");
static_assert(offsetof(viewer_entry, encoding_len) == 128, "");
static_assert(offsetof(viewer_entry, reserved_132) == 132, "");
static_assert(sizeof(viewer_entry) == 144, "");

/* Each body record's fields, once: F(name, member, its length or count
 * member (_ for none), shape, what the entry owns through it). The order
 * is the one disposal releases in, round by round (the host's file
 * reference, the texts, the record arrays, the records in place), which a
 * host watching its allocator sees; the runner's views keep an order of
 * their own. The shape is how the runner's views
 * give the field (its field rows, docs/run.schema.json); what is owned
 * drives the module's disposal and the page's table of what entries own.
 * The stand-in host's release of an entry is written by hand, apart.
 *   keeps       nothing (a value, a fixed field, or a block of another owner)
 *   text        an exact-length block when the length is not 0
 *   block       an exact-length block when the pointer is not null
 *   terminated  a block of length + 1 whenever the pointer is not null
 *   named       a block of length + 1 when the length is not 0
 *   host_file   the host's file reference when the form member is 4
 *               (the length column names the form member)
 *   file_texts  an html_file in place: its name, url and spare_text as text
 *   files       an array of count html_file pointers: each non-null record
 *               with its texts, then the array (count x 4 bytes)
 *   companions  the same for html_companion records, with their mimetype */
// Each list is named after its body record, so that TVX_FIELDS_OF finds it.
// clang-format off
// NOLINTBEGIN(readability-identifier-naming)
#define TVX_FIELDS_nested_package_entry(F)                                \
    F(nested_package, nested_package, _, package_ref, keeps)              \
    F(nested_name, nested_name, nested_name_len, terminated, named)
#define TVX_FIELDS_html_entry(F)                                          \
    F(main_count, main_count, _, integer, keeps)                          \
    F(main_files, main_files, main_count, files, files)                   \
    F(companion_count, companion_count, _, integer, keeps)                \
    F(companions, companions, companion_count, companions, companions)    \
    F(second_file, second_file, _, file, file_texts)                      \
    F(third_file, third_file, _, file, file_texts)                        \
    F(fourth_file, fourth_file, _, file, file_texts)                      \
    F(is_pattern, is_pattern, _, integer, keeps)                          \
    F(pattern, pattern, pattern_len, text, text)                          \
    F(pattern_url, pattern_url, pattern_url_len, text, text)              \
    F(encoding, encoding, encoding_len, text, text)                       \
    F(nested_name, nested_name, nested_name_len, terminated, named)       \
    F(nested_name_empty, nested_name_empty, _, integer, keeps)            \
    F(gpath, gpath, gpath_len, text, text)                                \
    F(gpath_url, gpath_url, gpath_url_len, text, text)
#define TVX_FIELDS_dataset_entry(F)                                       \
    F(libname, libname, _, string, keeps)                                 \
    F(member_name, member_name, member_name_length, text, keeps)          \
    F(dataset_options, dataset_options, dataset_options_len, terminated, terminated) \
    F(transformation_type, transformation_type, _, code, keeps)           \
    F(csv_flags, csv_flags, _, bits, keeps)                               \
    F(csv_separator, csv_separator, _, string_or_null, keeps)             \
    F(protection_flags, protection_flags, _, bits, keeps)
#define TVX_FIELDS_file_entry(F)                                          \
    F(name, name, name_len, text, text)                                   \
    F(form, form, _, code, keeps)                                         \
    F(file_reference, file_reference, form, string_or_null, host_file)    \
    F(path, path, path_len, terminated, terminated)                       \
    F(spare_text, spare_text, spare_len, text, text)                      \
    F(destination_filename, destination_filename, destination_filename_len, terminated, terminated)
#define TVX_FIELDS_member_entry(F)                                        \
    F(libname, libname, _, string, keeps)                                 \
    F(member_name, member_name, member_name_length, text, keeps)
#define TVX_FIELDS_ref_entry(F)                                           \
    F(ref_type, ref_type, _, code, keeps)                                 \
    F(ref_text, ref_text, ref_length, text, block)
#define TVX_FIELDS_catalog_entry(F)                                       \
    F(libname, libname, _, string, keeps)                                 \
    F(member_name, member_name, member_name_length, text, keeps)          \
    F(catalog_fixed, catalog_fixed, _, integer, keeps)
#define TVX_FIELDS_viewer_entry(F)                                        \
    F(name, name, name_len, text, text)                                   \
    F(form, form, _, code, keeps)                                         \
    F(viewer_type, viewer_type, _, code, keeps)                           \
    F(spare_text, spare_text, spare_len, text, text)                      \
    F(encoding, encoding, encoding_len, text, text)
// NOLINTEND(readability-identifier-naming)
// clang-format on
/* The field list of a body record named by TVX_ENTRY_KINDS. */
#define TVX_FIELDS_OF(body, F) TVX_FIELDS_##body(F)

/* Every kind of entry, in number order, one line each:
 * X(code, name the views show, body record, what the body owns in words).
 * What each body holds and owns is its TVX_FIELDS_ list above, which the
 * module's disposal and the page read; the fourth column is 1.1.0's words
 * for it, kept so that a host's four-parameter X still compiles and finds
 * the same text. The entry sizes, the kind names and every consumer's
 * per-kind steps come from these lists, so a kind one of them lacks fails the build or a test
 * that names it. tests/host/pinned_numbers_test.cpp pins each number and
 * size by hand. */
// clang-format off
#define TVX_ENTRY_KINDS(X)                                                                  \
    X(entry_nested_package, PACKAGE, nested_package_entry, "nested_name")                   \
    X(entry_html, HTML, html_entry, "its file records, their arrays and every text")        \
    X(entry_dataset, DATASET, dataset_entry, "dataset_options")                             \
    X(entry_text_file, TEXT, file_entry,                                                    \
      "name, spare_text, path, destination_filename, and the host's file reference when "   \
      "form is 4")                                                                          \
    X(entry_binary_file, BINARY, file_entry, "as TEXT")                                     \
    X(entry_mddb, MDDB, member_entry, "nothing")                                            \
    X(entry_dmdb, DMDB, member_entry, "nothing")                                            \
    X(entry_fdb, FDB, member_entry, "nothing")                                              \
    X(entry_sqlview, SQLVIEW, member_entry, "nothing")                                      \
    X(entry_ref, REF, ref_entry, "ref_text")                                                \
    X(entry_catalog, CATALOG, catalog_entry, "nothing")                                     \
    X(entry_viewer, VIEWER, viewer_entry, "name, spare_text, encoding")
// clang-format on

#define TVX_ENTRY_KIND_ONE(code, name, body, owns) +1
enum TVX_BASE(int32_t) { tvx_entry_kind_count = 0 TVX_ENTRY_KINDS(TVX_ENTRY_KIND_ONE) };
#undef TVX_ENTRY_KIND_ONE

#ifdef __cplusplus
// Size of the entry block of each type, 0 for an unknown type (one that is
// not 1 to 12: negative, 0 or past the list). A switch over the enumeration
// without a default: a code of entry_type_code that the list lacks fails
// every build (-Wswitch), and a listed name that is no code does not compile.
inline uint32_t tvx_entry_size_of(int32_t type) {
    // Kinds that share a body share a size, so some generated cases are alike.
    // NOLINTBEGIN(bugprone-branch-clone)
    switch (static_cast<entry_type_code>(type)) {
#define TVX_ENTRY_SIZE_CASE(code, name, body, owns) \
    case code: return sizeof(body);
        TVX_ENTRY_KINDS(TVX_ENTRY_SIZE_CASE)
#undef TVX_ENTRY_SIZE_CASE
    }
    // NOLINTEND(bugprone-branch-clone)
    return 0;
}
#else
/* The same sizes for a C host, from the same list. */
static inline uint32_t tvx_entry_size_of(int32_t type) {
    switch (type) {
#define TVX_ENTRY_SIZE_CASE(code, name, body, owns) \
    case code:                                      \
        return (uint32_t)sizeof(body);
        TVX_ENTRY_KINDS(TVX_ENTRY_SIZE_CASE)
#undef TVX_ENTRY_SIZE_CASE
    default: return 0u;
    }
}
#endif

#if defined(__cplusplus) || defined(TVX_1_1_NAMES)
// The spelling 1.0.0 gave C++ hosts (and 1.1.0 C hosts: TVX_1_1_NAMES).
TVX_INLINE uint32_t entry_size_of(int32_t type) { return tvx_entry_size_of(type); }
#endif
#ifdef TVX_1_1_NAMES
enum TVX_BASE(int32_t) { entry_kind_count = tvx_entry_kind_count };
#endif
