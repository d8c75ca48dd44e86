#include "tools/json.h"

#include <cmath>
#include <cstdio>

#include "tools/script.h"

namespace tvx::run {

Json Json::boolean(bool b) {
    Json j;
    j.kind_ = Kind::boolean;
    j.boolean_ = b;
    return j;
}

Json Json::integer(int64_t v) {
    Json j;
    j.kind_ = Kind::integer;
    j.integer_ = v;
    return j;
}

Json Json::number(double v) {
    Json j;
    if (std::isnan(v)) return j;
    j.kind_ = Kind::number;
    j.number_ = v;
    return j;
}

Json Json::string(std::string bytes) {
    Json j;
    j.kind_ = Kind::string;
    j.string_ = std::move(bytes);
    return j;
}

Json Json::array() {
    Json j;
    j.kind_ = Kind::array;
    return j;
}

Json Json::object() {
    Json j;
    j.kind_ = Kind::object;
    return j;
}

Json &Json::add(const std::string &key, Json value) {
    members_.emplace_back(key, std::move(value));
    return members_.back().second;
}

Json &Json::push(Json value) {
    items_.push_back(std::move(value));
    return items_.back();
}

const Json *Json::find(const std::string &key) const {
    for (const auto &m : members_)
        if (m.first == key) return &m.second;
    return nullptr;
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

void Json::write(std::string &out, int indent) const {
    switch (kind_) {
    case Kind::null: out += "null"; return;
    case Kind::boolean: out += boolean_ ? "true" : "false"; return;
    case Kind::integer: out += std::to_string(integer_); return;
    case Kind::number: out += format_number(number_); return;
    case Kind::string: write_string(out, string_); return;
    case Kind::array:
        if (items_.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (size_t i = 0; i < items_.size(); ++i) {
            newline(out, indent + 1);
            items_[i].write(out, indent + 1);
            if (i + 1 < items_.size()) out += ',';
        }
        newline(out, indent);
        out += ']';
        return;
    case Kind::object:
        if (members_.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        for (size_t i = 0; i < members_.size(); ++i) {
            newline(out, indent + 1);
            write_string(out, members_[i].first);
            out += ": ";
            members_[i].second.write(out, indent + 1);
            if (i + 1 < members_.size()) out += ',';
        }
        newline(out, indent);
        out += '}';
        return;
    }
}

std::string Json::dump() const {
    std::string out;
    write(out, 0);
    return out + "\n";
}

}  // namespace tvx::run
