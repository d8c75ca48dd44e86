// Optional properties: one character argument lists property names
// separated by commas, and the arguments behind it hold one value for each
// listed name, in list order. One scan serves every routine; what differs
// between them is described by a property_scan.
#pragma once

#include "support/call.h"
#include "support/keyword_tables.h"

namespace tvx {

// Applies one property; `value` may lie in the scratch buffer and must be
// copied before anything else is transcoded. A status ends the scan.
typedef status_t (*property_handler)(routine_call *call, const keyword_row *keyword, scratch_text value,
                                     void *context);

// How one routine's list is read where routines differ. Every rule is off
// unless the routine turns it on by name.
struct scan_options {
    // Compare names without regard to case (names_equal) instead of byte for byte.
    bool case_blind = false;
    // The cursor steps over the blanks in front of a name before it moves on
    // by the name's length; without this it moves by the name's length alone,
    // and a name that no comma follows ends the list.
    bool step_over_leading_blanks = false;
    // Read (and transcode) the value before the name is matched.
    bool value_before_match = false;
    // Refuse a value argument that is not character before its name is
    // looked at.
    bool value_type_first = false;
    // A list must be followed by values and values by a list: a call that
    // ends with the list fails with status_property_without_value, and a
    // blank list with values behind it with status_bad_property.
    bool values_required = false;
};

struct property_scan {
    int32_t list_position;  // the first value is the argument behind it
    const keyword_row *keywords;
    int32_t keyword_count;
    property_handler handler;
    void *context;
    scan_options options;
};

// A routine's scan: its list position, keyword table and handler, with the
// rules it turns on named in `options`.
template <uint32_t count>
constexpr property_scan scan_of(int32_t list_position, const keyword_row (&keywords)[count],
                                property_handler handler, scan_options options,
                                void *context = nullptr) {
    return {list_position, keywords, row_count(keywords), handler, context, options};
}

// The list argument as the scan reads it: trimmed and, when the frame asks,
// transcoded (a blank list too). A transcoded list is copied into the call's
// private block, which finish_call releases on every path.
status_t take_property_list(routine_call *call, int32_t position, text_value *list);

// Scans `list` and applies each listed property. An empty list sets nothing.
status_t scan_properties(routine_call *call, const property_scan *scan, text_value list);

}  // namespace tvx
