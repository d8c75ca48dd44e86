// INSERT_FILE through the loaded module: the file type, the file argument,
// PATH and DESTINATION_FILENAME, the texts, and every failure with what it
// leaves behind.
#include "module_fixture.h"

namespace tvx::test {
namespace {

using ::testing::IsEmpty;

struct FileCall {
    Arg id = Arg::num(1);
    std::string file = "FILENAME:/data/report.txt";
    std::string type = "TEXT";
    std::string mime_type = "";
    std::string description = "";
    std::string name_value = "";
    std::vector<Arg> rest;  // the property list and its values
};

FileCall with_properties(const std::string &list, const std::vector<std::string> &values) {
    FileCall c;
    c.rest.push_back(Arg::chars(list, static_cast<int>(list.size()) + 3));
    for (auto &v : values) c.rest.push_back(Arg::chars(v, static_cast<int>(v.size()) + 2));
    return c;
}

std::vector<Arg> args_of(const FileCall &c) {
    std::vector<Arg> args = {c.id,
                             Arg::chars(c.file, static_cast<int>(c.file.size()) + 6),
                             Arg::chars(c.type, 10),
                             Arg::chars(c.mime_type, 40),
                             Arg::chars(c.description, 80),
                             Arg::chars(c.name_value, 80),
                             Arg::rc()};
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    return args;
}

int32_t message_code_of(uint32_t status) {
    return static_cast<int32_t>(((status >> 11) & 0x7ff) * 10000 + (status & 0x7ff));
}

class FileTest : public ModuleTest {
protected:
    CallResult insert(const FileCall &c, uint8_t mode = 0) {
        CallResult r = module->call("INSERT_FILE", args_of(c), mode);
        EXPECT_FALSE(r.refused) << r.refusal;
        return r;
    }
    const file_entry &last_entry() {
        auto entries = host::entries_of(host.find_package(1));
        return host::as<file_entry>(entries.back());
    }
};

TEST_F(FileTest, AFullCallRecordsEveryFieldBehindTheLastEntry) {
    package *pkg = host.add_package(1);
    ASSERT_EQ(insert(FileCall{}).rc, 0.0);
    FileCall c = with_properties("PATH,DESTINATION_FILENAME", {"/srv/out", "report final.txt"});
    c.file = "FILEREF:MYREF";
    c.type = "BINARY";
    c.mime_type = "application/pdf";
    c.description = "first line\r\nsecond line";
    c.name_value = "a=1\nb=2";
    CallResult r = insert(c);
    ASSERT_EQ(r.rc, 0.0);
    EXPECT_EQ(message_of(host.main_task()), nullptr);

    auto entries = host::entries_of(pkg);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(host::as<file_entry>(entries[0]).header.entry_type, 4);
    const file_entry &e = host::as<file_entry>(entries[1]);
    EXPECT_EQ(cb_alloc().size_of(&e), 160u);
    EXPECT_EQ(e.header.next, nullptr);
    EXPECT_EQ(e.header.entry_type, 5);
    EXPECT_EQ(e.header.header_constant, 15);
    EXPECT_EQ(e.header.owner, pkg);
    EXPECT_EQ(e.form, 2);
    EXPECT_EQ(text(e.name, e.name_len), "MYREF");
    EXPECT_EQ(cb_alloc().size_of(e.name), 5u);
    EXPECT_EQ(text(e.header.mime_type, e.header.mime_type_len), "application/pdf");
    EXPECT_EQ(cb_alloc().size_of(e.header.mime_type), 15u);
    EXPECT_EQ(text(e.header.description, e.header.description_len), "first line second line");
    EXPECT_EQ(text(e.header.name_value, e.header.name_value_len), "a=1 b=2");
    ASSERT_NE(e.path, nullptr);
    EXPECT_EQ(text(e.path, e.path_len), "/srv/out");
    EXPECT_EQ(e.path[e.path_len], 0);
    EXPECT_EQ(cb_alloc().size_of(e.path), 9u);
    ASSERT_NE(e.destination_filename, nullptr);
    EXPECT_EQ(text(e.destination_filename, e.destination_filename_len), "report final.txt");
    EXPECT_EQ(e.destination_filename[e.destination_filename_len], 0);
    EXPECT_EQ(cb_alloc().size_of(e.destination_filename), 17u);
    // What the routine does not set stays zero.
    EXPECT_EQ(e.spare_text, nullptr);
    EXPECT_EQ(e.spare_len, 0);
    EXPECT_THAT(std::vector<uint8_t>(e.file_reference, e.file_reference + 28), ::testing::Each(0));
    EXPECT_EQ(e.header.terminated_text, nullptr);
    EXPECT_EQ(e.header.extra_block, nullptr);
    EXPECT_EQ(e.header.properties, nullptr);
    EXPECT_THAT(std::vector<uint8_t>(e.header.reserved_56, e.header.reserved_56 + 40),
                ::testing::Each(0));
}

TEST_F(FileTest, FileTypeIsTextOrBinaryExactly) {
    struct Case {
        std::string type;
        uint32_t status;  // 0: accepted
        int32_t entry_type;
    };
    const std::vector<Case> cases = {
        {"TEXT", 0, 4},         {"TEXT      ", 0, 4}, {"BINARY", 0, 5},
        {" TEXT", 0x8014982c, 0}, {"text", 0x8014982c, 0}, {"TEXTS", 0x8014982c, 0},
        {"", 0x8014982c, 0},     {"BIN", 0x8014982c, 0},  {"Binary", 0x8014982c, 0},
    };
    package *pkg = host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        size_t before = host::entries_of(pkg).size();
        FileCall call;
        call.type = c.type;
        CallResult r = insert(call);
        if (c.status == 0) {
            ASSERT_EQ(r.rc, 0.0);
            EXPECT_EQ(last_entry().header.entry_type, c.entry_type);
        } else {
            EXPECT_EQ(r.rc, rc_of(c.status));
            EXPECT_EQ(host::entries_of(pkg).size(), before);
        }
    }
}

TEST_F(FileTest, FileArgumentGivesFormAndNameAfterTheFirstColon) {
    struct Case {
        std::string file;
        int32_t form;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"FILENAME:/data/report.txt", 1, "/data/report.txt"},
        {" FILENAME : /data/report.txt ", 1, "/data/report.txt"},
        {"FILENAME:C:\\dir\\a.txt", 1, "C:\\dir\\a.txt"},
        {"FILEREF:MYREF", 2, "MYREF"},
        {"FILENAME:NINECHARS", 1, "NINECHARS"},
        {"FILENAME:" + std::string(500, 'n'), 1, std::string(500, 'n')},
    };
    host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        FileCall call;
        call.file = c.file;
        ASSERT_EQ(insert(call).rc, 0.0);
        const file_entry &e = last_entry();
        EXPECT_EQ(e.form, c.form);
        EXPECT_EQ(text(e.name, e.name_len), c.name);
        EXPECT_EQ(cb_alloc().size_of(e.name), c.name.size());
    }
}

