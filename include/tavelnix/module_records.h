// The static records the host reads before the first routine runs: the
// image-information record with its version vector, the module record, the
// routine table and the registration results.
#pragma once

#include "tavelnix/call_frame.h"

enum TVX_BASE(int32_t) { version_vector_words = 26 };

typedef void *(TVX_CDECL *registration_fn)(int32_t request);

enum TVX_BASE(int32_t) { request_names = 1, request_entry_points = 2 };

typedef struct module_record module_record;
struct module_record {
    uint16_t field1;  // 0
    uint16_t field2;  // 0xffff
    uint32_t field3;  // 1024
    uint32_t field4;  // 1024
    char name[8];     // "tavelnix", no terminator
    uint32_t field6;  // 0
    registration_fn handler;
    uint32_t field8;  // 1
    uint32_t build_number_a;
    uint32_t build_number_b;
    uint32_t field11;  // 15
    uint32_t field12;  // 0
};
static_assert(offsetof(module_record, field2) == 2, "");
static_assert(offsetof(module_record, field3) == 4, "");
static_assert(offsetof(module_record, field4) == 8, "");
static_assert(offsetof(module_record, name) == 12, "");
static_assert(offsetof(module_record, field6) == 20, "");
static_assert(offsetof(module_record, handler) == 24, "");
static_assert(offsetof(module_record, field8) == 28, "");
static_assert(offsetof(module_record, build_number_a) == 32, "");
static_assert(offsetof(module_record, build_number_b) == 36, "");
static_assert(offsetof(module_record, field11) == 40, "");
static_assert(offsetof(module_record, field12) == 44, "");
static_assert(sizeof(module_record) == 48, "");

// One word of the version vector: most words point to a text, one holds a
// number. A union lets the static record hold both without a conversion that
// would need code to run at load time.
typedef union version_word version_word;
union version_word {
    const char *text;
    uint32_t number;
};
static_assert(sizeof(version_word) == 4, "");

#define TVX_IMAGE_MARKER "ZYM_Image_Information="

typedef struct image_information image_information;
struct image_information {
    char marker[24];
    uint32_t signature;
    uint32_t eight;  // 8
    char short_release[6];
    char full_release[20];
    char build_date[12];
    uint8_t zero_70[14];
    const module_record *const *module_field;  // address of `module` below
    const void *build_record;
    char sequence[4];
    const module_record *module;
    uint8_t zero_100[28];
    version_word version_vector[version_vector_words];
};
static_assert(offsetof(image_information, signature) == 24, "");
static_assert(offsetof(image_information, eight) == 28, "");
static_assert(offsetof(image_information, short_release) == 32, "");
static_assert(offsetof(image_information, full_release) == 38, "");
static_assert(offsetof(image_information, build_date) == 58, "");
static_assert(offsetof(image_information, zero_70) == 70, "");
static_assert(offsetof(image_information, module_field) == 84, "");
static_assert(offsetof(image_information, build_record) == 88, "");
static_assert(offsetof(image_information, sequence) == 92, "");
static_assert(offsetof(image_information, module) == 96, "");
static_assert(offsetof(image_information, zero_100) == 100, "");
static_assert(offsetof(image_information, version_vector) == 128, "");
static_assert(sizeof(image_information) == 232, "");

// The build record, which the image information and the version vector's
// text words point into. Two patch areas (65 bytes of fixed text and blanks,
// then a NUL) are written over in the shipped file by a later tool, so the
// record stays writable. Every text is NUL-terminated in its field.
typedef struct tvx_build_record tvx_build_record;
struct tvx_build_record {
    char legal_notice[64];
    char hotfix_area[66];
    char description_area[66];
    char release_with_date[19];
    char source_path[64];
    char empty[1];
    char tag4[5];
    char build_id8[9];
    char tag6[7];
    char build_id19[20];
    char tag7[8];
    char colons[3];
    char platform_tag[6];
    char build_time_text[29];
};
static_assert(offsetof(tvx_build_record, legal_notice) == 0, "");
static_assert(offsetof(tvx_build_record, hotfix_area) == 64, "");
static_assert(offsetof(tvx_build_record, description_area) == 130, "");
static_assert(offsetof(tvx_build_record, release_with_date) == 196, "");
static_assert(offsetof(tvx_build_record, source_path) == 215, "");
static_assert(offsetof(tvx_build_record, empty) == 279, "");
static_assert(offsetof(tvx_build_record, tag4) == 280, "");
static_assert(offsetof(tvx_build_record, build_id8) == 285, "");
static_assert(offsetof(tvx_build_record, tag6) == 294, "");
static_assert(offsetof(tvx_build_record, build_id19) == 301, "");
static_assert(offsetof(tvx_build_record, tag7) == 321, "");
static_assert(offsetof(tvx_build_record, colons) == 329, "");
static_assert(offsetof(tvx_build_record, platform_tag) == 332, "");
static_assert(offsetof(tvx_build_record, build_time_text) == 338, "");
static_assert(sizeof(tvx_build_record) == 367, "");

