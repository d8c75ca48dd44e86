// Every allocation a routine asks the host for, in order, with its size and
// flag: a host that fails its k-th request, or reads its allocator's log,
// sees exactly this. Each row is written down from the routine's steps as
// they are laid down, not recorded from the module; where the steps leave
// the order or the form of a request open, the row says so and pins what
// the module does.
//
// Every row starts from a fresh host after one warm-up call (the routine
// with a missing identifier), so the task's instance state and message
// record exist and the scratch buffer is as the warm-up left it: none. In
// mode x the transcoder reports a rewrite of every value, so each value is
// copied out of the scratch buffer, and each growth of the buffer by
// host_realloc is a row of its own.
#include "module_fixture.h"

#include <algorithm>
#include <array>
#include <set>

#include "common/listed_routines.h"

namespace tvx::test {
namespace {

using ::testing::ElementsAreArray;

// What the host sees, one line per request.
std::string allocate(uint32_t size, uint32_t flag) {
    return "allocate " + std::to_string(size) + ", flag " + std::to_string(flag);
}
std::string release(uint32_t size) { return "release " + std::to_string(size); }
// host_realloc, growing the scratch buffer (flag 2) or shrinking a copy (flag 0).
std::string reallocate(uint32_t from, uint32_t to, uint32_t flag) {
    return "realloc " + std::to_string(from) + " -> " + std::to_string(to) + ", flag " +
           std::to_string(flag);
}
// A request to another allocator than the control block's.
std::string from(const std::string &owner, const std::string &request) { return owner + ": " + request; }

// The requests since the logs were cleared, in the host's order. What
// host_realloc does inside (its new block, the release of the old one) is
// the realloc's own line.
std::vector<std::string> requests_seen(const host::Host &h) {
    struct Item {
        uint64_t sequence;
        const host::AllocatorEvent *event;
        const host::ServiceCall *realloc_call;
    };
    std::vector<Item> items;
    for (const auto &e : h.allocator_events()) items.push_back({e.sequence, &e, nullptr});
    for (const auto &c : h.calls())
        if (c.name == "host_realloc") items.push_back({c.sequence, nullptr, &c});
    std::sort(items.begin(), items.end(),
              [](const Item &a, const Item &b) { return a.sequence < b.sequence; });
    std::vector<std::string> out;
    size_t inside = 0;  // events host_realloc makes itself
    for (const Item &i : items) {
        if (i.realloc_call) {
            const std::vector<uint32_t> &a =
                i.realloc_call->args;  // allocator, block, old, out, new, flag
            out.push_back(reallocate(a[2], a[4], a[5]));
            // A new block and the old one's release; a refusal, its refused block.
            inside = i.realloc_call->result == 0 ? (a[1] != 0 ? 2u : 1u)
                     : i.realloc_call->result == static_cast<int32_t>(host::host_status_no_memory) ? 1u
                                                                                                   : 0u;
            continue;
        }
        if (inside > 0) {
            --inside;
            continue;
        }
        const host::AllocatorEvent &e = *i.event;
        std::string line =
            e.op == host::AllocatorEvent::Op::allocate ? allocate(e.size, e.flag) : release(e.size);
        if (e.op == host::AllocatorEvent::Op::release && e.flag != 0)
            line += ", flag " + std::to_string(e.flag);
        out.push_back(e.owner == "control block" ? line : from(e.owner, line));
    }
    return out;
}

Arg text_arg(const std::string &s) { return Arg::chars(s); }

std::vector<Arg> texts(std::initializer_list<const char *> values) {
    std::vector<Arg> out;
    for (const char *v : values) out.push_back(text_arg(v));
    return out;
}

// The fixed arguments of the six-argument routines, then whatever follows rc.
std::vector<Arg> six(const char *a2, const char *a3, const char *a4, const char *a5,
                     std::vector<Arg> rest = {}) {
    std::vector<Arg> args = {Arg::num(1),  text_arg(a2), text_arg(a3),
                             text_arg(a4), text_arg(a5), Arg::rc()};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// INSERT_HTML: arguments 2 to 9, the description, the name/value text, rc,
// then the property list and its values.
std::vector<Arg> html(const std::array<const char *, 8> &files, const char *description,
                      const char *name_value, std::vector<Arg> rest = {}) {
    std::vector<Arg> args = {Arg::num(1)};
    for (const char *f : files) args.push_back(text_arg(f));
    args.push_back(text_arg(description));
    args.push_back(text_arg(name_value));
    args.push_back(Arg::rc());
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// INSERT_FILE: file, type, MIME type, description, name/value text, rc, then the properties.
std::vector<Arg> file_call(std::vector<Arg> rest = {}) {
    std::vector<Arg> args = {Arg::num(1),        text_arg("FILENAME:/data/report.txt"),
                             text_arg("TEXT"),   text_arg("text/plain"),
                             text_arg("Report"), text_arg("k=v"),
                             Arg::rc()};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

std::vector<Arg> package_call(std::vector<Arg> rest = {}) {
    std::vector<Arg> args = {Arg::num(1), Arg::num(2), Arg::rc()};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

enum class Start {
    warmed_up,  // after one failed call: the instance state and message record exist
    fresh,      // the task's first call, which fails
};

struct Row {
    const char *name;
    std::string routine;
    std::vector<Arg> args;
    uint8_t mode;
    std::vector<std::string> requests;
    // Where the steps leave the order or the form of a request to the
    // module: what it does instead. Empty when the row is the steps as laid down.
    const char *module_choice = "";
    std::function<void(host::Host &, host::Module &)> arrange = nullptr;
    Start start = Start::warmed_up;
};

void nest_three_into_two(host::Host &h, host::Module &m) {
    h.add_package(3);
    ASSERT_EQ(m.call("INSERT_PACKAGE", {Arg::num(2), Arg::num(3), Arg::rc()}).rc, 0.0);
}

void member_transcode_mode(host::Host &h, host::Module &) {
    h.add_package(1);
    h.control_block().record.transcode_mode = mode_transcode;
}

std::vector<Row> rows() {
    const uint32_t zeroed = alloc_zeroed, plain = alloc_plain;
    std::vector<Row> r;

    // A data set: the entry, the description made one line (zero-filled),
    // the name/value text copied as it is.
    r.push_back({"DatasetPlain",
                 "INSERT_DATASET",
                 six("TEMPLIB", "SALES", "Quarterly sales", "region=north"),
                 0,
                 {allocate(164, zeroed), allocate(15, zeroed), allocate(12, plain)}});
    // Only DATASET_OPTIONS takes a block: its value and a NUL.
    r.push_back(
        {"DatasetEveryProperty",
         "INSERT_DATASET",
         six("TEMPLIB", "SALES", "Quarterly sales", "region=north",
             texts({"TRANSFORMATION_TYPE,CSV_FLAG,CSV_SEPARATOR,DATASET_OPTIONS,"
                    "ALLOW_READ_PROTECTED_MEMBER",
                    "CSV", "NO_LABELS", ";", "rows=100", "YES"})),
         0,
         {allocate(164, zeroed), allocate(15, zeroed), allocate(12, plain), allocate(9, zeroed)}});
    // A later value releases the earlier block before it takes its own.
    r.push_back({"DatasetOptionsTwice",
                 "INSERT_DATASET",
                 six("TEMPLIB", "SALES", "Quarterly sales", "region=north",
                     texts({"DATASET_OPTIONS,DATASET_OPTIONS", "rows=100", "obs=5"})),
                 0,
                 {allocate(164, zeroed), allocate(15, zeroed), allocate(12, plain), allocate(9, zeroed),
                  release(9), allocate(6, zeroed)}});
    // Mode x: member name (5), library name (7), description (15),
    // name/value text (22), list (15) and its value (8) in that order; the
    // list lives in a private copy for the scan.
    r.push_back({"DatasetModeX",
                 "INSERT_DATASET",
                 six("TEMPLIB", "SALES", "Quarterly sales", "region=north,year=2024",
                     texts({"DATASET_OPTIONS", "rows=100"})),
                 mode_transcode,
                 {allocate(164, zeroed), reallocate(0, 6, zeroed), reallocate(6, 8, zeroed),
                  reallocate(8, 16, zeroed), allocate(15, zeroed), reallocate(16, 23, zeroed),
                  allocate(22, plain), allocate(15, plain), allocate(9, zeroed), release(15)}});

    // HTML: the record of a single main file, then its one-slot array, then
    // its name; every URL given is copied, the third one although its file
    // is blank; description and name/value text both made one line.
    r.push_back({"HtmlPlain",
                 "INSERT_HTML",
                 html({"FILENAME:/web/index.htm", "index.htm", "FILEREF:SIDE", "side.htm", "",
                       "third.htm", "", ""},
                      "Start page", "lang=en"),
                 0,
                 {allocate(280, zeroed), allocate(36, zeroed), allocate(4, zeroed), allocate(14, plain),
                  allocate(9, plain), allocate(4, plain), allocate(8, plain), allocate(9, plain),
                  allocate(10, zeroed), allocate(7, zeroed)},
                 "with twelve arguments the companions array has no slot; the steps ask for a block of "
                 "0 bytes, the module asks for none and leaves the array null"});
    r.push_back({"HtmlPattern",
                 "INSERT_HTML",
                 html({"FILENAME:/web/*.htm", "index.htm", "", "", "", "", "", ""}, "", ""),
                 0,
                 {allocate(280, zeroed), allocate(10, plain), allocate(9, plain)}});
    // A main file and one companion with its URL and MIME type: four slots,
    // trimmed to one.
    r.push_back({"HtmlCompanion",
                 "INSERT_HTML",
                 html({"FILENAME:c:\\out\\index.htm", "index.htm", "", "", "", "", "", ""}, "", "",
                      texts({"COMPANION_FILE,COMPANION_URL,COMPANION_MIMETYPE",
                             "FILENAME:c:\\out\\logo.gif", "logo.gif", "image/gif"})),
                 0,
                 {allocate(280, zeroed), allocate(36, zeroed), allocate(4, zeroed), allocate(16, plain),
                  allocate(9, plain), allocate(16, zeroed), allocate(44, zeroed), allocate(15, plain),
                  allocate(8, plain), allocate(9, plain), reallocate(16, 4, plain)},
                 "the companions array is zero-filled (flag 2, where the steps allow flag 0 with a "
                 "count of the records stored), and trimmed before the entry is appended rather than "
                 "after: the requests are the same, in the same order"});
    r.push_back(
        {"HtmlEveryProperty",
         "INSERT_HTML",
         html({"", "", "", "", "", "", "", ""}, "", "",
              texts({"ENCODING,NESTED_NAME,COMPANION_FILE,COMPANION_URL,COMPANION_MIMETYPE,GPATH,"
                     "GPATH_URL",
                     "utf-8", "part1", "FILEREF:IMG", "logo.gif", "image/gif", "/web/img", "img"})),
         0,
         {allocate(280, zeroed), allocate(32, zeroed), allocate(5, plain), allocate(6, plain),
          allocate(44, zeroed), allocate(3, plain), allocate(8, plain), allocate(9, plain),
          allocate(8, plain), allocate(3, plain), reallocate(32, 4, plain)},
         "the companions array is zero-filled"});
    r.push_back({"HtmlNoCompanionStored",
                 "INSERT_HTML",
                 html({"", "", "", "", "", "", "", ""}, "", "", texts({"ENCODING", "utf-8"})),
                 0,
                 {allocate(280, zeroed), allocate(8, zeroed), allocate(5, plain), release(8)},
                 "with no record stored the steps shrink the array to 0 bytes; the module releases "
                 "it and leaves the array null, asking the host for no empty block"});
    // Mode x: each file argument is transcoded at its full length, blank
    // ones too; then the texts, the list (37) and each value.
    r.push_back(
        {"HtmlModeX",
         "INSERT_HTML",
         html({"FILENAME:/web/index.htm", "index.htm", "", "", "", "", "", ""}, "Start page", "lang=en",
              texts({"COMPANION_FILE,COMPANION_URL,ENCODING", "FILENAME:/web/logo.gif", "logo.gif",
                     "utf-8"})),
         mode_transcode,
         {allocate(280, zeroed), reallocate(0, 24, zeroed), allocate(36, zeroed), allocate(4, zeroed),
          allocate(14, plain), allocate(9, plain), allocate(10, zeroed), allocate(7, zeroed),
          reallocate(24, 38, zeroed), allocate(37, plain), allocate(16, zeroed), allocate(44, zeroed),
          allocate(13, plain), allocate(8, plain), allocate(5, plain), reallocate(16, 4, plain),
          release(37)},
         "the companions array is zero-filled"});

    // A nested package: the entry, then exact copies of the nested
    // package's two texts; the properties come after the append.
    const auto two_packages = [](host::Host &h, host::Module &) {
        h.add_package(1);
        h.add_package(2, "Appendix", "k=v");
    };
    r.push_back({"PackagePlain",
                 "INSERT_PACKAGE",
                 package_call(),
                 0,
                 {allocate(108, zeroed), allocate(8, plain), allocate(3, plain)},
                 "",
                 two_packages});
    r.push_back({"PackageBlankTexts",
                 "INSERT_PACKAGE",
                 package_call(),
                 0,
                 {allocate(108, zeroed)},
                 "the steps copy the nested package's blank texts into blocks of 0 bytes; the module "
                 "asks for none",
                 [](host::Host &h, host::Module &) {
                     h.add_package(1);
                     h.add_package(2);
                 }});
    r.push_back({"PackageNestedPackage",
                 "INSERT_PACKAGE",
                 package_call(),
                 0,
                 {allocate(192, zeroed), release(192), allocate(108, zeroed), allocate(8, plain),
                  allocate(3, plain)},
                 "the steps walk the nesting by recursion, which asks for no memory, and leave the "
                 "walk's own stack to the implementer: the module keeps the packages seen in one "
                 "block of 16 slots of 12 bytes, made when the walk has somewhere to go and released "
                 "before the entry is made",
                 [two_packages](host::Host &h, host::Module &m) {
                     two_packages(h, m);
                     nest_three_into_two(h, m);
                 }});
    r.push_back({"PackageEveryProperty",
                 "INSERT_PACKAGE",
                 package_call(texts({"NESTED_NAME", "appendix"})),
                 0,
                 {allocate(108, zeroed), allocate(8, plain), allocate(3, plain), allocate(9, plain)},
                 "",
                 two_packages});
    r.push_back({"PackageModeX",
                 "INSERT_PACKAGE",
                 package_call(texts({"NESTED_NAME", "appendix"})),
                 mode_transcode,
                 {allocate(108, zeroed), allocate(8, plain), allocate(3, plain),
                  reallocate(0, 12, zeroed), allocate(11, plain), allocate(9, plain), release(11)},
                 "",
                 two_packages});

    // A file: everything is read before the entry is made but its blocks
    // come after it: the property values, the name, the one-line texts and
    // the MIME type.
    r.push_back({"FilePlain",
                 "INSERT_FILE",
                 file_call(),
                 0,
                 {allocate(160, zeroed), allocate(16, plain), allocate(6, zeroed), allocate(3, zeroed),
                  allocate(10, plain)}});
    r.push_back({"FileEveryProperty",
                 "INSERT_FILE",
                 file_call(texts({"PATH,DESTINATION_FILENAME", "/data/out", "report.txt"})),
                 0,
                 {allocate(160, zeroed), allocate(10, zeroed), allocate(11, plain), allocate(16, plain),
                  allocate(6, zeroed), allocate(3, zeroed), allocate(10, plain)}});
    // Mode x: the type (4), the file argument (25), the list (25), the two
    // values, then the texts.
    r.push_back({"FileModeX",
                 "INSERT_FILE",
                 file_call(texts({"PATH,DESTINATION_FILENAME", "/data/out", "report.txt"})),
                 mode_transcode,
                 {reallocate(0, 5, zeroed), reallocate(5, 26, zeroed), allocate(16, plain),
                  allocate(25, plain), allocate(160, zeroed), allocate(10, zeroed), allocate(11, plain),
                  allocate(6, zeroed), allocate(3, zeroed), allocate(10, plain), release(25)},
                 "the name must leave the scratch buffer before the list is transcoded, and the steps "
                 "leave open what holds it until the entry takes its name: the module's copy is the "
                 "entry's name, so that block comes before the list's copy and the entry"});

    // The four library-member routines: the entry and the two one-line texts.
    for (const char *routine : {"INSERT_MDDB", "INSERT_DMDB", "INSERT_FDB", "INSERT_SQLVIEW"}) {
        r.push_back({"",
                     routine,
                     six("TEMPLIB", "CUBE", "A cube", "k=v"),
                     0,
                     {allocate(152, zeroed), allocate(6, zeroed), allocate(3, zeroed)}});
        // The call's mode does not make these transcode.
        r.push_back({"",
                     routine,
                     six("TEMPLIB", "CUBE", "A cube", "k=v"),
                     mode_transcode,
                     {allocate(152, zeroed), allocate(6, zeroed), allocate(3, zeroed)}});
    }
    r.push_back(
        {"MemberTranscodeMode",
         "INSERT_MDDB",
         six("TEMPLIB", "CUBE", "A cube", "k=v"),
         0,
         {allocate(152, zeroed), reallocate(0, 7, zeroed), allocate(6, zeroed), allocate(3, zeroed)},
         "",
         member_transcode_mode});
    // A description that loses its carriage return is shrunk to what is kept.
    r.push_back({"MemberDescriptionShrinks",
                 "INSERT_MDDB",
                 six("TEMPLIB", "CUBE", "first\r\nsecond", ""),
                 0,
                 {allocate(152, zeroed), allocate(13, zeroed), reallocate(13, 12, plain)}});
    r.push_back({"MemberDescriptionOfLineBreaksOnly",
                 "INSERT_MDDB",
                 six("TEMPLIB", "CUBE", "\n\n", ""),
                 0,
                 {allocate(152, zeroed), allocate(2, zeroed), release(2)},
                 "a text that keeps nothing would be shrunk to 0 bytes and kept with length 0, which "
                 "nothing would ever release; the module releases the block and stores no text"});

    r.push_back(
        {"RefPlain",
         "INSERT_REF",
         six("URL", "https://example.org/report", "Report", "k=v"),
         0,
         {allocate(108, zeroed), allocate(26, plain), allocate(6, zeroed), allocate(3, zeroed)}});
    r.push_back({"RefModeX",
                 "INSERT_REF",
                 six("URL", "https://example.org/report", "Report", "k=v"),
                 mode_transcode,
                 {allocate(108, zeroed), reallocate(0, 27, zeroed), allocate(26, plain),
                  allocate(6, zeroed), allocate(3, zeroed)}});

    r.push_back({"CatalogPlain",
                 "INSERT_CATALOG",
                 six("TEMPLIB", "LOOKUPS", "Lookups", "k=v"),
                 0,
                 {allocate(144, zeroed), allocate(7, zeroed), allocate(3, zeroed)}});
    // The catalog name (7), then the library name (11).
    r.push_back({"CatalogModeX",
                 "INSERT_CATALOG",
                 six("CATALOGLIB1", "LOOKUPS", "Lookups", "k=v"),
                 mode_transcode,
                 {allocate(144, zeroed), reallocate(0, 8, zeroed), reallocate(8, 12, zeroed),
                  allocate(7, zeroed), allocate(3, zeroed)},
                 "the steps cut the library name to 8 bytes before it is transcoded, so the buffer "
                 "would grow to 9; the module transcodes the whole name and cuts the result, so that "
                 "no character is cut in two, and the buffer grows to the whole name"});

    // A viewer: the list is taken before the entry, the properties applied
    // before the file argument.
    r.push_back({"ViewerPlain",
                 "INSERT_VIEWER",
                 six("FILENAME:/web/viewer.htm", "text/html", "Viewer", "k=v"),
                 0,
                 {allocate(144, zeroed), allocate(15, plain), allocate(6, zeroed), allocate(3, zeroed),
                  allocate(9, plain)}});
    r.push_back({"ViewerEveryProperty",
                 "INSERT_VIEWER",
                 six("FILENAME:/web/viewer.htm", "text/html", "Viewer", "k=v",
                     texts({"ENCODING,VIEWER_TYPE", "utf-8", "TEXT"})),
                 0,
                 {allocate(144, zeroed), allocate(5, zeroed), allocate(15, plain), allocate(6, zeroed),
                  allocate(3, zeroed), allocate(9, plain)}});
    // Mode x: the list (20), the two values, the file argument (24), the texts.
    r.push_back({"ViewerModeX",
                 "INSERT_VIEWER",
                 six("FILENAME:/web/viewer.htm", "text/html", "Viewer", "k=v",
                     texts({"ENCODING,VIEWER_TYPE", "utf-8", "TEXT"})),
                 mode_transcode,
                 {reallocate(0, 21, zeroed), allocate(20, plain), allocate(144, zeroed),
                  allocate(5, zeroed), reallocate(21, 25, zeroed), allocate(15, plain),
                  allocate(6, zeroed), allocate(3, zeroed), allocate(9, plain), release(20)}});

    // The first failure in a task: the instance state, registered at once,
    // its generator blocks, the two tables, then the message record, all
    // from the task's allocator.
    const std::string task = "main task";
    r.push_back(
        {"FirstFailureOfATask",
         "INSERT_MDDB",
         {Arg::missing(), text_arg("TEMPLIB"), text_arg("CUBE"), text_arg(""), text_arg(""), Arg::rc()},
         0,
         {from(task, allocate(132, 0x3006)), from(task, allocate(40, 0x2006)),
          from(task, allocate(80, 0x2006)), from(task, allocate(56, 0x2006)),
          from(task, allocate(68, 0x2006)), from(task, allocate(20, 0x2006)),
          from(task, allocate(60, 0x2006)), from(task, allocate(2508, 0x2006)),
          from(task, allocate(256, 0x2006)), from(task, allocate(256, 0x2006)),
          from(task, allocate(1044, 0x2006))},
         "",
         nullptr,
         Start::fresh});
    return r;
}

std::string row_name(const Row &row) {
    if (*row.name) return row.name;
    std::string n;
    bool up = true;
    for (char c : row.routine.substr(7)) {  // past "INSERT_"
        n += up ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        up = false;
    }
    return n + (row.mode == mode_transcode ? "ModeX" : "Plain");
}

void PrintTo(const Row &row, std::ostream *os) { *os << row_name(row); }

class AllocationOrder : public ::testing::TestWithParam<Row> {};

TEST_P(AllocationOrder, IsTheOneLaidDown) {
    const Row &row = GetParam();
    SCOPED_TRACE(*row.module_choice ? std::string("the module's choice: ") + row.module_choice
                                    : std::string("as laid down"));
    LoadedHost own;
    ASSERT_TRUE(own.module) << own.error;
    host::Host &h = own.host;
    h.control_block().transcoder.mode = host::TranscodeMode::always_rewrite;
    if (row.arrange) {
        row.arrange(h, *own.module);
    } else {
        h.add_package(1);
    }
    if (row.start == Start::warmed_up) {
        std::vector<Arg> warm = row.args;
        warm.at(0) = Arg::missing();
        own.module->call(row.routine, warm);
        ASSERT_NE(h.main_task().instance(), nullptr);
        ASSERT_EQ(h.control_block().record.scratch, nullptr);
    }
    h.clear_allocator_events();
    h.clear_calls();

    const CallResult r = own.module->call(row.routine, row.args, row.mode);
    ASSERT_FALSE(r.refused) << r.refusal;
    EXPECT_EQ(r.rc, row.start == Start::fresh ? rc_of(status_missing_id) : 0.0);
    EXPECT_THAT(requests_seen(h), ElementsAreArray(row.requests));
}

INSTANTIATE_TEST_SUITE_P(Routines, AllocationOrder, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row> &i) { return row_name(i.param); });

// Every listed routine has its rows here, or what it asks for is laid down nowhere.
TEST(AllocationOrderOfRoutines, HasRowsForEveryListedRoutine) {
    std::set<std::string> with_rows;
    for (const Row &row : rows()) with_rows.insert(row.routine);
    EXPECT_THAT(routines_missing_from(with_rows), ::testing::IsEmpty())
        << "routines without rows in tests/module/allocation_order_test.cpp";
}

// Registration: the names result, then the entry-point result (a word a
// routine after the first; tests/host/pinned_numbers_test.cpp pins its size),
// both from the host's allocator, before any routine runs.
TEST(AllocationOrderOfRegistration, IsTheNamesThenTheEntryPoints) {
    LoadedHost own;
    ASSERT_TRUE(own.module) << own.error;
    std::vector<std::string> seen;
    for (const std::string &line : requests_seen(own.host))
        if (line.rfind("host: ", 0) == 0) seen.push_back(line);
    EXPECT_THAT(seen, ElementsAreArray({from("host", allocate(8, 0x2006)),
                                        from("host", allocate(4 + 4 * routine_count, 0x2006))}));
}

}  // namespace
}  // namespace tvx::test