TEST_F(FileTest, AnEmptyFileNameHasNoBlock) {
    host.add_package(1);
    size_t live = cb_alloc().live_count();
    FileCall call;
    call.file = "FILENAME:";
    ASSERT_EQ(insert(call).rc, 0.0);
    const file_entry &e = last_entry();
    EXPECT_EQ(e.form, 1);
    EXPECT_EQ(e.name, nullptr);
    EXPECT_EQ(e.name_len, 0);
    EXPECT_EQ(cb_alloc().live_count(), live + 1);  // the entry alone
}

TEST_F(FileTest, PropertiesSetPathAndDestination) {
    struct Case {
        const char *what;
        FileCall call;
        std::optional<std::string> path;
        std::optional<std::string> destination;
    };
    FileCall seven;
    FileCall blank_list = with_properties("", {"/ignored", "ignored.txt"});
    const std::vector<Case> cases = {
        {"seven arguments read no list", seven, std::nullopt, std::nullopt},
        {"a blank list ignores its values", blank_list, std::nullopt, std::nullopt},
        {"both", with_properties("PATH,DESTINATION_FILENAME", {"/p", "d.txt"}), "/p", "d.txt"},
        {"a blank after the comma", with_properties("PATH, DESTINATION_FILENAME", {"/p", "d.txt"}), "/p", "d.txt"},
        {"blanks before the first name", with_properties("  DESTINATION_FILENAME", {"d.txt"}), std::nullopt, "d.txt"},
        {"a comma at the end", with_properties("PATH,", {"/p"}), "/p", std::nullopt},
        {"a value beyond the list is ignored", with_properties("PATH", {"/p", "extra"}), "/p", std::nullopt},
        {"a blank path keeps a one-byte block", with_properties("PATH", {""}), "", std::nullopt},
        {"a blank destination keeps a one-byte block", with_properties("DESTINATION_FILENAME", {""}), std::nullopt, ""},
        {"the second path wins", with_properties("PATH,PATH", {"/first/longer", "/2nd"}), "/2nd", std::nullopt},
        {"a blank second path still replaces", with_properties("DESTINATION_FILENAME,DESTINATION_FILENAME", {"a.txt", ""}), std::nullopt, ""},
        {"values keep leading blanks", with_properties("PATH", {"  /lead"}), "  /lead", std::nullopt},
    };
    host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t live = cb_alloc().live_count();
        ASSERT_EQ(insert(c.call).rc, 0.0);
        const file_entry &e = last_entry();
        size_t blocks = 2;  // the entry and its name
        for (auto [given, block, length] :
             {std::tuple{c.path, e.path, e.path_len},
              std::tuple{c.destination, e.destination_filename, e.destination_filename_len}}) {
            if (!given) {
                EXPECT_EQ(block, nullptr);
                EXPECT_EQ(length, 0);
                continue;
            }
            ++blocks;
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(text(block, length), *given);
            EXPECT_EQ(block[length], 0);
            EXPECT_EQ(cb_alloc().size_of(block), given->size() + 1);
        }
        // A replaced value leaves no block behind.
        EXPECT_EQ(cb_alloc().live_count(), live + blocks);
    }
}

