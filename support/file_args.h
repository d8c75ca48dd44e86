// A file named in one character value: a keyword ("FILENAME" or "FILEREF"),
// a colon and a name. The parse copies nothing: the name is a stretch of the
// text it was given.
#pragma once

#include "tavelnix/package_records.h"
#include "tavelnix/status.h"

namespace tvx {

enum : int32_t { file_reference_room = 8 };

struct file_argument {
    int32_t form;  // file_form_name (1) or file_form_ref (2)
    const char *name;
    int32_t name_length;
};

status_t parse_file_argument(const char *text, int32_t length, file_argument *out);

}  // namespace tvx
