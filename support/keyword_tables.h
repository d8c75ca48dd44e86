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

// Whether `word` is the name of `row`, a row of the word's length.
TVX_FORCE_INLINE bool word_equals(const keyword_row *row, const char *word, int32_t length,
                                  word_compare compare) {
    switch (compare) {
    case word_compare::exact: return host_memcmp(word, row->name, length) == 0;
    case word_compare::exact_table_first: return host_memcmp(row->name, word, length) == 0;
    case word_compare::case_blind: return names_equal(word, length, row->name, row->length) != 0;
    }
    return false;
}

// The first row of `table` whose name is `word`, null when none is. Rows of
// another length are passed over without a comparison, so the host sees one
// comparison for each row of the word's length up to the one that matches.
TVX_FORCE_INLINE const keyword_row *match_word(const keyword_row *table, int32_t count, const char *word,
                                               int32_t length, word_compare compare) {
    for (int32_t i = 0; i < count; ++i) {
        const keyword_row *row = &table[i];
        if (row->length != length) continue;
        if (word_equals(row, word, length, compare)) return row;
    }
    return nullptr;
}

// The longest name a table indexed by length may hold.
enum : int32_t { longest_indexed_keyword = 31 };

// A table's rows grouped by length, in the table's order within a length,
// and where each length's rows start, so that a word reaches the rows of its
// length without passing over the others: a property name is looked up
// once for every listed property, in tables of up to seven rows of
// different lengths.
template <uint32_t count> struct keyword_index {
    keyword_row rows[count];
    uint8_t start[longest_indexed_keyword + 2];  // length n: rows start[n] up to start[n + 1]
};

// Whether every row of `table` can be indexed by its length.
template <uint32_t count> constexpr bool indexable(const keyword_row (&table)[count]) {
    if (count > 255) return false;
    for (const keyword_row &row : table) {
        if (row.length < 1 || row.length > longest_indexed_keyword) return false;
    }
    return true;
}

template <uint32_t count>
constexpr keyword_index<count> index_by_length(const keyword_row (&table)[count]) {
    keyword_index<count> index{};
    uint32_t placed = 0;
    for (int32_t length = 0; length <= longest_indexed_keyword; ++length) {
        index.start[length] = static_cast<uint8_t>(placed);
        for (const keyword_row &row : table) {
            if (row.length == length) index.rows[placed++] = row;
        }
    }
    index.start[longest_indexed_keyword + 1] = static_cast<uint8_t>(placed);
    return index;
}

// An index as a lookup holds it, whatever the table's size.
struct keyword_lookup {
    const keyword_row *rows;
    const uint8_t *start;
};

template <uint32_t count> constexpr keyword_lookup lookup_of(const keyword_index<count> &index) {
    return {index.rows, index.start};
}

// match_word through an index: the same rows compared in the same order,
// and the row that matched (a copy of the table's) or null.
TVX_FORCE_INLINE const keyword_row *match_word(keyword_lookup lookup, const char *word, int32_t length,
                                               word_compare compare) {
    if (static_cast<uint32_t>(length) > static_cast<uint32_t>(longest_indexed_keyword)) return nullptr;
    const uint32_t end = lookup.start[length + 1];
    for (uint32_t i = lookup.start[length]; i < end; ++i) {
        if (word_equals(&lookup.rows[i], word, length, compare)) return &lookup.rows[i];
    }
    return nullptr;
}

template <uint32_t count>
TVX_FORCE_INLINE const keyword_row *match_word(const keyword_row (&table)[count], const char *word,
                                               int32_t length, word_compare compare) {
    return match_word(table, row_count(table), word, length, compare);
}

}  // namespace tvx
