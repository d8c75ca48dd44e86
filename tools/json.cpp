/*
 * Builds JSON values and turns them into indented text. The writer walks a value recursively,
 * appending to one caller-owned string and passing the nesting depth down. Keys and string values
 * share one escaping routine, so bytes that aren't valid UTF-8 never reach the library's own
 * serializer.
 */
#include "tools/json.h"

#include <cmath>
#include <cstdio>

#include "tools/script.h"

namespace tvx::run {

Json json_number(double v) {
    // JSON has no NaN, so it becomes null here, before the writer sees it.
    if (std::isnan(v)) return Json();
    return Json(v);
}

Json json_string(std::string bytes) { return Json(std::move(bytes)); }

// A key already present keeps its place and gets the new value; a null `object` turns into an
// object on the first add.
void json_add(Json &object, const std::string &key, Json value) { object[key] = std::move(value); }

// The pointer refers into `object`, whose members sit in a vector: a later json_add may move them
// and leave it dangling.
const Json *json_find(const Json &object, const std::string &key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

namespace {

void write_string(std::string &out, const std::string &bytes) {
    out += '"';
    for (unsigned char c : bytes) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Entries hold single-byte texts; a byte above 0x7f is shown as
            // the code point of the same number, never as broken UTF-8.
            if (c < 0x20 || c >= 0x7f) {
                // Six characters and the terminator fit, since a byte needs at most two of the
                // four hex digits.
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void newline(std::string &out, int indent) {
    out += '\n';
    out.append(static_cast<size_t>(indent) * 2, ' ');
}

}  // namespace

// Writes from the current position without indenting the first line; `indent` is the depth of the
// line holding the value. At indent 1, members get four spaces and the closing bracket two.
void json_write(std::string &out, const Json &j, int indent) {
    switch (j.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: out += "null"; return;
    case Json::value_t::boolean: out += j.get<bool>() ? "true" : "false"; return;
    // Integers skip double, which would round values beyond 2^53.
    case Json::value_t::number_integer: out += std::to_string(j.get<int64_t>()); return;
    case Json::value_t::number_unsigned: out += std::to_string(j.get<uint64_t>()); return;
    case Json::value_t::number_float: out += format_number(j.get<double>()); return;
    case Json::value_t::string: write_string(out, j.get_ref<const std::string &>()); return;
    case Json::value_t::binary: out += "null"; return;
    case Json::value_t::array: {
        if (j.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        size_t i = 0;
        for (const Json &item : j) {
            newline(out, indent + 1);
            json_write(out, item, indent + 1);
            // Counting first leaves no comma after the last item.
            if (++i < j.size()) out += ',';
        }
        newline(out, indent);
        out += ']';
        return;
    }
    case Json::value_t::object: {
        if (j.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        size_t i = 0;
        for (const auto &member : j.items()) {
            newline(out, indent + 1);
            write_string(out, member.key());
            out += ": ";
            json_write(out, member.value(), indent + 1);
            if (++i < j.size()) out += ',';
        }
        newline(out, indent);
        out += '}';
        return;
    }
    }
}

std::string json_dump(const Json &value) {
    std::string out;
    json_write(out, value, 0);
    return out + "\n";
}

}  // namespace tvx::run