// Argument-kind codes, three bits per position, the first in the lowest bits.
enum TVX_BASE(uint32_t) {
    kind_numeric = 1,
    kind_character = 2,
    kind_output = 4,
    kind_any_input = 3,
    kind_rc = 5,
    kind_positions = 10,
};

// The routines, in the order of the routine table: the host finds each by
// its slot, so a new routine goes at the end and no line moves. The table
// the host reads, the count it finds in the names result (routine_count),
// the module's entry points and their declarations are all made from this
// list; what else a new routine touches is the checklist in docs/design.md.
// X(name as programs write it, the module's entry point, fewest arguments,
// most arguments (0: no maximum), (argument kinds from argument 1: the
// kind_ codes above))
#define TVX_ROUTINES(X)                                                                              \
    X(INSERT_DATASET, insert_dataset, 6, 0,                                                          \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_rc,        \
       kind_character, kind_character, kind_character, kind_character))                              \
    X(INSERT_HTML, insert_html, 12, 0,                                                               \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_character, \
       kind_character, kind_character, kind_character, kind_any_input))                              \
    X(INSERT_PACKAGE, insert_package, 3, 0,                                                          \
      (kind_numeric, kind_numeric, kind_rc, kind_character, kind_character))                         \
    X(INSERT_FILE, insert_file, 7, 10,                                                               \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_character, \
       kind_rc, kind_character, kind_character, kind_character))                                     \
    X(INSERT_MDDB, insert_mddb, 6, 6,                                                                \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_rc))       \
    X(INSERT_DMDB, insert_dmdb, 6, 6,                                                                \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_rc))       \
    X(INSERT_FDB, insert_fdb, 6, 6,                                                                  \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_rc))       \
    X(INSERT_SQLVIEW, insert_sqlview, 6, 6,                                                          \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_rc))       \
    X(INSERT_REF, insert_ref, 6, 6,                                                                  \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_rc))       \
    X(INSERT_CATALOG, insert_catalog, 6, 6,                                                          \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_rc))       \
    X(INSERT_VIEWER, insert_viewer, 6, 0,                                                            \
      (kind_numeric, kind_character, kind_character, kind_character, kind_character, kind_rc,        \
       kind_character, kind_any_input))

#define TVX_ROUTINE_ONE(upper, lower, min, max, kind_list) +1
enum TVX_BASE(int32_t) { routine_count = 0 TVX_ROUTINES(TVX_ROUTINE_ONE) };
#undef TVX_ROUTINE_ONE

typedef struct routine_descriptor routine_descriptor;
struct routine_descriptor {
    char name[24];  // upper case, NUL-padded
    uint16_t min_args;
    uint16_t max_args;   // 0: no maximum
    uint32_t field_66;   // 0x42
    uint32_t field_one;  // 1
    uint32_t arg_kinds;
};
static_assert(offsetof(routine_descriptor, min_args) == 24, "");
static_assert(offsetof(routine_descriptor, max_args) == 26, "");
static_assert(offsetof(routine_descriptor, field_66) == 28, "");
static_assert(offsetof(routine_descriptor, field_one) == 32, "");
static_assert(offsetof(routine_descriptor, arg_kinds) == 36, "");
static_assert(sizeof(routine_descriptor) == 40, "");

// The kind code of argument `position` (from 1); 0 past the described ones.
#ifdef __cplusplus
inline uint32_t tvx_kind_at(uint32_t arg_kinds, int32_t position) {
    return position >= 1 && position <= static_cast<int32_t>(kind_positions)
               ? (arg_kinds >> (3 * (position - 1))) & 7u
               : 0u;
}
#else
static inline uint32_t tvx_kind_at(uint32_t arg_kinds, int32_t position) {
    if (position < 1 || position > (int32_t)kind_positions) return 0u;
    return (arg_kinds >> (3 * (position - 1))) & 7u;
}
#endif
#if defined(__cplusplus) || defined(TVX_1_1_NAMES)
// The spelling 1.0.0 gave C++ hosts (and 1.1.0 C hosts: TVX_1_1_NAMES).
TVX_INLINE uint32_t kind_at(uint32_t arg_kinds, int32_t position) {
    return tvx_kind_at(arg_kinds, position);
}
#endif

// Registration results, blocks of the host allocator that the host keeps.
typedef struct names_result names_result;
struct names_result {
    int32_t count;
    const routine_descriptor *table;
};
static_assert(offsetof(names_result, table) == 4, "");
static_assert(sizeof(names_result) == 8, "");

typedef struct entry_points_result entry_points_result;
struct entry_points_result {
    uint32_t zero;
    routine_fn entry[routine_count];
};
static_assert(offsetof(entry_points_result, entry) == 4, "");
// The size the host reads; tests/host/pinned_numbers_test.cpp pins it.
static_assert(sizeof(entry_points_result) == sizeof(uint32_t) * (1 + routine_count), "a word a routine");

typedef void *(TVX_CDECL *mcn_main_fn)(host_context *ctx, int32_t unused);
typedef int32_t(TVX_CDECL *tkvercn1_fn)(uint32_t out[version_vector_words]);
