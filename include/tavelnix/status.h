// The statuses the module's routines return. Bit 31 marks a failure; bits
// 11 to 21 hold the message group (659 for the module's own codes), bits 0
// to 10 the message number.
#pragma once

#include <stdint.h>

#include "tavelnix/language.h"

// Defines the 32-bit statuses that the routines return and the arithmetic that composes them. One
// list holds the name, code and meaning of each failure, and the enum is generated from it, so a
// new failure is one new row. The rows spell their codes out as full literals, and the assertions
// at the end tie two of them to the composed form.
typedef uint32_t status_t;

// Shifted left by 11 bits, 659 becomes 0x149800; with bit 31 set that is 0x80149800, the base to
// which a message number is added.
enum TVX_BASE(uint32_t) { module_message_group = 659 };

// n must stay below 0x800, because the parts are joined by OR without a mask and a larger number
// would spill into the group bits. For n = 5 the result is 0x80000000 | 0x149800 | 5 = 0x80149805.
#define TVX_MODULE_STATUS(n) (0x80000000u | (module_message_group << 11) | (n))

// X(name, code, meaning)
#define TVX_STATUSES(X)                                                                                \
    X(status_no_memory, 0x80149805,                                                                    \
      "an entry, a block it owns or the scratch buffer could not be allocated")                        \
    X(status_not_found, 0x80149806, "the package control block or the package was not found")          \
    X(status_nesting_cycle, 0x80149807, "the nesting would make a package contain itself")             \
    X(status_self_nesting, 0x8014982a, "a package cannot be nested into itself")                       \
    X(status_bad_file_type, 0x8014982c, "the file type is neither TEXT nor BINARY")                    \
    X(status_bad_ref_type, 0x80149837, "the reference type is not one of the known types")             \
    X(status_bad_property, 0x80149838, "a property name is empty or unknown")                          \
    X(status_property_without_value, 0x80149839, "a listed property has no value argument")            \
    X(status_bad_file_argument, 0x80149840,                                                            \
      "a file argument lacks a colon or a FILENAME or FILEREF keyword")                                \
    X(status_fileref_too_long, 0x80149841, "a file reference name is longer than 8 bytes")             \
    X(status_rc_not_numeric, 0x8014984a, "the return-code argument is not numeric")                    \
    X(status_description_not_character, 0x8014984b, "the description argument is not character")       \
    X(status_name_value_not_character, 0x8014984c, "the name/value argument is not character")         \
    X(status_property_not_character, 0x8014984d, "a property list or value argument is not character") \
    X(status_missing_id, 0x80149859, "the package identifier is a missing value")                      \
    X(status_bad_transformation, 0x80149861, "the TRANSFORMATION_TYPE value is not CSV")               \
    X(status_bad_flag_value, 0x80149862,                                                               \
      "a CSV_FLAG or ALLOW_READ_PROTECTED_MEMBER value is not accepted")                               \
    X(status_blank_companion, 0x8014987d, "a COMPANION_FILE value is blank")                           \
    X(status_url_before_companion, 0x8014987e, "COMPANION_URL came before any COMPANION_FILE")         \
    X(status_blank_ref_type, 0x80149882, "the reference type is blank")                                \
    X(status_bad_name, 0x80149888, "the member or catalog name is not valid")                          \
    X(status_bad_viewer_type, 0x8014989b, "the VIEWER_TYPE value is neither HTML nor TEXT")            \
    X(status_mimetype_before_companion, 0x80149932,                                                    \
      "COMPANION_MIMETYPE came before any COMPANION_FILE")                                             \
    X(status_text_no_memory, 0x80000803, "a text copy or a private block could not be allocated")

// The paste turns 0x80149805 into 0x80149805u, so a code in the list must be a bare literal, not
// an expression. The meaning is dropped here.
#define TVX_DECLARE_STATUS(name, code, meaning) name = code##u,
// Success is zero, so callers can test with a plain if (status). One row lies outside group 659:
// 0x80000803 splits into group 1, message 3.
TVX_WIDE enum TVX_BASE(status_t) { status_ok = 0, TVX_STATUSES(TVX_DECLARE_STATUS) };
#undef TVX_DECLARE_STATUS

static_assert(status_no_memory == TVX_MODULE_STATUS(5), "message group 659");
// 0x132 needs nine bits, so this row checks a message number that runs past one byte.
static_assert(status_mimetype_before_companion == TVX_MODULE_STATUS(0x132), "");
