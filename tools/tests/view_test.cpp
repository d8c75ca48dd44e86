// Decoding entries: entries laid out by hand where the distinction matters
// (a blank value against none, flag bits, the host's own fields), and every
// entry type as the module builds it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tavelnix/entry_codes.h"
#include "tools/entry_fields.h"
#include "tools/runner.h"
#include "tools/view.h"

namespace tvx::run {
namespace {

using ::testing::HasSubstr;

// What a call of a routine that this build of the module lacks gives.

class HandBuilt : public ::testing::Test {
protected:
    // Every test on this fixture must leave its entries in a state that the host can release
    // without complaint, because finish() has to return an empty list.
    void TearDown() override { EXPECT_THAT(host.finish(), ::testing::IsEmpty()); }

    // Builds an entry the way a module would leave it: memory from the host's allocator, a filled
    // header, and a place at the end of the package's list. Fields not set here keep what the
    // allocation gave them, and the tests count on those being null or zero.
    template <typename Body> Body *entry(int32_t type) {
        auto *b =
            static_cast<Body *>(host.control_block().allocator->allocate_unplanned(sizeof(Body), 2));
        b->header.entry_type = type;
        b->header.header_constant = entry_header_constant;
        b->header.owner = pkg;
        // Only bodies that have a libname get this. The field is padded with spaces, not ended by
        // a zero, so an unset name is all blanks and shows as library ''.
        if constexpr (requires { b->libname; }) std::memset(b->libname, ' ', sizeof b->libname);
        // Walks to the null link at the end, so entries are decoded in the order the test made
        // them. The new entry's own next must already be null.
        package_entry **tail = &pkg->first_entry;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = &b->header;
        return b;
    }

    // Copies the text and its closing zero into memory from the host's allocator. An empty text
    // still takes one byte and gives a non-null pointer, which is what sets a blank value apart
    // from none.
    char *terminated(const std::string &text) {
        auto *p = static_cast<char *>(host.control_block().allocator->allocate_unplanned(
            static_cast<uint32_t>(text.size() + 1), 0));
        std::memcpy(p, text.c_str(), text.size() + 1);
        return p;
    }

    // A missing key is recorded as a failure and a shared null value is returned, so the test can
    // go on. Otherwise the result refers into the entry passed in, which must outlive it.
    const Json &field(const Json &entry, const char *key) {
        const Json *j = json_find(entry, key);
        EXPECT_NE(j, nullptr) << key;
        static const Json none;
        return j ? *j : none;
    }

