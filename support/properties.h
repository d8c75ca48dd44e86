// Optional properties: one character argument lists property names
// separated by commas, and the arguments behind it hold one value for each
// listed name, in list order. One scan serves every routine; what differs
// between them is described by a property_scan.
#pragma once

#include "bridge/inline.h"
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
    // The names' table: walked row by row, or through its index by length
    // when `keywords.start` is not null.
    keyword_lookup keywords;
    int32_t keyword_count;
    property_handler handler;
    void *context;
    scan_options options;
};

// A routine's scan: its list position, keyword table and handler, with the
// rules it turns on named in `options`. A table given as it is is walked;
// one given as its index by length is reached through that. The walk is the
// cheaper for one or two rows (the index's bound and starts cost more than
// the rows it passes over), the index for more.
template <uint32_t count>
constexpr property_scan scan_of(int32_t list_position, const keyword_row (&keywords)[count],
                                property_handler handler, scan_options options,
                                void *context = nullptr) {
    return {list_position, {keywords, nullptr}, row_count(keywords), handler, context, options};
}
template <uint32_t count>
constexpr property_scan scan_of(int32_t list_position, const keyword_index<count> &keywords,
                                property_handler handler, scan_options options,
                                void *context = nullptr) {
    return {list_position, lookup_of(keywords), static_cast<int32_t>(count), handler, context, options};
}

// The list argument as the scan reads it: trimmed and, when the frame asks,
// transcoded (a blank list too). A transcoded list is copied into the call's
// private block, which finish_call releases on every path.
status_t take_property_list(routine_call *call, int32_t position, text_value *list);

// The property list at `position` when the call has that many arguments,
// read as take_property_list reads it; an empty list when it has not.
inline status_t take_property_list_if_given(routine_call *call, int32_t position, text_value *list) {
    *list = {nullptr, 0};
    if (call->frame->arg_count < position) return status_ok;
    return take_property_list(call, position, list);
}

// Scans `list` and applies each listed property, in list order: a name is
// looked up in the scan's table and its value (the argument behind the
// list at the name's place) handed to the handler. An empty list sets
// nothing.
TVX_FORCE_INLINE status_t scan_properties(routine_call *call, const property_scan *scan,
                                          text_value list) {
    const char *cursor = list.data;
    int32_t remaining = list.length;  // signed: the last advance may pass the end
    int32_t value_position = scan->list_position + 1;

    if (scan->options.values_required) {
        if (call->frame->arg_count == scan->list_position) return status_property_without_value;
        if (call->frame->arg_count > scan->list_position && remaining <= 0) return status_bad_property;
    }

    while (remaining > 0) {
        if (value_position > call->frame->arg_count) return status_property_without_value;
        if (scan->options.value_type_first && !is_character(argument(call->frame, value_position))) {
            return status_property_not_character;
        }

        int32_t comma = find_byte(cursor, remaining, ',');
        int32_t field = comma >= 0 ? comma : remaining;
        int32_t name_length = 0, lead = 0;
        measure_text(cursor, field, &name_length, &lead);
        const char *name = cursor + lead;

        character_arg value{arg_found::absent, scratch_text()};
        status_t status;
        if (scan->options.value_before_match) {
            status = read_character_arg(call, value_position, property_value, &value);
            if (status) return status;
        }
        if (name_length == 0) return status_bad_property;
        const word_compare compare =
            scan->options.case_blind ? word_compare::case_blind : word_compare::exact;
        const keyword_row *keyword =
            scan->keywords.start
                ? match_word(scan->keywords, name, name_length, compare)
                : match_word(scan->keywords.rows, scan->keyword_count, name, name_length, compare);
        if (!keyword) return status_bad_property;
        if (!scan->options.value_before_match) {
            status = read_character_arg(call, value_position, property_value, &value);
            if (status) return status;
        }
        status = scan->handler(call, keyword, value.text, scan->context);
        if (status) return status;

        ++value_position;
        if (scan->options.step_over_leading_blanks) {
            cursor += lead + name_length + 1;
            remaining -= lead + name_length + 1;
        } else {
            if (comma < 0) break;  // blanks around the last name are harmless
            cursor += name_length + 1;
            remaining -= name_length + 1;
        }
    }
    return status_ok;
}

}  // namespace tvx
