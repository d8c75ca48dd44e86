// The module, the host, the runner and the tests all read the entry codes
// from entry_codes.h and package_records.h, so a wrong number there would
// pass every other test. This table is written out by hand and is the one
// place that says what number the host reads for each code.
#include <gtest/gtest.h>

#include <cstdint>

#include "tavelnix/entry_codes.h"
#include "tavelnix/package_records.h"

namespace tvx::host {
namespace {

TEST(EntryCodes, EachCodeHasTheNumberTheHostReads) {
    struct Row {
        const char *name;
        int64_t declared;
        int64_t number;
    };
#define TVX_PIN(name, number) \
    { #name, name, number }
    const Row rows[] = {
        // package_entry.entry_type
        TVX_PIN(entry_nested_package, 1),
        TVX_PIN(entry_html, 2),
        TVX_PIN(entry_dataset, 3),
        TVX_PIN(entry_text_file, 4),
        TVX_PIN(entry_binary_file, 5),
        TVX_PIN(entry_mddb, 6),
        TVX_PIN(entry_dmdb, 7),
        TVX_PIN(entry_fdb, 8),
        TVX_PIN(entry_sqlview, 9),
        TVX_PIN(entry_ref, 10),
        TVX_PIN(entry_catalog, 11),
        TVX_PIN(entry_viewer, 12),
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

}  // namespace
}  // namespace tvx::host
