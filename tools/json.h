// A JSON value whose object keys keep the order they were added in, so the
// runner's output has a stable key order that tools can diff.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tvx::run {

class Json {
public:
    enum class Kind { null, boolean, integer, number, string, array, object };

    Json() = default;  // null
    static Json boolean(bool b);
    static Json integer(int64_t v);
    static Json number(double v);           // NaN is written as null
    static Json string(std::string bytes);  // bytes 0x80-0xff are written as U+0080-U+00FF
    static Json array();
    static Json object();

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::null; }

    // Objects: appends (keys are not checked for repeats; the builders never repeat one).
    Json &add(const std::string &key, Json value);
    // Arrays.
    Json &push(Json value);

    // Reading back, for tests and the text view.
    const Json *find(const std::string &key) const;  // null when absent
    const std::vector<std::pair<std::string, Json>> &members() const { return members_; }
    const std::vector<Json> &items() const { return items_; }
    int64_t as_integer() const { return integer_; }
    double as_number() const { return number_; }
    bool as_boolean() const { return boolean_; }
    const std::string &as_string() const { return string_; }

    // Two-space indentation, one member per line; empty arrays and objects on one line.
    std::string dump() const;

private:
    Kind kind_ = Kind::null;
    bool boolean_ = false;
    int64_t integer_ = 0;
    double number_ = 0;
    std::string string_;
    std::vector<Json> items_;
    std::vector<std::pair<std::string, Json>> members_;

    void write(std::string &out, int indent) const;
};

}  // namespace tvx::run
