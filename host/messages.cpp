// The host's message texts and its numeric form of a status.
#include <cstdio>

#include "host/host.h"

namespace tvx::host {

namespace {

// One row of the table that message_text searches from the top, so with two rows for the same
// status the first would win. The texts are string literals and need no freeing.
struct MessageText {
    uint32_t status;
    const char *text;
};

// Looked up with the host flags (bits 22 to 30) cleared.
constexpr MessageText message_texts[] = {
    {status_no_memory, "ERROR: There is not enough memory to add the item to the package."},
    {status_not_found, "ERROR: The package does not exist."},
    {status_nesting_cycle,
     "ERROR: The package cannot be nested there, because it would then contain itself."},
    {status_self_nesting, "ERROR: A package cannot be nested into itself."},
    {status_bad_file_type, "ERROR: The file type must be TEXT or BINARY."},
    {status_bad_ref_type,
     "ERROR: The reference type must be one of HTML, DATASET, TEXT, BINARY, MDDB, DMDB, FDB, "
     "SQLVIEW or URL."},
    {status_bad_property, "ERROR: A property name is empty or is not one this routine knows."},
    {status_property_without_value, "ERROR: A property in the list has no value argument."},
    {status_bad_file_argument, "ERROR: A file must be given as FILENAME:name or FILEREF:name."},
    {status_fileref_too_long, "ERROR: A file reference name can have at most 8 characters."},
    {status_rc_not_numeric, "ERROR: The return code argument must be numeric."},
    {status_description_not_character, "ERROR: The description argument must be character."},
    {status_name_value_not_character, "ERROR: The name/value argument must be character."},
    {status_property_not_character,
     "ERROR: The property list and every property value must be character."},
    {status_missing_id, "ERROR: The package identifier is missing."},
    {status_bad_transformation, "ERROR: The only TRANSFORMATION_TYPE is CSV."},
    {status_bad_flag_value,
     "ERROR: The value given for CSV_FLAG or ALLOW_READ_PROTECTED_MEMBER is not valid."},
    {status_blank_companion, "ERROR: A COMPANION_FILE value cannot be blank."},
    {status_url_before_companion, "ERROR: COMPANION_URL must follow a COMPANION_FILE."},
    {status_blank_ref_type, "ERROR: The reference type cannot be blank."},
    {status_bad_name, "ERROR: The member or catalog name is not a valid name."},
    {status_bad_viewer_type, "ERROR: The VIEWER_TYPE must be HTML or TEXT."},
    {status_mimetype_before_companion, "ERROR: COMPANION_MIMETYPE must follow a COMPANION_FILE."},
    {status_text_no_memory, "ERROR: There is not enough memory to copy a text."},
    {host_status_unassigned, "ERROR: The host offers no such service."},
    {host_status_no_memory, "ERROR: Out of memory."},
    {host_status_bad_block, "ERROR: The memory block is not known to the allocator."},
    {host_status_bad_handle, "ERROR: The handle is not known to the host."},
    {host_status_unknown_option, "ERROR: The option is not known."},
    {host_status_bad_name, "ERROR: The name is not valid."},
    {host_status_gcb_not_found, "ERROR: The global control block does not exist."},
};

}  // namespace

std::string Host::message_text(uint32_t status) {
    // With the flags masked off, one row serves a status whatever flags it carries, and a status
    // made up of flags alone reads as no error.
    const uint32_t m = status & host_flag_mask;
    if (m == 0) return "NOTE: No error.";
    for (const MessageText &t : message_texts)
        if (t.status == m) return t.text;
    // A status without a row is printed raw, flags included, but split into its message number
    // (bits 0 to 10) and its group (bits 11 to 21). If 0x00001005 has no row, it reads as group 2,
    // message 5. Both numbers have at most four digits, so the longest text is 61 characters and
    // fits the buffer.
    char buf[96];
    std::snprintf(buf, sizeof buf, "ERROR: Status 0x%08x (group %u, message %u) occurred.", status,
                  (status >> 11) & 0x7ffu, status & 0x7ffu);
    return buf;
}

// Group times 10000 plus the message number: always positive, so a caller
// can tell it from the raw status, which is negative.
int32_t Host::status_to_rc(uint32_t status) {
    // Success stays 0, the one value a caller can test without knowing groups.
    if (status == 0) return 0;
    // For example, 0x80001005 has group 2 and message 5 and gives 20005. A message number is at
    // most 2047, so it never runs into the group's digits, and dividing by 10000 gets both parts
    // back. The largest result, 20472047, fits the signed type. Flag bits are dropped, so statuses
    // that differ only in them give the same number.
    return static_cast<int32_t>(((status >> 11) & 0x7ffu) * 10000u + (status & 0x7ffu));
}

}  // namespace tvx::host
