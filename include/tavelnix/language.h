// What lets every record header compile as C11 as well as C++ with the same
// values and layouts: C has no enumeration of a fixed underlying type, and
// names a struct only through a typedef (which the headers therefore add).
#pragma once

#ifdef __cplusplus
#define TVX_BASE(type) : type
#define TVX_WIDE
// The helpers beside the records: inline in both languages, with no
// definition outside a header in C.
#define TVX_INLINE inline
#define TVX_FUNCTION_CAST(type, fn) reinterpret_cast<type>(fn)
#define TVX_DOUBLE(value) static_cast<double>(value)
#else
#include <assert.h>  // static_assert
#define TVX_BASE(type)
// Before an enumeration with constants past INT_MAX (statuses, host flags):
// ISO C limits enumerators to int, GNU C (which the records need for their
// calling-convention attribute anyway) widens the type.
#define TVX_WIDE __extension__
#define TVX_INLINE static inline
#define TVX_FUNCTION_CAST(type, fn) ((type)(fn))
// A constant of type double, also where C evaluates floating constants at a
// wider precision (x87, FLT_EVAL_METHOD 2): the cast rounds it to double.
#define TVX_DOUBLE(value) ((double)(value))
#endif

// Every name these headers declare beyond 1.0.0's starts with tvx_ or
// TVX_, so that none takes a name from a host's own namespace; the names of
// 1.0.0 stay as they were (tests/check_header_names.cmake holds both). A
// host written for 1.1.0, which gave C the unprefixed helpers entry_size_of,
// frame_slot, call_frame_size, kind_at, property_value_at and
// routine_of_<service>, and both languages call_frame_size,
// routine_of_<service>, checked_name_room and entry_kind_count, gets those
// spellings back with one line before its first include:
//     #define TVX_1_1_NAMES