    // The host must be declared before the package, since members are initialised in that order
    // and the package is made by the host.
    host::Host host;
    package *pkg = host.add_package(4, "Pkg");
};

TEST_F(HandBuilt, ABlankValueStaysApartFromNone) {
    dataset_entry *given = entry<dataset_entry>(entry_dataset);
    given->dataset_options = terminated("");
    // The second entry leaves dataset_options null, for comparison with the empty string of the
    // first.
    entry<dataset_entry>(entry_dataset);
    const Json packages = decode_packages(&host.control_block().record);
    const Json &entries = *packages[0].find("entries");
    const Json &blank = field(entries[0], "dataset_options");
    // The lines below dereference what json_find returns, so the test has to stop if this is not
    // an object.
    ASSERT_TRUE(blank.is_object());
    EXPECT_EQ(json_find(blank, "length")->get<int64_t>(), 0);
    EXPECT_EQ(json_find(blank, "text")->get<std::string>(), "");
    EXPECT_TRUE(field(entries[1], "dataset_options").is_null());
    const std::string text = text_view(&host.control_block().record);
    // A blank value prints as '' while an absent one drops the field altogether; the line end in
    // both expected texts proves that nothing follows.
    EXPECT_THAT(text, HasSubstr("1. DATASET  library ''  member ''  dataset_options ''\n"));
    EXPECT_THAT(text, HasSubstr("2. DATASET  library ''  member ''\n"));
}

TEST_F(HandBuilt, FlagWordsAreListedByNameAndUnknownBitsByValue) {
    dataset_entry *d = entry<dataset_entry>(entry_dataset);
    std::memcpy(d->libname, "SALES   ", 8);
    // The two named flags make 0x09 and the bit 0x40 has no name, so the word is 0x49. It decodes
    // to three items: the names first, then the remaining bit in hex.
    d->csv_flags = TVX_CSV_NO_VARIABLES | TVX_CSV_EXTENDED | 0x40;
    d->protection_flags = TVX_PROTECTION_READ_PROTECTED;
    d->csv_separator = ';';
    const Json e = decode_entry(&d->header);
    const Json &flags = field(e, "csv_flags");
    EXPECT_EQ(json_find(flags, "bits")->get<int64_t>(), 0x49);
    ASSERT_EQ(json_find(flags, "names")->size(), 3u);
    EXPECT_EQ(json_find(flags, "names")->at(0).get<std::string>(), "NO_VARIABLES");
    EXPECT_EQ(json_find(flags, "names")->at(1).get<std::string>(), "EXTENDED");
    EXPECT_EQ(json_find(flags, "names")->at(2).get<std::string>(), "0x40");
    // JSON keeps the padding of the eight-character field, whereas the text view below trims it to
    // 'SALES'.
    EXPECT_EQ(field(e, "libname").get<std::string>(), "SALES   ");
    EXPECT_EQ(field(e, "csv_separator").get<std::string>(), ";");
    EXPECT_THAT(
        text_view(&host.control_block().record),
        HasSubstr("library 'SALES'  member ''  csv_flags NO_VARIABLES,EXTENDED,0x40  csv_separator ';'  "
                  "protection ALLOW_READ_PROTECTED_MEMBER"));
}

TEST_F(HandBuilt, TheHostsFileReferenceIsShownByItsName) {
    file_entry *f = entry<file_entry>(entry_binary_file);
    f->form = file_form_host_ref;
    // The host fills the field itself, so the test does not depend on how the reference is laid
    // out inside it.
    host.fill_file_reference(f->file_reference, "OUTREF");
    const Json e = decode_entry(&f->header);
    EXPECT_EQ(field(e, "form").find("name")->get<std::string>(), "host file reference");
    EXPECT_EQ(field(e, "file_reference").get<std::string>(), "OUTREF");
}

TEST_F(HandBuilt, FieldsTheModuleGotWrongAreShown) {
    member_entry *m = entry<member_entry>(entry_mddb);
    m->header.header_constant = 0;
    // The entry is still found, because the views reach it through the package's list and not
    // through its owner.
    m->header.owner = nullptr;
    m->member_name_length = 47;  // more than the field holds
    const std::string text = text_view(&host.control_block().record);
    EXPECT_THAT(text, HasSubstr("member <length 47>"));
    EXPECT_THAT(text, HasSubstr("header_constant 0"));
    EXPECT_THAT(text, HasSubstr("no owner"));
    // A length beyond the field must not be used to read the name: JSON gives a null text and the
    // text view shows the length instead.
    EXPECT_TRUE(field(decode_entry(&m->header), "member_name").find("text")->is_null());
    m->header.owner = pkg;  // the host's release insists on it
    m->header.header_constant = entry_header_constant;
}

// The tour builds an entry of every type; each is decoded by its own layout.
TEST(ModuleBuilt, EveryEntryTypeOfTheTourIsDecoded) {
    host::Host::set_finish_observer([](const std::vector<std::string> &) {});
    std::ostringstream out, err;
    std::string text;
    {
        std::ifstream in(std::string(TVX_EXAMPLES_DIR) + "/tour.call");
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
    }
    host::Host host;
    std::string error;
    auto module = host::Module::load(host, host::Module::default_path(), &error);
    ASSERT_TRUE(module) << error;
    Runner runner(host, *module, Options{}, out);
    const Script script = parse_script("tour.call", text);
    runner.check(script);
    runner.run(script);

    const Json packages = decode_packages(&host.control_block().record);
    // The first entry of each kind: one the tour adds later for a new
    // routine does not take the place of the one described here.
    std::map<std::string, const Json *> by_type;
    for (const Json &p : packages)
        for (const Json &e : *json_find(p, "entries"))
            by_type.emplace(json_find(e, "entry_type")->at("name").get<std::string>(), &e);
    for (const char *type : {"PACKAGE", "HTML", "DATASET", "TEXT", "BINARY", "MDDB", "DMDB", "FDB",
                             "SQLVIEW", "REF", "CATALOG", "VIEWER"})
        EXPECT_EQ(by_type.count(type), 1u) << type;
    if (by_type.size() < 12) return;

    auto text_of = [](const Json &t) { return json_find(t, "text")->get<std::string>(); };
    const Json &html = *by_type["HTML"];
    ASSERT_EQ(json_find(html, "main_files")->size(), 1u);
    EXPECT_EQ(text_of(json_find(html, "main_files")->at(0).at("name")), "/web/index.htm");
    EXPECT_EQ(text_of(json_find(html, "second_file")->at("url")), "toc.htm");
    ASSERT_EQ(json_find(html, "companions")->size(), 1u);
    EXPECT_EQ(text_of(json_find(html, "companions")->at(0).at("mimetype")), "image/gif");
    EXPECT_EQ(text_of(*by_type["TEXT"]->find("path")), "/reports/2024");
    EXPECT_EQ(by_type["BINARY"]->find("form")->find("name")->get<std::string>(), "FILEREF");
    EXPECT_EQ(by_type["REF"]->find("ref_type")->find("name")->get<std::string>(), "URL");
    EXPECT_EQ(by_type["CATALOG"]->find("catalog_fixed")->get<int64_t>(), catalog_fixed_value);
    EXPECT_EQ(by_type["VIEWER"]->find("viewer_type")->find("code")->get<int64_t>(),
              TVX_VIEWER_TYPE_TEXT);
    EXPECT_EQ(by_type["PACKAGE"]->find("header_constant")->get<int64_t>(), 0);
    EXPECT_EQ(by_type["DATASET"]->find("transformation_type")->find("name")->get<std::string>(), "CSV");
    EXPECT_EQ(text_of(*by_type["MDDB"]->find("description")), "Sales cube, all regions");
    module.reset();
    EXPECT_THAT(host.finish(), ::testing::IsEmpty());
}

TEST(JsonText, EscapesControlBytesAndShowsHighBytesAsTheirCodePoints) {
    Json o = Json::object();
    // The explicit length 7 counts the characters a, quote, b, backslash, newline, 0x01 and 0xe9.
    // The keys z, a, m are out of alphabetical order to show that the order of insertion is kept.
    json_add(o, "z", json_string(std::string("a\"b\\\n\x01\xe9", 7)));
    // JSON has no way to write NaN, so it becomes null.
    json_add(o, "a", json_number(std::nan("")));
    json_add(o, "m", Json::array());
    EXPECT_EQ(json_dump(o),
              "{\n  \"z\": \"a\\\"b\\\\\\n\\u0001\\u00e9\",\n  \"a\": null,\n  \"m\": []\n}\n");
}

// ---------------------------------------------------------------- the field table

// Each kind has a body size and a row; the kind after the last row has neither.
TEST(EntryFieldTable, HasOneRowForEveryKindOfEntry) {
    const std::span<const KindRow> kinds = entry_kinds();
    for (size_t i = 0; i < kinds.size(); ++i) {
        // Codes run from 1 without gaps, so row 0 has code 1. A new kind belongs at the end of the
        // table with the next code.
        EXPECT_EQ(kinds[i].code, static_cast<int32_t>(i + 1));
        EXPECT_NE(entry_size_of(kinds[i].code), 0u) << kinds[i].name;
        EXPECT_EQ(host::entry_type_name(kinds[i].code), std::string(kinds[i].name));
    }
    EXPECT_EQ(entry_size_of(static_cast<int32_t>(kinds.size()) + 1), 0u);
    EXPECT_EQ(entry_kind(static_cast<int32_t>(kinds.size()) + 1), nullptr);
}

// A field with one name holds the same in every kind, so `expect` can check
// a path before it knows the entry's kind.
TEST(EntryFieldTable, AFieldNameMeansOneShapeInEveryKind) {
    std::map<std::string, Shape> shapes;
    // The header's fields go in first, so a kind that reuses a header name is held to the header's
    // shape too.
    for (const FieldRow &f : header_fields()) shapes.emplace(f.name, f.shape);
    for (const KindRow &k : entry_kinds())
        for (const FieldRow &f : k.fields) {
            // emplace leaves an existing shape in place and returns it, so each later use is
            // compared with the first one seen.
            const auto [it, first] = shapes.emplace(f.name, f.shape);
            EXPECT_TRUE(first || it->second == f.shape) << k.name << " " << f.name;
        }
}

// How docs/run.schema.json writes a field: the record it refers to, or its
// JSON types, or a list of either.
std::string schema_form(const Json &p) {
    if (const Json *ref = json_find(p, "$ref")) {
        // A reference such as "#/$defs/text" gives "text", the part after the last slash.
        const std::string r = ref->get<std::string>();
        return r.substr(r.rfind('/') + 1);
    }
    // The first part of an allOf names the general record and later parts only narrow it, so the
    // first decides the form.
    if (const Json *all = json_find(p, "allOf")) return schema_form((*all)[0]);
    if (const Json *one = json_find(p, "oneOf")) {
        std::string out;
        // Alternatives are joined in schema order: null and then html_file give "null|html_file".
        // The reverse order would not match the table's spelling.
        for (const Json &o : *one) out += (out.empty() ? "" : "|") + schema_form(o);
        return out;
    }
    const Json *type = json_find(p, "type");
    // No shape is spelled "?", so a field without a recognisable type shows up as a mismatch.
    if (type == nullptr) return "?";
    if (type->is_string() && type->get<std::string>() == "array")
        return "list of " + schema_form(*json_find(p, "items"));
    if (type->is_string()) return type->get<std::string>();
    std::string out;
    // A list of types is joined the same way, so ["integer", "null"] gives "integer|null".
    for (const Json &t : *type) out += (out.empty() ? "" : "|") + t.get<std::string>();
    return out;
}

// Spells a table shape exactly as the overload above spells the matching piece of schema, since
// the two are compared as strings. A new shape used by an entry field needs its own case here,
// otherwise the default text will match nothing in the schema.
std::string schema_form(Shape shape) {
    switch (shape) {
    case Shape::integer: return "integer";
    case Shape::integer_or_null: return "integer|null";
    case Shape::string: return "string";
    case Shape::string_or_null: return "string|null";
    case Shape::text: return "text";
    case Shape::terminated: return "terminated_text";
    case Shape::code: return "code";
    case Shape::bits: return "bits";
    case Shape::package_ref: return "package_ref";
    case Shape::file: return "html_file";
    case Shape::files: return "list of null|html_file";
    case Shape::companions: return "list of null|html_companion";
    case Shape::properties: return "list of property";
    default: return "a shape no entry field has";
    }
}

// The schema's entry records are the table's kinds, field for field and in
// the JSON view's order.
TEST(EntryFieldTable, IsWhatTheJsonSchemaDescribes) {
    std::ifstream in(TVX_RUN_SCHEMA);
    ASSERT_TRUE(in) << TVX_RUN_SCHEMA;
    const Json schema = Json::parse(in);
    const Json &defs = *json_find(schema, "$defs");
    // The pointers refer into the parsed schema, which must outlive this map.
    std::map<std::string, const Json *> record_of_kind;
    std::map<std::string, std::string> record_name;
    for (const auto &d : defs.items()) {
        const Json *props = json_find(d.value(), "properties");
        // Records of kinds are recognised by their entry_type, an allOf whose second part lists
        // the permitted names. Definitions without that form are passed over, and one record may
        // serve several kinds.
        const Json *type = props ? json_find(*props, "entry_type") : nullptr;
        const Json *all = type ? json_find(*type, "allOf") : nullptr;
        if (all == nullptr) continue;
        const Json *names = json_find(*json_find(*json_find((*all)[1], "properties"), "name"), "enum");
        if (names == nullptr) continue;  // the record of unknown kinds
        for (const Json &n : *names) {
            record_of_kind[n.get<std::string>()] = &d.value();
            record_name[n.get<std::string>()] = d.key();
        }
    }
    // Equal counts, together with the lookup of every kind further down, mean that the schema
    // names no kind that the table lacks.
    EXPECT_EQ(record_of_kind.size(), entry_kinds().size());
    // An entry is one of the kinds' records, and the record of unknown kinds
    // takes every name but theirs, so a kind's entry cannot pass as unknown.
    std::set<std::string> entry_records, unknown_names;
    for (const Json &one : *json_find(*json_find(defs, "entry"), "oneOf"))
        entry_records.insert(schema_form(one));
    const Json &unknown = *json_find(*json_find(defs, "unknown_entry"), "properties");
    const Json &unknown_type = (*json_find(*json_find(unknown, "entry_type"), "allOf"))[1];
    for (const Json &n : *json_find(
             *json_find(*json_find(*json_find(unknown_type, "properties"), "name"), "not"), "enum"))
        unknown_names.insert(n.get<std::string>());
    for (const KindRow &k : entry_kinds()) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(unknown_names.count(k.name), 1u) << "unknown_entry takes the name " << k.name;
        // This has to stop the test, because the map would otherwise give a null pointer for the
        // kind and it is dereferenced below.
        ASSERT_EQ(record_of_kind.count(k.name), 1u);
        EXPECT_EQ(entry_records.count(record_name[k.name]), 1u)
            << "entry is not one of " << k.name << "'s record";
        const Json &record = *record_of_kind[k.name];
        std::vector<std::string> fields, forms, schema_fields, schema_forms;
        // The expected order is the header's fields and then the kind's own, the same order in
        // which the schema must list its properties.
        for (const FieldRow &f : header_fields()) {
            fields.push_back(f.name);
            forms.push_back(schema_form(f.shape));
        }
        for (const FieldRow &f : k.fields) {
            fields.push_back(f.name);
            forms.push_back(schema_form(f.shape));
        }
        for (const auto &p : json_find(record, "properties")->items()) {
            schema_fields.push_back(p.key());
            schema_forms.push_back(schema_form(p.value()));
        }
        EXPECT_EQ(schema_fields, fields);
        EXPECT_EQ(schema_forms, forms);
        // Every field is required, so one without a value has to appear as null or empty and may
        // not be left out. The required list must also follow the table's order.
        EXPECT_EQ(json_find(record, "required")->get<std::vector<std::string>>(), fields);
    }
}

}  // namespace
}  // namespace tvx::run
