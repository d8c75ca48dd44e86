// Words a routine recognises in its arguments, each with the routine's own
// code for it: property names, property values, types and file keywords,
// all in one table shape and found by one matcher.
#pragma once

#include "bridge/host_bridge.h"
#include "bridge/inline.h"
#include "support/text.h"
#include "tavelnix/status.h"

namespace tvx {

struct keyword_row {
    const char *name;  // upper case
    int32_t length;
    int32_t code;
};

#define TVX_KEYWORD(text, code) \
    { text, sizeof(text) - 1, code }

// For the lists of tavelnix/keywords.h: a table's rows, and the enumerators
// of a routine's own keys.
#define TVX_KEYWORD_ROW(text, code) TVX_KEYWORD(text, code),
#define TVX_KEYWORD_CODE(text, code) code,

template <typename Row, uint32_t count> constexpr int32_t row_count(const Row (&)[count]) {
    return static_cast<int32_t>(count);
}

// How a word is compared with a row of the same length.
enum class word_compare : uint8_t {
    exact,              // host_memcmp(word, row name, length)
    exact_table_first,  // host_memcmp(row name, word, length)
    case_blind,         // names_equal(word, length, row name, row length)
};

// The first row of `table` whose name is `word`, null when none is. Rows of
// another length are passed over without a comparison, so the host sees one
// comparison for each row of the word's length up to the one that matches.
TVX_FORCE_INLINE const keyword_row *match_word(const keyword_row *table, int32_t count, const char *word,
                                               int32_t length, word_compare compare) {
    for (int32_t i = 0; i < count; ++i) {
        const keyword_row *row = &table[i];
        if (row->length != length) continue;
        bool equal = false;
        switch (compare) {
        case word_compare::exact: equal = host_memcmp(word, row->name, length) == 0; break;
        case word_compare::exact_table_first: equal = host_memcmp(row->name, word, length) == 0; break;
        case word_compare::case_blind:
            equal = names_equal(word, length, row->name, row->length) != 0;
            break;
        }
        if (equal) return row;
    }
    return nullptr;
}

template <uint32_t count>
TVX_FORCE_INLINE const keyword_row *match_word(const keyword_row (&table)[count], const char *word,
                                               int32_t length, word_compare compare) {
    return match_word(table, row_count(table), word, length, compare);
}

}  // namespace tvx
