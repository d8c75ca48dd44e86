/* Planted beside the shipped headers by the header_names_plant tests: one
 * unprefixed name of each kind, which the check must find by name, and the
 * same kinds prefixed, which it must let pass. */
#pragma once

#include <stdint.h>

#define PLANTED_MACRO 1
typedef uint32_t planted_type;
struct planted_tag {
    int32_t planted_member;
};
union planted_union_tag {
    int32_t planted_member;
};
enum { planted_constant = 1 };
static inline uint32_t planted_function(uint32_t planted_parameter) { return planted_parameter; }
extern int32_t planted_object;

#define TVX_PLANTED_MACRO 1
typedef uint32_t tvx_planted_type;
struct tvx_planted_tag {
    int32_t member;
};
enum { tvx_planted_constant = 1 };
static inline uint32_t tvx_planted_function(uint32_t parameter) { return parameter; }
