// Each routine's row for the tests over every routine: its longest path,
// a call that fails, where its library name is, and what a host can see of
// a run. The entry and page-edge tests make the longest calls under
// different hosts and compare with a plain host's; the every-routine tests
// sweep their allocations and make the failing and plain calls.
#pragma once

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "sweep.h"

namespace tvx::test {

// Each routine on its longest path: every value it reads, each a text that
// a rewriting transcoder changes and whose line break makes its copy
// shrink, every property it takes, and mode x (the control block's
// transcode mode for the library-member inserts). The entry-edge, page-edge
// and host-page tests all call these.
struct LongCall {
    const char *routine;
    std::vector<Arg> args;
    uint8_t mode;
    bool control_block_transcodes;
    // A call that fails, and its status: arguments replacing the plain ones
    // at their positions (from 1). Package 1 exists.
    std::map<int, Arg> failing;
    uint32_t failure;
    // Argument position of the library name, stored at offset 96 of the
    // entry as 8 blank-padded bytes; 0 for a routine without one.
    int library_position;
    // The texts of a plain call (the fewest arguments, each a plain value
    // of its kind) where a name will not do (a type, a file argument), by
    // position; "NAME" everywhere else.
    std::map<int, std::string> plain_texts;
    // Appended before its properties are read: a refusal after that keeps
    // the entry (its 3 blocks) in the package.
    bool appends_before_properties = false;
};

inline std::vector<Arg> joined(std::vector<Arg> a, const std::vector<Arg> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Package 1, four texts, rc.
inline std::vector<Arg> six(std::initializer_list<const char *> four) {
    std::vector<Arg> args = {Arg::num(1)};
    for (const char *v : four) args.push_back(padded(v));
    args.push_back(Arg::rc());
    return args;
}

inline const std::vector<LongCall> &long_calls() {
    static const std::vector<LongCall> calls = [] {
        std::vector<Arg> html = {Arg::num(1)};
        for (const char *f : {"FILENAME:index.htm", "index", "FILEREF:TWO", "two", "FILENAME:/3",
                              "three", "FILENAME:/4", "four", "first\r\nsecond", "a=1\r\nb=2"})
            html.push_back(padded(f));
        html.push_back(Arg::rc());
        const std::vector<Arg> member = six({"REFLIB", "SCORES", "two\r\nlines", "k=v\r\nl=w"});
        return std::vector<LongCall>{
            {"INSERT_DATASET",
             joined(six({"TEMPLIB", "SCORES", "two\r\nlines", "k=v\r\nl=w"}),
                    property_args("DATASET_OPTIONS,CSV_FLAG,TRANSFORMATION_TYPE,CSV_SEPARATOR,"
                                  "ALLOW_READ_PROTECTED_MEMBER",
                                  {"rows=1", "EXTENDED", "CSV", ";", "YES"})),
             mode_transcode,
             false,
             {{1, Arg::num(7)}},
             status_not_found,
             0,
             {}},
            {"INSERT_HTML",
             joined(html, property_args("ENCODING,NESTED_NAME,COMPANION_FILE,COMPANION_URL,"
                                        "COMPANION_MIMETYPE,GPATH,GPATH_URL",
                                        {"utf-8", "sub", "FILENAME:a.css", "a.css", "text/css", "/g",
                                         "http://g"})),
             mode_transcode,
             false,
             {{1, Arg::num(7)}},
             status_not_found,
             0,
             {{2, "FILENAME:/a.htm"},
              {4, "FILENAME:/a.htm"},
              {6, "FILENAME:/a.htm"},
              {8, "FILENAME:/a.htm"}}},
            {"INSERT_PACKAGE",
             joined({Arg::num(1), Arg::num(2), Arg::rc()}, property_args("NESTED_NAME", {"sub"})),
             mode_transcode,
             false,
             {{1, Arg::num(7)}},
             status_not_found,
             0,
             {},
             true},
            {"INSERT_FILE",
             joined({Arg::num(1), padded("FILENAME:/data/r.txt"), padded("TEXT"), padded("text/plain"),
                     padded("two\r\nlines"), padded("k=v\r\nl=w"), Arg::rc()},
                    property_args("PATH,DESTINATION_FILENAME", {"/p", "d.txt"})),
             mode_transcode,
             false,
             {{1, Arg::num(7)}},
             status_not_found,
             0,
             {{2, "FILENAME:/a.txt"}, {3, "TEXT"}}},
            {"INSERT_MDDB", member, 0, true, {{1, Arg::num(7)}}, status_not_found, 2, {}},
            {"INSERT_DMDB", member, 0, true, {{1, Arg::missing()}}, status_missing_id, 2, {}},
            {"INSERT_FDB", member, 0, true, {{1, Arg::num(7)}}, status_not_found, 2, {}},
            {"INSERT_SQLVIEW", member, 0, true, {{1, Arg::num(7)}}, status_not_found, 2, {}},
            {"INSERT_REF",
             six({"URL", "http://example.org/", "two\r\nlines", "k=v\r\nl=w"}),
             mode_transcode,
             false,
             {{2, Arg::chars("", 8)}},
             status_blank_ref_type,
             0,
             {{2, "URL"}}},
            {"INSERT_CATALOG",
             six({"LIBRARY", "CAT", "two\r\nlines", "k=v\r\nl=w"}),
             mode_transcode,
             false,
             {{3, Arg::chars("BAD NAME", 64)}},
             status_bad_name,
             2,
             {}},
            {"INSERT_VIEWER",
             joined(six({"FILENAME:/v.html", "text/html", "two\r\nlines", "k=v\r\nl=w"}),
                    property_args("ENCODING,VIEWER_TYPE", {"utf-8", "TEXT"})),
             mode_transcode,
             false,
             {{1, Arg::num(7)}},
             status_not_found,
             0,
             {{2, "FILENAME:/a.txt"}}},
        };
    }();
    return calls;
}

// What the interface page says a host sees of each routine, a row a
// routine: the used flags a call can set; the values a call passes to
// host_transcode in mode x, and how many for a call that gives them all; a
// full call's allocations in order, with the status a refusal of each gives
// (0x80149805, 0x80000803 or "the host's status"). The page's three tables
// are made from these rows (tavelnix-interface-doc, {{host_page ...}} in
// tools/interface.md.in), and the host-page tests check the page against
// the longest call above, so each row is written from the routine's steps,
// never from what the module does.
// clang-format off
#define TVX_HOST_PAGE_ROWS(X) \
    X(INSERT_DATASET, \
      "0, 1, 30, 31, 63", \
      "library name, member name, description, name/value text, the property list, " \
      "each property value (five properties here)", \
      10, \
      "entry 0x80149805; description copy 0x80000803, its shrink the host's status; " \
      "name/value text 0x80149805; `dataset_options` 0x80149805") \
    X(INSERT_HTML, \
      "0, 1, 30, 31, 63", \
      "the eight file and URL arguments (2 to 9), description, name/value text, the " \
      "property list, each property value (seven here)", \
      18, \
      "entry 0x80149805; the main file's record 0x80149805, its one-slot array " \
      "0x80149805, its name 0x80149805 and URL 0x80149805; the second, third and " \
      "fourth file's name and URL, in turn: 0x80149805, 0x80149805, 0x80149805, " \
      "0x80149805, 0x80149805, 0x80149805; description copy 0x80000803, its shrink " \
      "the host's status; name/value copy 0x80000803, its shrink the host's status; " \
      "the companion slot array 0x80000803; `encoding` 0x80149805; `nested_name` " \
      "0x80149805; the companion's record 0x80149805, name 0x80149805, URL 0x80149805 " \
      "and MIME type 0x80149805; `gpath` 0x80149805; `gpath_url` 0x80149805; the " \
      "companion array's trim the host's status") \
    X(INSERT_PACKAGE, \
      "0, 1, 30, 31, 63", \
      "the property list, each property value (one here)", \
      2, \
      "entry 0x80149805; the nested package's description 0x80149805 and name/value " \
      "text 0x80149805; `nested_name` 0x80149805") \
    X(INSERT_FILE, \
      "0, 1, 30, 31, 63", \
      "the file argument, the file type, MIME type, description, name/value text, the " \
      "property list, each property value (two here)", \
      8, \
      "entry 0x80149805; `path` 0x80149805; `destination_filename` 0x80149805; the " \
      "file name 0x80149805; description copy 0x80000803, its shrink the host's " \
      "status; name/value copy 0x80000803, its shrink the host's status; MIME type " \
      "0x80149805") \
    X(INSERT_MDDB, \
      "0, 30, 31, 63", \
      "description and name/value text, whatever the mode, and only when " \
      "`gcb->transcode_mode` is 120", \
      2, \
      "entry 0x80149805; description copy 0x80000803, its shrink the host's status; " \
      "name/value copy 0x80000803, its shrink the host's status") \
    X(INSERT_DMDB, \
      "0, 30, 31, 63", \
      "as `INSERT_MDDB`", \
      2, \
      "entry 0x80149805; description copy 0x80000803, its shrink the host's status; " \
      "name/value copy 0x80000803, its shrink the host's status") \
    X(INSERT_FDB, \
      "0, 30, 31, 63", \
      "as `INSERT_MDDB`", \
      2, \
      "entry 0x80149805; description copy 0x80000803, its shrink the host's status; " \
      "name/value copy 0x80000803, its shrink the host's status") \
    X(INSERT_SQLVIEW, \
      "0, 30, 31, 63", \
      "as `INSERT_MDDB`", \
      2, \
      "entry 0x80149805; description copy 0x80000803, its shrink the host's status; " \
      "name/value copy 0x80000803, its shrink the host's status") \
    X(INSERT_REF, \
      "0, 1, 30, 31, 63", \
      "reference text, description, name/value text (never the reference type)", \
      3, \
      "entry 0x80149805; `ref_text` 0x80149805; description copy 0x80000803, its " \
      "shrink the host's status; name/value copy 0x80000803, its shrink the host's " \
      "status") \
    X(INSERT_CATALOG, \
      "0, 30, 31, 63", \
      "library name, catalog name, description, name/value text", \
      4, \
      "entry 0x80149805; description copy 0x80000803, its shrink the host's status; " \
      "name/value copy 0x80000803, its shrink the host's status") \
    X(INSERT_VIEWER, \
      "0, 1, 4, 30, 31, 63", \
      "the file argument, MIME type, description, name/value text, the property list, " \
      "each property value (two here)", \
      7, \
      "entry 0x80149805; `encoding` 0x80000803; the file name 0x80149805; description " \
      "copy 0x80000803, its shrink the host's status; name/value copy 0x80000803, its " \
      "shrink the host's status; MIME type 0x80149805")
// clang-format on

// Packages 1 and 2, a transcoder that rewrites every text, and for the
// member inserts the control block's transcoding switched on when `mode` is x.
inline void arrange_long_call(host::Host &h, const LongCall &c, uint8_t mode) {
    h.add_package(1);
    h.add_package(2, "nested", "k=v");
    h.control_block().transcoder.mode = host::TranscodeMode::always_rewrite;
    if (c.control_block_transcodes && mode == mode_transcode)
        h.control_block().record.transcode_mode = mode_transcode;
}

// The member inserts transcode by the control block, not the frame.
inline uint8_t frame_mode(const LongCall &c, uint8_t mode) {
    return mode == mode_transcode && c.control_block_transcodes ? 0 : mode;
}

// Failing each allocation of the longest call in `mode` in turn (sweep.h).
inline Sweep long_call_sweep(const LongCall &c, uint8_t mode) {
    Sweep sweep;
    sweep.routine = c.routine;
    sweep.args = c.args;
    sweep.mode = frame_mode(c, mode);
    sweep.arrange = [call = &c, mode](host::Host &h, host::Module &) {
        arrange_long_call(h, *call, mode);
    };
    if (c.appends_before_properties) {
        sweep.kept_blocks = [](host::Host &h) -> size_t {
            return h.find_package(1)->first_entry ? 3 : 0;
        };
        sweep.after_failure = [](host::Host &, int, uint32_t) {};
    }
    return sweep;
}

// A word of a live block: what it points at, and where that is a name (a
// block, the image, the stack) its bits too, because four bytes of text can
// spell an address inside a live block by chance (the stand-in host's heap
// lies at addresses such as 0x57..., "W" and three more letters), so one
// placement names a text's word where another shows it as bits.
inline std::string word_seen(host::Host &h, uint32_t w) {
    std::string name = h.name_of(w);
    if (name.rfind("0x", 0) == 0 || name.find_first_not_of("0123456789") == std::string::npos)
        return name;
    char bits[16];
    std::snprintf(bits, sizeof bits, "~0x%08x", w);
    return name + bits;
}

// Two runs' words are the same to the host when they point at the same
// thing (their bits differ with the placement) or hold the same bits (one
// run named them by chance).
inline bool same_word(const std::string &a, const std::string &b) {
    if (a == b) return true;
    const size_t ta = a.rfind('~'), tb = b.rfind('~');
    const std::string name_a = a.substr(0, ta), name_b = b.substr(0, tb);
    if (ta != std::string::npos && tb != std::string::npos && name_a == name_b) return true;
    const std::string bits_a = ta == std::string::npos ? a : a.substr(ta + 1);
    const std::string bits_b = tb == std::string::npos ? b : b.substr(tb + 1);
    return bits_a.rfind("0x", 0) == 0 && bits_a == bits_b;
}

// What two runs showed the host, compared word by word (see same_word); a
// difference names its line and both words.
inline ::testing::AssertionResult SameToTheHost(const char *seen_expr, const char *expected_expr,
                                                const std::string &seen, const std::string &expected) {
    std::istringstream seen_lines(seen), expected_lines(expected);
    std::string seen_line, expected_line;
    for (int line = 1;; ++line) {
        const bool more_seen = static_cast<bool>(std::getline(seen_lines, seen_line));
        const bool more_expected = static_cast<bool>(std::getline(expected_lines, expected_line));
        if (!more_seen && !more_expected) return ::testing::AssertionSuccess();
        std::istringstream sw(more_seen ? seen_line : ""), ew(more_expected ? expected_line : "");
        std::vector<std::string> s{std::istream_iterator<std::string>(sw), {}};
        std::vector<std::string> e{std::istream_iterator<std::string>(ew), {}};
        bool same = more_seen == more_expected && s.size() == e.size();
        size_t k = 0;
        for (; same && k < s.size(); ++k) same = same_word(s[k], e[k]);
        if (!same)
            return ::testing::AssertionFailure()
                   << seen_expr << " and " << expected_expr << " differ at line " << line << ", word "
                   << k << ":\n  " << seen_line << "\n  " << expected_line;
    }
}

// Everything a host can see of a run: each call's rc, the service calls and
// allocations by stable names, the faults, and every block left live with
// its words by stable names (entries, their texts and their links).
inline std::string seen_by_host(host::Host &h, const std::vector<CallResult> &results) {
    std::ostringstream out;
    for (const CallResult &r : results) out << "rc " << (r.rc ? *r.rc : -1.0) << "\n";
    for (const host::ServiceCall &c : h.calls()) {
        out << c.name << " ->" << c.result;
        for (const std::string &a : c.arg_names) out << " " << a;
        for (const std::string &t : c.texts) out << " '" << t << "'";
        out << "\n";
    }
    for (const host::AllocatorEvent &e : h.allocator_events())
        out << (e.op == host::AllocatorEvent::Op::allocate ? "alloc " : "release ") << e.owner << " "
            << e.size << " " << e.flag << " b" << e.number << (e.failed ? " failed" : "") << "\n";
    for (const std::string &f : h.faults()) out << "fault " << f << "\n";
    for (host::Allocator *a : h.allocators()) {
        std::vector<std::pair<uint64_t, std::pair<const void *, uint32_t>>> blocks;
        for (const auto &[p, b] : a->live()) blocks.push_back({b.number, {p, b.size}});
        std::sort(blocks.begin(), blocks.end());
        for (const auto &[number, block] : blocks) {
            out << a->owner() << " b" << number << ":";
            const auto *bytes = static_cast<const uint8_t *>(block.first);
            for (uint32_t i = 0; i + 4 <= block.second; i += 4) {
                uint32_t w = 0;
                std::memcpy(&w, bytes + i, 4);
                out << " " << word_seen(h, w);
            }
            for (uint32_t i = block.second & ~3u; i < block.second; ++i) out << " " << int{bytes[i]};
            out << "\n";
        }
    }
    return out.str();
}

}  // namespace tvx::test
