#include "support/properties.h"

#include "bridge/guards.h"
#include "bridge/host_bridge.h"
#include "bridge/memory.h"
#include "support/text.h"

namespace tvx {

status_t take_property_list(routine_call *call, int32_t position, text_value *list) {
    *list = {nullptr, 0};
    if (call->frame->arg_count < position) return status_ok;
    arg_slot *slot = argument(call->frame, position);
    if (TVX_NEVER(!is_character(slot))) return status_property_not_character;
    text_value value = character_value(call->frame, position);
    if (transcoding(call)) {
        int32_t length = value.length, changed = 0;
        status_t status = transcode_in_call(call, value.data, &length, &changed);
        if (status) return status;
        if (changed) {
            // Every value's transcoding reuses the scratch buffer, so the
            // list needs a home of its own for the whole scan.
            value = {nullptr, 0};
            if (length > 0) {
                uint32_t size = static_cast<uint32_t>(length);
                char *copy =
                    static_cast<char *>(allocate_block(call->gcb->allocator, size, alloc_plain));
                if (!copy) return status_text_no_memory;
                copy_bytes(copy, call->gcb->scratch, size);
                call->private_copy = copy;
                call->private_copy_size = size;
                value = {copy, length};
            }
        }
    }
    *list = value;
    return status_ok;
}

status_t scan_properties(routine_call *call, const property_scan *scan, text_value list) {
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
            status =
                read_character_arg(call, value_position, true, status_property_not_character, &value);
            if (status) return status;
        }
        if (name_length == 0) return status_bad_property;
        const keyword_row *keyword =
            match_word(scan->keywords, scan->keyword_count, name, name_length,
                       scan->options.case_blind ? word_compare::case_blind : word_compare::exact);
        if (!keyword) return status_bad_property;
        if (!scan->options.value_before_match) {
            status =
                read_character_arg(call, value_position, true, status_property_not_character, &value);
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