TEST_F(FileTest, BlankTextsAndMimeTypeHaveNoBlock) {
    host.add_package(1);
    size_t live = cb_alloc().live_count();
    FileCall c;
    c.description = "  \n  ";
    ASSERT_EQ(insert(c).rc, 0.0);
    const file_entry &e = last_entry();
    EXPECT_EQ(e.header.mime_type, nullptr);
    EXPECT_EQ(e.header.mime_type_len, 0);
    EXPECT_EQ(e.header.description, nullptr);
    EXPECT_EQ(e.header.description_len, 0);
    EXPECT_EQ(e.header.name_value, nullptr);
    EXPECT_EQ(e.header.name_value_len, 0);
    EXPECT_EQ(cb_alloc().live_count(), live + 2);
}

TEST_F(FileTest, FailuresReleaseTheEntryAndLeaveThePackageUnchanged) {
    struct Case {
        const char *what;
        FileCall call;
        uint32_t status;
    };
    auto file = [](std::string f) {
        FileCall c;
        c.file = std::move(f);
        return c;
    };
    FileCall missing;
    missing.id = Arg::missing();
    FileCall unknown_package;
    unknown_package.id = Arg::num(2);
    FileCall three_names = with_properties("PATH,PATH,PATH", {"/a", "/b"});
    const std::vector<Case> cases = {
        {"missing identifier", missing, 0x80149859},
        {"no package with the identifier", unknown_package, 0x80149806},
        {"no colon", file("report.txt"), 0x80149840},
        {"empty keyword", file(":report.txt"), 0x80149840},
        {"other keyword", file("FILE:report.txt"), 0x80149840},
        {"lower-case keyword", file("filename:report.txt"), 0x80149840},
        {"blank file argument", file(""), 0x80149840},
        {"file reference of nine bytes", file("FILEREF:NINECHARS"), 0x80149841},
        {"a list with no value at all", with_properties("nonsense", {}), 0x80149839},
        {"second name without a value", with_properties("PATH,DESTINATION_FILENAME", {"/p"}), 0x80149839},
        {"third name: a call has at most ten arguments", three_names, 0x80149839},
        {"blank before a comma", with_properties("PATH ,DESTINATION_FILENAME", {"/p", "d"}), 0x80149838},
        {"lower-case name", with_properties("path", {"/p"}), 0x80149838},
        {"unknown name after a good one", with_properties("PATH,PATHS", {"/p", "/q"}), 0x80149838},
        {"empty first name", with_properties(",PATH", {"/p", "/q"}), 0x80149838},
    };
    package *pkg = host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t live = cb_alloc().live_count();
        CallResult r = insert(c.call);
        EXPECT_EQ(r.rc, rc_of(c.status));
        EXPECT_EQ(pkg->first_entry, nullptr);
        EXPECT_EQ(cb_alloc().live_count(), live);
        ASSERT_NE(message_of(host.main_task()), nullptr);
        EXPECT_EQ(message_of(host.main_task())->message_code, message_code_of(c.status));
    }
    EXPECT_THAT(host.check(), IsEmpty());
}

