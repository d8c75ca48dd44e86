/* Codes the host reads from the fields of an entry, beside the entry types,
 * file forms and fixed values in package_records.h. Plain C: this header
 * also serves hosts written in C. */
#pragma once

/* ref_entry.ref_type */
enum {
    TVX_REF_TYPE_HTML = 1,
    TVX_REF_TYPE_DATASET = 2,
    TVX_REF_TYPE_TEXT = 3,
    TVX_REF_TYPE_BINARY = 4,
    TVX_REF_TYPE_MDDB = 5,
    TVX_REF_TYPE_DMDB = 6,
    TVX_REF_TYPE_FDB = 7,
    TVX_REF_TYPE_SQLVIEW = 8,
    TVX_REF_TYPE_URL = 9
};

/* viewer_entry.viewer_type; an entry never holds 0. */
enum { TVX_VIEWER_TYPE_HTML = 1, TVX_VIEWER_TYPE_TEXT = 2 };

/* dataset_entry.transformation_type; 0 when none was asked for. */
enum { TVX_TRANSFORMATION_CSV = 1 };

/* Bits of dataset_entry.csv_flags. */
enum { TVX_CSV_NO_VARIABLES = 1, TVX_CSV_NO_LABELS = 2, TVX_CSV_EXTENDED = 8 };

/* Bits of dataset_entry.protection_flags. */
enum { TVX_PROTECTION_READ_PROTECTED = 1 };
