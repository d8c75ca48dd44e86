// Module, host, runner and tests all take the numbers the host reads from
// the lists in include/, so a wrong number there
// would pass every other test. This file is the one place where they are
// written out by hand: the routine table in its order, the entry kinds with
// their sizes, the codes the host reads from entries, the sizes of the
// registration results and the statuses. Each table is also compared with
// its list both ways, so a line added to a list without its pin here fails
// by name.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/listed_routines.h"
#include "common/statuses.h"
#include "host_test_support.h"
#include "tavelnix/entry_codes.h"
#include "tavelnix/module_records.h"
#include "tavelnix/package_records.h"

namespace tvx::host {
namespace {

using ::testing::IsEmpty;
using testing_support::HostTest;

// Names in one set and not the other, so a mismatch names the rows.
std::vector<std::string> only_in(const std::set<std::string> &a, const std::set<std::string> &b) {
    std::vector<std::string> out;
    for (const std::string &name : a)
        if (b.count(name) == 0) out.push_back(name);
    return out;
}

void expect_same(const std::set<std::string> &pinned, const std::set<std::string> &listed) {
    EXPECT_THAT(only_in(pinned, listed), IsEmpty()) << "pinned here, missing from the list";
    EXPECT_THAT(only_in(listed, pinned), IsEmpty()) << "in the list, without its pin here";
}

std::vector<uint32_t> decode(uint32_t mask) {
    std::vector<uint32_t> codes;
    for (; mask; mask >>= 3) codes.push_back(mask & 7u);
    return codes;
}

class PinnedRoutinesTest : public testing_support::LoadedModuleTest {};

// The routine table as the host reads it, slot by slot.
TEST_F(PinnedRoutinesTest, TheTableHoldsEachRoutineInItsSlot) {
    struct Row {
        const char *name;
        uint16_t min, max;
        std::vector<uint32_t> codes;
    };
    const std::vector<Row> rows = {
        {"INSERT_DATASET", 6, 0, {1, 2, 2, 2, 2, 5, 2, 2, 2, 2}},
        {"INSERT_HTML", 12, 0, {1, 2, 2, 2, 2, 2, 2, 2, 2, 3}},
        {"INSERT_PACKAGE", 3, 0, {1, 1, 5, 2, 2}},
        {"INSERT_FILE", 7, 10, {1, 2, 2, 2, 2, 2, 5, 2, 2, 2}},
        {"INSERT_MDDB", 6, 6, {1, 2, 2, 2, 2, 5}},
        {"INSERT_DMDB", 6, 6, {1, 2, 2, 2, 2, 5}},
        {"INSERT_FDB", 6, 6, {1, 2, 2, 2, 2, 5}},
        {"INSERT_SQLVIEW", 6, 6, {1, 2, 2, 2, 2, 5}},
        {"INSERT_REF", 6, 6, {1, 2, 2, 2, 2, 5}},
        {"INSERT_CATALOG", 6, 6, {1, 2, 2, 2, 2, 5}},
        {"INSERT_VIEWER", 6, 0, {1, 2, 2, 2, 2, 5, 2, 3}},
    };
    std::set<std::string> pinned;
    for (const Row &r : rows) pinned.insert(r.name);
    const std::vector<std::string> names = tvx::test::listed_routines();
    expect_same(pinned, std::set<std::string>(names.begin(), names.end()));

    ASSERT_EQ(module->routine_count(), static_cast<int32_t>(rows.size()));
    EXPECT_EQ(static_cast<size_t>(routine_count), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const routine_descriptor &d = module->table()[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(std::string(d.name, strnlen(d.name, sizeof d.name)), rows[i].name);
        for (size_t k = std::strlen(rows[i].name); k < sizeof d.name; ++k) EXPECT_EQ(d.name[k], 0);
        EXPECT_EQ(d.min_args, rows[i].min);
        EXPECT_EQ(d.max_args, rows[i].max);
        EXPECT_EQ(d.field_66, 0x42u);
        EXPECT_EQ(d.field_one, 1u);
        EXPECT_EQ(decode(d.arg_kinds), rows[i].codes);
    }
    EXPECT_EQ(module->table()[4].arg_kinds, 0x2a491u);
    EXPECT_EQ(module->table()[2].arg_kinds, 0x2549u);
}

// The two blocks registration hands the host: a count and the table, and a
// zero word followed by one entry point per routine.
TEST_F(PinnedRoutinesTest, TheRegistrationResultsHaveTheirSizes) {
    ASSERT_EQ(host.kept_blocks().size(), 2u);
    EXPECT_EQ(host.allocator().size_of(host.kept_blocks()[0]), 8u);
    EXPECT_EQ(host.allocator().size_of(host.kept_blocks()[1]), 48u);
    EXPECT_EQ(sizeof(names_result), 8u);
    EXPECT_EQ(sizeof(entry_points_result), 48u);
}

// The version vector as the host reads it: each text word points into the
// build record at the offset pinned here, and the text ends inside its
// field (a NUL within its width); word 3 is the build time as a number, and
// the words after 16 are zero.
TEST_F(PinnedRoutinesTest, TheVersionVectorPointsIntoTheBuildRecordAtItsFields) {
    struct Row {
        int word;
        uint32_t offset, width;
    };
    const Row rows[] = {
        {0, 196, 19}, {1, 215, 64},  {2, 279, 1},  {4, 280, 5},   {5, 285, 9},  {6, 294, 7},
        {7, 301, 20}, {8, 279, 1},   {9, 321, 8},  {10, 329, 3},  {11, 279, 1}, {12, 64, 66},
        {13, 279, 1}, {14, 130, 66}, {15, 332, 6}, {16, 338, 29},
    };
    EXPECT_EQ(sizeof(tvx_build_record), 367u);
    const image_information *image = module->image();
    const auto *record = static_cast<const char *>(image->build_record);
    ASSERT_NE(record, nullptr);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.word);
        const char *text = image->version_vector[r.word].text;
        ASSERT_EQ(text, record + r.offset);
        EXPECT_LT(strnlen(text, r.width), r.width) << "no NUL inside the field";
    }
    EXPECT_EQ(strnlen(record + 64, 66), 65u) << "the hotfix area: 65 bytes of text and blanks";
    EXPECT_EQ(strnlen(record + 130, 66), 65u) << "the description area";
    EXPECT_NE(image->version_vector[3].number, 0u);
    for (int w = 17; w < version_vector_words; ++w) EXPECT_EQ(image->version_vector[w].number, 0u) << w;
}

TEST(PinnedNumbers, EachEntryKindHasItsNumberNameAndSize) {
    struct Row {
        const char *code;
        int32_t number;
        const char *name;
        uint32_t size;
    };
    const Row rows[] = {
        {"entry_nested_package", 1, "PACKAGE", 108},
        {"entry_html", 2, "HTML", 280},
        {"entry_dataset", 3, "DATASET", 164},
        {"entry_text_file", 4, "TEXT", 160},
        {"entry_binary_file", 5, "BINARY", 160},
        {"entry_mddb", 6, "MDDB", 152},
        {"entry_dmdb", 7, "DMDB", 152},
        {"entry_fdb", 8, "FDB", 152},
        {"entry_sqlview", 9, "SQLVIEW", 152},
        {"entry_ref", 10, "REF", 108},
        {"entry_catalog", 11, "CATALOG", 144},
        {"entry_viewer", 12, "VIEWER", 144},
    };
    // "code number" pairs, so that a kind listed under another number fails by name.
    const auto row_text = [](const std::string &code, int32_t number) {
        return code + " " + std::to_string(number);
    };
    std::set<std::string> pinned, listed;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        pinned.insert(row_text(r.code, r.number));
        EXPECT_STREQ(entry_type_name(r.number), r.name);
        EXPECT_EQ(entry_size_of(r.number), r.size);
    }
#define TVX_LISTED(code, name, body, owns) listed.insert(row_text(#code, code));
    TVX_ENTRY_KINDS(TVX_LISTED)
#undef TVX_LISTED
    expect_same(pinned, listed);
    EXPECT_EQ(entry_size_of(0), 0u);
    EXPECT_EQ(entry_size_of(-1), 0u);
    EXPECT_STREQ(entry_type_name(0), "unknown");
}

