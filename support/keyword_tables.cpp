/*
 * Finds the first row, in table order, that has the word's length and compares equal to it in the
 * way the caller chose.
 */
#include "support/keyword_tables.h"

#include "bridge/host_bridge.h"
#include "support/text.h"

namespace tvx {

const keyword_row *match_word(const keyword_row *table, int32_t count, const char *word, int32_t length,
                              word_compare compare) {
    for (int32_t i = 0; i < count; ++i) {
        const keyword_row *row = &table[i];
        // Once the lengths agree, comparing `length` bytes reads no further than the row's own
        // name.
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

}  // namespace tvx
