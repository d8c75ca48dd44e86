// Each routine on its longest path, and what a host can see of a run: the
// calls the entry and page-edge tests make under different hosts and
// compare with a plain host's.
#pragma once

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "module_fixture.h"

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
             mode_transcode, false},
            {"INSERT_HTML",
             joined(html, property_args("ENCODING,NESTED_NAME,COMPANION_FILE,COMPANION_URL,"
                                        "COMPANION_MIMETYPE,GPATH,GPATH_URL",
                                        {"utf-8", "sub", "FILENAME:a.css", "a.css", "text/css", "/g",
                                         "http://g"})),
             mode_transcode, false},
            {"INSERT_PACKAGE",
             joined({Arg::num(1), Arg::num(2), Arg::rc()}, property_args("NESTED_NAME", {"sub"})),
             mode_transcode, false, true},
            {"INSERT_FILE",
             joined({Arg::num(1), padded("FILENAME:/data/r.txt"), padded("TEXT"), padded("text/plain"),
                     padded("two\r\nlines"), padded("k=v\r\nl=w"), Arg::rc()},
                    property_args("PATH,DESTINATION_FILENAME", {"/p", "d.txt"})),
             mode_transcode, false},
            {"INSERT_MDDB", member, 0, true},
            {"INSERT_DMDB", member, 0, true},
            {"INSERT_FDB", member, 0, true},
            {"INSERT_SQLVIEW", member, 0, true},
            {"INSERT_REF", six({"URL", "http://example.org/", "two\r\nlines", "k=v\r\nl=w"}),
             mode_transcode, false},
            {"INSERT_CATALOG", six({"LIBRARY", "CAT", "two\r\nlines", "k=v\r\nl=w"}), mode_transcode,
             false},
            {"INSERT_VIEWER",
             joined(six({"FILENAME:/v.html", "text/html", "two\r\nlines", "k=v\r\nl=w"}),
                    property_args("ENCODING,VIEWER_TYPE", {"utf-8", "TEXT"})),
             mode_transcode, false},
        };
    }();
    return calls;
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