TEST_F(FileTest, TheFirstOfTwoFaultsInCheckOrderWins) {
    struct Case {
        const char *what;
        FileCall call;
        uint32_t status;
    };
    FileCall everything = with_properties("path ,x", {"/p"});
    everything.type = "text";
    everything.file = "report.txt";
    FileCall missing = everything;
    missing.id = Arg::missing();
    FileCall type_and_file = everything;
    type_and_file.rest.clear();
    FileCall file_and_list = everything;
    file_and_list.type = "TEXT";
    FileCall long_ref_and_list = file_and_list;
    long_ref_and_list.file = "FILEREF:NINECHARS";
    const std::vector<Case> cases = {
        {"the identifier before everything", missing, 0x80149859},
        {"the file type before the file argument", type_and_file, 0x8014982c},
        {"the file argument before the list", file_and_list, 0x80149840},
        {"the reference's length before the list", long_ref_and_list, 0x80149841},
    };
    package *pkg = host.add_package(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(insert(c.call).rc, rc_of(c.status));
    }
    EXPECT_EQ(pkg->first_entry, nullptr);
}

TEST_F(FileTest, WithoutTheControlBlockNothingIsTouched) {
    host.remove_control_block();
    CallResult r = insert(with_properties("PATH", {"/p"}));
    EXPECT_EQ(r.rc, rc_of(0x80149806));
}

TEST_F(FileTest, ModeXTranscodesEveryArgumentAndKeepsTheFileNameApart) {
    host.control_block().transcoder.mode = host::TranscodeMode::upper_case;
    host.add_package(1);
    // Long values make the scratch buffer grow, and so move, after the file
    // argument has been transcoded into it.
    const std::string path(300, 'p');
    const std::string destination(700, 'd');
    FileCall c = with_properties("path,destination_filename", {path, destination});
    c.file = "filename: /data/report.txt ";
    c.type = "binary";
    c.mime_type = "text/plain";
    c.description = "a\nb";
    c.name_value = "k=v";
    ASSERT_EQ(insert(c, 'x').rc, 0.0);
    const file_entry &e = last_entry();
    EXPECT_EQ(e.header.entry_type, 5);
    EXPECT_EQ(e.form, 1);
    EXPECT_EQ(text(e.name, e.name_len), "/DATA/REPORT.TXT");
    EXPECT_EQ(cb_alloc().size_of(e.name), 16u);
    EXPECT_EQ(text(e.path, e.path_len), std::string(300, 'P'));
    EXPECT_EQ(text(e.destination_filename, e.destination_filename_len), std::string(700, 'D'));
    EXPECT_EQ(text(e.header.mime_type, e.header.mime_type_len), "TEXT/PLAIN");
    EXPECT_EQ(text(e.header.description, e.header.description_len), "A B");
    EXPECT_EQ(text(e.header.name_value, e.header.name_value_len), "K=V");
    // Without mode x the same lower-case arguments are refused.
    EXPECT_EQ(insert(c).rc, rc_of(0x8014982c));
}

