/*
 * Splits a text at its first colon, looks up the word before it in the keyword table, and returns
 * that keyword's code with a pointer to the name in the caller's text.
 */
#include "support/file_args.h"

#include "tavelnix/keywords.h"

#include "support/keyword_tables.h"
#include "support/text.h"

namespace tvx {

namespace {

const keyword_row file_keywords[] = {TVX_FILE_KEYWORDS(TVX_KEYWORD_ROW)};

}  // namespace

status_t parse_file_argument(const char *text, int32_t length, file_argument *out) {
    int32_t colon = find_byte(text, length, ':');
    if (colon < 0) return status_bad_file_argument;

    int32_t start = 0, keyword_length = 0;
    measure_text(text, colon, &keyword_length, &start);
    const keyword_row *keyword =
        match_word(file_keywords, text + start, keyword_length, word_compare::exact);
    if (!keyword) return status_bad_file_argument;
    const int32_t form = keyword->code;

    // Later colons belong to the name: a drive letter stays part of a path.
    const char *rest = text + colon + 1;
    int32_t name_start = 0, name_length = 0;
    measure_text(rest, length - colon - 1, &name_length, &name_start);
    // The limit covers this form alone and counts the measured name: 8 bytes pass, 9 fail.
    if (form == file_form_ref && name_length > file_reference_room) return status_fileref_too_long;

    // Written only after every check has passed, so a failed parse leaves `out` untouched.
    out->form = form;
    out->name = rest + name_start;
    out->name_length = name_length;
    return status_ok;
}

}  // namespace tvx