TEST(PinnedNumbers, EachCodeHasTheNumberTheHostReads) {
    struct Row {
        const char *name;
        int64_t declared;
        int64_t number;
    };
#define TVX_PIN(name, number) \
    { #name, name, number }
    const Row rows[] = {
        // package_entry.header_constant of every entry but a nested package
        TVX_PIN(entry_header_constant, 15),
        // catalog_entry.catalog_fixed
        TVX_PIN(catalog_fixed_value, 96),
        // form of a file, an HTML file and a viewer
        TVX_PIN(file_form_name, 1),
        TVX_PIN(file_form_ref, 2),
        TVX_PIN(file_form_host_ref, 4),
        // ref_entry.ref_type
        TVX_PIN(TVX_REF_TYPE_HTML, 1),
        TVX_PIN(TVX_REF_TYPE_DATASET, 2),
        TVX_PIN(TVX_REF_TYPE_TEXT, 3),
        TVX_PIN(TVX_REF_TYPE_BINARY, 4),
        TVX_PIN(TVX_REF_TYPE_MDDB, 5),
        TVX_PIN(TVX_REF_TYPE_DMDB, 6),
        TVX_PIN(TVX_REF_TYPE_FDB, 7),
        TVX_PIN(TVX_REF_TYPE_SQLVIEW, 8),
        TVX_PIN(TVX_REF_TYPE_URL, 9),
        // viewer_entry.viewer_type
        TVX_PIN(TVX_VIEWER_TYPE_HTML, 1),
        TVX_PIN(TVX_VIEWER_TYPE_TEXT, 2),
        // dataset_entry.transformation_type
        TVX_PIN(TVX_TRANSFORMATION_CSV, 1),
        // bits of dataset_entry.csv_flags
        TVX_PIN(TVX_CSV_NO_VARIABLES, 0x1),
        TVX_PIN(TVX_CSV_NO_LABELS, 0x2),
        TVX_PIN(TVX_CSV_EXTENDED, 0x8),
        // bits of dataset_entry.protection_flags
        TVX_PIN(TVX_PROTECTION_READ_PROTECTED, 0x1),
    };
#undef TVX_PIN
    for (const Row &r : rows) EXPECT_EQ(r.declared, r.number) << r.name;
}

class PinnedStatusesTest : public HostTest {};

TEST_F(PinnedStatusesTest, EveryModuleStatusHasTheNumbersProgramsKnow) {
    struct Row {
        const char *name;
        uint32_t status;
        int32_t rc;            // mode 0: the status read as signed
        int32_t host_rc;       // mode 8: the host's converted form
        int32_t message_code;  // left in the task's message record
    };
    // status_rc_not_numeric never reaches an rc; its rc column is what it would read as.
    const Row rows[] = {
        {"status_no_memory", 0x80149805, -2146134011, 6590005, 6590005},
        {"status_not_found", 0x80149806, -2146134010, 6590006, 6590006},
        {"status_nesting_cycle", 0x80149807, -2146134009, 6590007, 6590007},
        {"status_self_nesting", 0x8014982a, -2146133974, 6590042, 6590042},
        {"status_bad_file_type", 0x8014982c, -2146133972, 6590044, 6590044},
        {"status_bad_ref_type", 0x80149837, -2146133961, 6590055, 6590055},
        {"status_bad_property", 0x80149838, -2146133960, 6590056, 6590056},
        {"status_property_without_value", 0x80149839, -2146133959, 6590057, 6590057},
        {"status_bad_file_argument", 0x80149840, -2146133952, 6590064, 6590064},
        {"status_fileref_too_long", 0x80149841, -2146133951, 6590065, 6590065},
        {"status_rc_not_numeric", 0x8014984a, -2146133942, 6590074, 6590074},
        {"status_description_not_character", 0x8014984b, -2146133941, 6590075, 6590075},
        {"status_name_value_not_character", 0x8014984c, -2146133940, 6590076, 6590076},
        {"status_property_not_character", 0x8014984d, -2146133939, 6590077, 6590077},
        {"status_missing_id", 0x80149859, -2146133927, 6590089, 6590089},
        {"status_bad_transformation", 0x80149861, -2146133919, 6590097, 6590097},
        {"status_bad_flag_value", 0x80149862, -2146133918, 6590098, 6590098},
        {"status_blank_companion", 0x8014987d, -2146133891, 6590125, 6590125},
        {"status_url_before_companion", 0x8014987e, -2146133890, 6590126, 6590126},
        {"status_blank_ref_type", 0x80149882, -2146133886, 6590130, 6590130},
        {"status_bad_name", 0x80149888, -2146133880, 6590136, 6590136},
        {"status_bad_viewer_type", 0x8014989b, -2146133861, 6590155, 6590155},
        {"status_mimetype_before_companion", 0x80149932, -2146133710, 6590306, 6590306},
        {"status_text_no_memory", 0x80000803, -2147481597, 10003, 10003},
    };
    // Compared as "name 0x..." so that a mismatch names the rows that differ.
    const auto row_text = [](const std::string &name, uint32_t status) {
        char code[16];
        std::snprintf(code, sizeof code, " 0x%08x", status);
        return name + code;
    };
    std::set<std::string> pinned;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        pinned.insert(row_text(r.name, r.status));
        EXPECT_EQ(tvx::test::rc_of(r.status), r.rc);
        EXPECT_EQ(TVX_SERVICE(host, host_status_to_rc)(r.status, 0), r.host_rc);
        EXPECT_EQ(tvx::test::message_code_of(r.status), r.message_code);
    }
#define TVX_DECLARED(name, code, meaning) row_text(#name, name),
    const std::set<std::string> declared = {TVX_STATUSES(TVX_DECLARED)};
#undef TVX_DECLARED
    expect_same(pinned, declared);
}

}  // namespace
}  // namespace tvx::host
