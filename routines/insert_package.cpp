// INSERT_PACKAGE: nests one package into another. The nesting of packages
// never forms a cycle, and the entry is linked before its properties are
// read, so a failure there leaves it in the package.
#include "routines/routines.h"

#include "tavelnix/keywords.h"

#include "bridge/guards.h"
#include "support/call.h"
#include "support/cycle_check.h"
#include "support/nested_name.h"
#include "support/owned_text.h"
#include "support/packages.h"
#include "support/properties.h"

namespace tvx {

namespace {

enum : int32_t {
    arg_id = 1,
    arg_nested_id = 2,
    arg_rc = 3,
    arg_properties = 4,
};

enum : int32_t { TVX_PACKAGE_PROPERTIES(TVX_KEYWORD_CODE) };

const keyword_row package_keywords[] = {TVX_PACKAGE_PROPERTIES(TVX_KEYWORD_ROW)};

// The entry is the package's by now; the scan reaches it through the context.
status_t apply_package_property(routine_call *call, const keyword_row *keyword, scratch_text value,
                                void *context) {
    nested_package_entry *entry = static_cast<nested_package_entry *>(context);
    if (TVX_NEVER(keyword->code != key_nested_name)) return status_bad_property;
    return replace_nested_name(call->gcb->allocator, value.data(), value.length(), &entry->nested_name,
                               &entry->nested_name_len);
}

// A text of the nested package, copied so that a later change to the
// package leaves the entry as it was.
status_t copy_package_text(host_allocator *allocator, const char *text, int32_t length, char **slot,
                           int32_t *slot_length) {
    if (!text) return status_ok;  // a length without a text is no text
    return store_text(allocator, text, length, slot, slot_length);
}

status_t find_packages(routine_call *call, package **nested) {
    // Both identifiers are checked before anything is looked up.
    double *nested_id = numeric_value(call->frame, arg_nested_id);
    double *id = numeric_value(call->frame, arg_id);
    if (TVX_NEVER(!id) || is_missing(*id) || TVX_NEVER(!nested_id) || is_missing(*nested_id))
        return status_missing_id;
    status_t status = find_target_package(call, arg_id);
    if (status) return status;
    status = find_package(call->gcb, *nested_id, nested);
    if (status) return status;
    if (*nested == call->pkg) return status_self_nesting;
    return status_ok;
}

status_t nest_package(routine_call *call) {
    package *nested = nullptr;
    status_t status = find_packages(call, &nested);
    if (status) return status;
    host_allocator *allocator = call->gcb->allocator;
    status = check_nesting_cycle(allocator, call->pkg, nested);
    if (status) return status;

    status = allocate_entry(call, entry_nested_package);
    if (status) return status;
    nested_package_entry *entry = reinterpret_cast<nested_package_entry *>(call->entry);
    entry->nested_package = nested;
    entry->header.owner = call->pkg;
    status = copy_package_text(allocator, nested->description, nested->description_len,
                               &entry->header.description, &entry->header.description_len);
    if (status) return status;
    status = copy_package_text(allocator, nested->name_value, nested->name_value_len,
                               &entry->header.name_value, &entry->header.name_value_len);
    if (status) return status;
    append_call_entry(call);

    if (call->frame->arg_count < arg_properties) return status_ok;
    // From here on a failure is reported with the entry in the package.
    text_value list;
    status = take_property_list(call, arg_properties, &list);
    if (status) return status;
    // Blanks in front of each name are stepped over before its comma is
    // looked for; that finds the same names as looking for the comma first.
    const property_scan scan = scan_of(
        arg_properties, package_keywords, apply_package_property,
        {.step_over_leading_blanks = true, .value_type_first = true, .values_required = true}, entry);
    return scan_properties(call, &scan, list);
}

}  // namespace

int32_t TVX_CDECL insert_package(call_frame *frame) {
    routine_call call;
    open_call(&call, frame, arg_rc);
    return finish_call(&call, nest_package(&call));
}

}  // namespace tvx