TEST_F(FileTest, ATranscodedListIsCopiedForTheScanAndReleased) {
    host.control_block().transcoder.mode = host::TranscodeMode::always_rewrite;
    host.add_package(1);
    host.clear_allocator_events();
    const std::string list = "DESTINATION_FILENAME,PATH";
    ASSERT_EQ(insert(with_properties(list, {"d.txt", "/p"}), 'x').rc, 0.0);
    EXPECT_EQ(text(last_entry().path, last_entry().path_len), "/p");
    int allocated = 0, released = 0;
    for (const auto &ev : host.allocator_events()) {
        if (ev.size != list.size() || ev.flag != 0) continue;
        if (ev.op == host::AllocatorEvent::Op::allocate) ++allocated;
        if (ev.op == host::AllocatorEvent::Op::release) ++released;
    }
    EXPECT_EQ(allocated, 1);
    EXPECT_EQ(released, 1);
}

TEST_F(FileTest, EveryAllocationFailureOfAFullCallIsReportedAndLeavesNothing) {
    for (uint8_t mode : {uint8_t{0}, uint8_t{'x'}}) {
        SCOPED_TRACE(mode);
        host::Host h;
        std::string error;
        auto m = host::Module::load(h, host::Module::default_path(), &error);
        ASSERT_TRUE(m) << error;
        h.control_block().transcoder.mode = host::TranscodeMode::always_rewrite;
        package *pkg = h.add_package(1);
        FileCall c = with_properties("PATH,DESTINATION_FILENAME", {"/p", "d.txt"});
        c.mime_type = "text/plain";
        c.description = "two\nlines";
        c.name_value = "k=v";
        const std::vector<Arg> args = args_of(c);
        // Make the task's message record first.
        m->call("INSERT_FILE", {Arg::missing(), Arg::chars("FILENAME:a", 12), Arg::chars("TEXT", 4),
                                Arg::chars("", 4), Arg::chars("", 4), Arg::chars("", 4), Arg::rc()});
        for (int k = 1;; ++k) {
            SCOPED_TRACE(k);
            ASSERT_LT(k, 60);
            size_t scratch = h.control_block().record.scratch ? 1 : 0;
            size_t live = h.control_block().allocator->live_count() - scratch;
            h.fault_plan().fail_nth(k);
            CallResult r = m->call("INSERT_FILE", args, mode);
            bool injected = h.fault_plan().injected() > 0;
            h.fault_plan().clear();
            if (!injected) {
                EXPECT_EQ(r.rc, 0.0);
                break;
            }
            uint32_t status = static_cast<uint32_t>(static_cast<int32_t>(*r.rc));
            EXPECT_THAT(status, ::testing::AnyOf(0x80149805u, 0x80000803u, host::host_status_no_memory));
            EXPECT_EQ(pkg->first_entry, nullptr);
            scratch = h.control_block().record.scratch ? 1 : 0;
            EXPECT_EQ(h.control_block().allocator->live_count() - scratch, live);
            EXPECT_THAT(h.check(), IsEmpty());
        }
        m.reset();
        EXPECT_THAT(h.finish(), IsEmpty());
    }
}

}  // namespace
}  // namespace tvx::test
