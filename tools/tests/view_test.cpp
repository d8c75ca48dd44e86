// Decoding entries: entries laid out by hand where the distinction matters
// (a blank value against none, flag bits, the host's own fields), and every
// entry type as the module builds it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "tavelnix/entry_codes.h"
#include "tools/runner.h"
#include "tools/view.h"

namespace tvx::run {
namespace {

using ::testing::HasSubstr;

// What a call of a routine that this build of the module lacks gives.

class HandBuilt : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_THAT(host.finish(), ::testing::IsEmpty()); }

    template <typename Body> Body *entry(int32_t type) {
        auto *b =
            static_cast<Body *>(host.control_block().allocator->allocate_unplanned(sizeof(Body), 2));
        b->header.entry_type = type;
        b->header.header_constant = entry_header_constant;
        b->header.owner = pkg;
        if constexpr (requires { b->libname; }) std::memset(b->libname, ' ', sizeof b->libname);
        package_entry **tail = &pkg->first_entry;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = &b->header;
        return b;
    }

    char *terminated(const std::string &text) {
        auto *p = static_cast<char *>(host.control_block().allocator->allocate_unplanned(
            static_cast<uint32_t>(text.size() + 1), 0));
        std::memcpy(p, text.c_str(), text.size() + 1);
        return p;
    }

    const Json &field(const Json &entry, const char *key) {
        const Json *j = json_find(entry, key);
        EXPECT_NE(j, nullptr) << key;
        static const Json none;
        return j ? *j : none;
    }

    host::Host host;
    package *pkg = host.add_package(4, "Pkg");
};

TEST_F(HandBuilt, ABlankValueStaysApartFromNone) {
    dataset_entry *given = entry<dataset_entry>(entry_dataset);
    given->dataset_options = terminated("");
    entry<dataset_entry>(entry_dataset);
    const Json packages = decode_packages(&host.control_block().record);
    const Json &entries = *packages[0].find("entries");
    const Json &blank = field(entries[0], "dataset_options");
    ASSERT_TRUE(blank.is_object());
    EXPECT_EQ(json_find(blank, "length")->get<int64_t>(), 0);
    EXPECT_EQ(json_find(blank, "text")->get<std::string>(), "");
    EXPECT_TRUE(field(entries[1], "dataset_options").is_null());
    const std::string text = text_view(&host.control_block().record);
    EXPECT_THAT(text, HasSubstr("1. DATASET  library ''  member ''  dataset_options ''\n"));
    EXPECT_THAT(text, HasSubstr("2. DATASET  library ''  member ''\n"));
}

TEST_F(HandBuilt, FlagWordsAreListedByNameAndUnknownBitsByValue) {
    dataset_entry *d = entry<dataset_entry>(entry_dataset);
    std::memcpy(d->libname, "SALES   ", 8);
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
    host.fill_file_reference(f->file_reference, "OUTREF");
    const Json e = decode_entry(&f->header);
    EXPECT_EQ(field(e, "form").find("name")->get<std::string>(), "host file reference");
    EXPECT_EQ(field(e, "file_reference").get<std::string>(), "OUTREF");
}

TEST_F(HandBuilt, FieldsTheModuleGotWrongAreShown) {
    member_entry *m = entry<member_entry>(entry_mddb);
    m->header.header_constant = 0;
    m->header.owner = nullptr;
    m->member_name_length = 47;  // more than the field holds
    const std::string text = text_view(&host.control_block().record);
    EXPECT_THAT(text, HasSubstr("member <length 47>"));
    EXPECT_THAT(text, HasSubstr("header_constant 0"));
    EXPECT_THAT(text, HasSubstr("no owner"));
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
    std::map<std::string, const Json *> by_type;
    for (const Json &p : packages)
        for (const Json &e : *json_find(p, "entries"))
            by_type[json_find(e, "entry_type")->at("name").get<std::string>()] = &e;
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
    json_add(o, "z", json_string(std::string("a\"b\\\n\x01\xe9", 7)));
    json_add(o, "a", json_number(std::nan("")));
    json_add(o, "m", Json::array());
    EXPECT_EQ(json_dump(o),
              "{\n  \"z\": \"a\\\"b\\\\\\n\\u0001\\u00e9\",\n  \"a\": null,\n  \"m\": []\n}\n");
}

}  // namespace
}  // namespace tvx::run
