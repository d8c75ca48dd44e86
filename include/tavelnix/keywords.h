/* The words the routines recognise in their arguments, each with the code
 * it stands for: property names, property values, types and file keywords.
 * One list a table, in the order the routines search it; the module builds
 * its tables from these lists and the runner its hints, so the two cannot
 * differ. Each list is X(text, code); a property name's code is the
 * routine's own key, declared from the same list. */
#pragma once

#include "tavelnix/entry_codes.h"
#include "tavelnix/package_records.h"

/* INSERT_DATASET */
#define TVX_DATASET_PROPERTIES(X)                     \
    X("TRANSFORMATION_TYPE", key_transformation_type) \
    X("CSV_FLAG", key_csv_flag)                       \
    X("CSV_SEPARATOR", key_csv_separator)             \
    X("DATASET_OPTIONS", key_dataset_options)         \
    X("ALLOW_READ_PROTECTED_MEMBER", key_allow_read_protected)
#define TVX_TRANSFORMATION_VALUES(X) X("CSV", TVX_TRANSFORMATION_CSV)
#define TVX_CSV_FLAG_VALUES(X)              \
    X("NO_VARIABLES", TVX_CSV_NO_VARIABLES) \
    X("NO_LABELS", TVX_CSV_NO_LABELS)       \
    X("EXTENDED", TVX_CSV_EXTENDED)
/* ALLOW_READ_PROTECTED_MEMBER */
#define TVX_YES_NO_VALUES(X) X("YES", 1) X("NO", 0)

/* INSERT_FILE */
#define TVX_FILE_PROPERTIES(X) X("PATH", key_path) X("DESTINATION_FILENAME", key_destination_filename)
#define TVX_FILE_TYPES(X) X("TEXT", entry_text_file) X("BINARY", entry_binary_file)

/* INSERT_HTML */
#define TVX_HTML_PROPERTIES(X)                      \
    X("ENCODING", key_encoding)                     \
    X("NESTED_NAME", key_nested_name)               \
    X("COMPANION_FILE", key_companion_file)         \
    X("COMPANION_URL", key_companion_url)           \
    X("COMPANION_MIMETYPE", key_companion_mimetype) \
    X("GPATH", key_gpath)                           \
    X("GPATH_URL", key_gpath_url)

/* INSERT_PACKAGE */
#define TVX_PACKAGE_PROPERTIES(X) X("NESTED_NAME", key_nested_name)

/* INSERT_REF */
#define TVX_REF_TYPES(X)               \
    X("HTML", TVX_REF_TYPE_HTML)       \
    X("DATASET", TVX_REF_TYPE_DATASET) \
    X("TEXT", TVX_REF_TYPE_TEXT)       \
    X("BINARY", TVX_REF_TYPE_BINARY)   \
    X("MDDB", TVX_REF_TYPE_MDDB)       \
    X("DMDB", TVX_REF_TYPE_DMDB)       \
    X("FDB", TVX_REF_TYPE_FDB)         \
    X("SQLVIEW", TVX_REF_TYPE_SQLVIEW) \
    X("URL", TVX_REF_TYPE_URL)

/* INSERT_VIEWER */
#define TVX_VIEWER_PROPERTIES(X) X("ENCODING", key_encoding) X("VIEWER_TYPE", key_viewer_type)
#define TVX_VIEWER_TYPES(X) X("HTML", TVX_VIEWER_TYPE_HTML) X("TEXT", TVX_VIEWER_TYPE_TEXT)

/* Before the colon of a file argument (INSERT_FILE, INSERT_HTML, INSERT_VIEWER) */
#define TVX_FILE_KEYWORDS(X) X("FILENAME", file_form_name) X("FILEREF", file_form_ref)

/* Every list above, X(list, the routine whose argument it is read from; the
 * first of them for a list several routines share). */
#define TVX_KEYWORD_LISTS(X)                     \
    X(TVX_DATASET_PROPERTIES, INSERT_DATASET)    \
    X(TVX_TRANSFORMATION_VALUES, INSERT_DATASET) \
    X(TVX_CSV_FLAG_VALUES, INSERT_DATASET)       \
    X(TVX_YES_NO_VALUES, INSERT_DATASET)         \
    X(TVX_FILE_PROPERTIES, INSERT_FILE)          \
    X(TVX_FILE_TYPES, INSERT_FILE)               \
    X(TVX_HTML_PROPERTIES, INSERT_HTML)          \
    X(TVX_PACKAGE_PROPERTIES, INSERT_PACKAGE)    \
    X(TVX_REF_TYPES, INSERT_REF)                 \
    X(TVX_VIEWER_PROPERTIES, INSERT_VIEWER)      \
    X(TVX_VIEWER_TYPES, INSERT_VIEWER)           \
    X(TVX_FILE_KEYWORDS, INSERT_FILE)
