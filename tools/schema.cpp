// tavelnix-schema: docs/run.schema.json from tools/run.schema.json.in and
// the runner's field rows, which follow each body's TVX_FIELDS_ list: the
// record of each entry body, the record of unknown kinds and the choice
// between them are made here, so a kind or field the rows gain is in the
// schema the next time the generated files are written.
#include <cstdio>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "tools/entry_fields.h"
#include "tools/json.h"
#include "tools/read_limited.h"

namespace {

using tvx::run::FieldRow;
using tvx::run::Json;
using tvx::run::KindRow;
using tvx::run::Shape;

Json ref(const std::string &record) {
    Json j = Json::object();
    j["$ref"] = "#/$defs/" + record;
    return j;
}

Json typed(const std::vector<std::string> &types) {
    Json j = Json::object();
    if (types.size() == 1)
        j["type"] = types[0];
    else
        j["type"] = types;
    return j;
}

Json list_of(Json item) {
    Json j = typed({"array"});
    j["items"] = std::move(item);
    return j;
}

Json null_or(const std::string &record) {
    Json one = Json::object();
    one["oneOf"] = Json::array({typed({"null"}), ref(record)});
    return one;
}

// How the schema writes a field of each shape an entry field has.
bool form_of(Shape shape, Json &out) {
    switch (shape) {
    case Shape::integer: out = typed({"integer"}); return true;
    case Shape::integer_or_null: out = typed({"integer", "null"}); return true;
    case Shape::string: out = typed({"string"}); return true;
    case Shape::string_or_null: out = typed({"string", "null"}); return true;
    case Shape::text: out = ref("text"); return true;
    case Shape::terminated: out = ref("terminated_text"); return true;
    case Shape::code: out = ref("code"); return true;
    case Shape::bits: out = ref("bits"); return true;
    case Shape::package_ref: out = ref("package_ref"); return true;
    case Shape::file: out = ref("html_file"); return true;
    case Shape::files: out = list_of(null_or("html_file")); return true;
    case Shape::companions: out = list_of(null_or("html_companion")); return true;
    case Shape::properties: out = list_of(ref("property")); return true;
    default: return false;
    }
}

// entry_type: a code whose name is one of the kind's names (or, for the
// record of unknown kinds, none of the listed names).
Json entry_type_form(const std::vector<std::string> &names, bool excluded) {
    Json name = Json::object();
    if (excluded) {
        Json e = Json::object();
        e["enum"] = names;
        name["not"] = std::move(e);
    } else {
        name["enum"] = names;
    }
    Json props = Json::object();
    props["name"] = std::move(name);
    Json narrowing = Json::object();
    narrowing["properties"] = std::move(props);
    Json j = Json::object();
    j["allOf"] = Json::array({ref("code"), std::move(narrowing)});
    return j;
}

bool add_fields(Json &props, Json &required, std::span<const FieldRow> rows,
                const std::vector<std::string> &names, bool excluded, std::string &error) {
    for (const FieldRow &f : rows) {
        Json form;
        if (std::string(f.name) == "entry_type")
            form = entry_type_form(names, excluded);
        else if (!form_of(f.shape, form)) {
            error = std::string("no schema form for the shape of ") + f.name;
            return false;
        }
        props[f.name] = std::move(form);
        required.push_back(f.name);
    }
    return true;
}

// The kinds that share a body share its record, named after the body
// (the nested package's record kept the name package_entry it was given).
struct Record {
    std::string name;
    std::vector<std::string> kinds;
    std::span<const FieldRow> fields;
};

std::vector<Record> records() {
    struct Listed {
        int32_t code;
        const char *body;
    };
#define TVX_LISTED_BODY(code, name, body, owns) {code, #body},
    const Listed listed[] = {TVX_ENTRY_KINDS(TVX_LISTED_BODY)};
#undef TVX_LISTED_BODY
    std::vector<Record> out;
    for (const Listed &l : listed) {
        const KindRow *k = tvx::run::entry_kind(l.code);
        std::string name = l.body;
        if (name == "nested_package_entry") name = "package_entry";
        if (out.empty() || out.back().name != name) out.push_back({name, {}, k->fields});
        out.back().kinds.push_back(k->name);
    }
    return out;
}

bool generate(const std::string &template_text, std::string &out, std::string &error) {
    Json schema = Json::parse(template_text);
    const Json defs = schema.at("$defs");
    Json made = Json::object();
    std::vector<std::string> every_name;
    const std::vector<Record> listed = records();
    for (const Record &r : listed) every_name.insert(every_name.end(), r.kinds.begin(), r.kinds.end());
    bool placed = false;
    for (const auto &d : defs.items()) {
        if (d.key() == "{{entry records}}") {
            for (const Record &r : listed) {
                Json record = typed({"object"});
                Json props = Json::object(), required = Json::array();
                if (!add_fields(props, required, tvx::run::header_fields(), r.kinds, false, error) ||
                    !add_fields(props, required, r.fields, r.kinds, false, error))
                    return false;
                record["properties"] = std::move(props);
                record["required"] = std::move(required);
                record["additionalProperties"] = false;
                made[r.name] = std::move(record);
            }
            placed = true;
            continue;
        }
        Json value = d.value();
        if (d.key() == "unknown_entry") {
            Json props = Json::object(), required = Json::array();
            if (!add_fields(props, required, tvx::run::header_fields(), every_name, true, error))
                return false;
            value["properties"] = std::move(props);
            value["required"] = std::move(required);
        }
        if (d.key() == "entry") {
            Json one = Json::array();
            for (const Record &r : listed) one.push_back(ref(r.name));
            one.push_back(ref("unknown_entry"));
            value["oneOf"] = std::move(one);
        }
        made[d.key()] = std::move(value);
    }
    if (!placed) {
        error = "the template has no \"{{entry records}}\" in $defs";
        return false;
    }
    schema["$defs"] = std::move(made);
    out = tvx::run::json_dump(schema);
    return true;
}

int run(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: tavelnix-schema TEMPLATE\n", stderr);
        return 2;
    }
    // The template is a page of the repository; anything past this is not it.
    constexpr size_t limit = 1 << 20;
    std::string text;
    if (!tvx::read_repository_file("tavelnix-schema", argv[1], limit, &text)) return 1;
    std::string out, error;
    if (!generate(text, out, error)) {
        std::fprintf(stderr, "tavelnix-schema: %s\n", error.c_str());
        return 1;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tavelnix-schema: %s\n", e.what());
        return 1;
    }
}
