// Each entry kind's fields, once: the name the JSON view and `expect` use,
// how the field is read from the entry, what it holds, and how the text
// view shows it. The text view, the JSON view, the DOT view's kind names,
// the field names `expect` accepts and the check of docs/run.schema.json
// all read this table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavelnix/package_records.h"
#include "tools/json.h"

namespace tvx::run {

// What a field holds: the JSON form it takes, which names `expect` may
// follow into it, and what the schema allows for it.
enum class Shape {
    integer,
    integer_or_null,
    string,
    string_or_null,
    strings,      // a list of strings
    text,         // {"length", "text"}
    terminated,   // a text, or null without a block
    terminateds,  // a list of terminated texts
    code,         // {"code", "name"}
    bits,         // {"bits", "names"}
    package_ref,  // a package's identifier, or null
    file,         // {"form", "name", "url", "spare_text"}, or null
    files,        // a list of files
    companion,    // a file with its "mimetype"
    companions,   // a list of companions
    property,     // {"name", "values"}
    properties,   // a list of properties
    entry,        // the header's fields and its kind's
    entries,      // a list of entries
    package,      // a package's own fields and its entries
};

// One piece of an entry's text line; pieces are joined by two blanks.
class Line {
public:
    void add(const std::string &piece);
    void text(const std::string &key, const char *p, int32_t len);
    // A terminated text is shown when its block exists, even blank.
    void terminated(const std::string &key, const char *p, int32_t len);
    const std::string &str() const { return text_; }

private:
    std::string text_;
};

struct FieldRow {
    const char *name;
    Shape shape;
    Json (*json)(const package_entry *);
    // Its piece of the text line; null when another field's piece shows it
    // or the text view leaves it out.
    void (*text)(Line &, const package_entry *, const char *name);
    int text_rank;  // the piece's place in the line, from 1
};

struct KindRow {
    int32_t code;
    const char *name;  // as entry_type names it
    std::span<const FieldRow> fields;
    // Where the header's mime_type stands among the text pieces; 0: after them.
    int mime_type_rank;
};

// Every kind, in the order of its code (from 1, without gaps).
std::span<const KindRow> entry_kinds();
const KindRow *entry_kind(int32_t code);  // null for an unknown code
// The kind's name, "type N" for an unknown one.
std::string entry_kind_label(int32_t code);
// The fields every entry has, in the JSON view's order.
std::span<const FieldRow> header_fields();

// The members of an object shape, in the JSON view's order, and the
// element of a list shape; an entry's members are the header's and every
// kind's, each name once.
struct Member {
    std::string name;
    Shape shape;
};
std::vector<Member> members_of(Shape shape);
std::optional<Shape> element_of(Shape shape);
// Whether `expect` can compare the shape with a value (a group of fields cannot).
bool comparable(Shape shape);

// A text as the JSON view gives it: {"length", "text"}, the text null
// when the length is not 0 but there is no block.
Json text_json(const char *p, int32_t len);
// A name as the text view shows it: quoted, or <no block>.
std::string quote_or_no_block(const char *p, int32_t len);

}  // namespace tvx::run
