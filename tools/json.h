// The runner's JSON values: nlohmann's insertion-ordered form, so object
// keys keep the order they were added in and the output has a stable key
// order that tools can diff. Strings hold host bytes as they are; the
// writer widens each byte above 0x7f to the code point of the same number.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace tvx::run {

using Json = nlohmann::ordered_json;

inline Json json_boolean(bool b) { return Json(b); }
inline Json json_integer(int64_t v) { return Json(v); }
Json json_number(double v);           // NaN is null
Json json_string(std::string bytes);  // bytes 0x80-0xff are written as U+0080-U+00FF

// Objects: appends (keys are not checked for repeats; the builders never repeat one).
void json_add(Json &object, const std::string &key, Json value);
// The member, or null when absent.
const Json *json_find(const Json &object, const std::string &key);

// Two-space indentation, one member per line; empty arrays and objects on
// one line; integral numbers without a fraction; a final line end.
std::string json_dump(const Json &value);
// The same without the final line end, for a value nested `indent` levels
// deep in a document written piece by piece.
void json_write(std::string &out, const Json &value, int indent);

}  // namespace tvx::run
