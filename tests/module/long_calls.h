// Each routine on its longest path, and what a host can see of a run: the
// calls the entry and page-edge tests make under different hosts and
// compare with a plain host's.
#pragma once

#include <algorithm>
#include <sstream>

#include "module_fixture.h"

namespace tvx::test {

// Each routine on its longest path: every property it takes, mode x (the
// control block's transcode mode for the library-member inserts), texts to
// copy and to fold.
struct LongCall {
    const char *routine;
    std::vector<Arg> args;
    uint8_t mode;
    bool control_block_transcodes;
};

inline std::vector<Arg> joined(std::vector<Arg> a, const std::vector<Arg> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::vector<Arg> six(const char *a, const char *b) {
    return {Arg::num(1),
            padded(a),
            padded(b),
            padded("a description\r\nover two lines "),
            padded("name=value\nother=thing"),
            Arg::rc()};
}

inline const std::vector<LongCall> &long_calls() {
    static const std::vector<LongCall> calls = {
        {"INSERT_DATASET",
         joined(six("TEMPLIB", "SCORES"), property_args("DATASET_OPTIONS,CSV_FLAG,TRANSFORMATION_TYPE",
                                                        {"rows=1", "EXTENDED", "CSV"})),
         mode_transcode, false},
        {"INSERT_HTML",
         joined(
             {Arg::num(1), padded("FILENAME:c:\\index.htm"), padded("index"), padded("FILEREF:TWO"),
              padded("two"), padded(""), padded("three"), padded("FILENAME:/4"), padded("four"),
              padded("first\r\nsecond"), padded("a=1\nb=2"), Arg::rc()},
             property_args("ENCODING,NESTED_NAME,COMPANION_FILE,COMPANION_URL,COMPANION_MIMETYPE,GPATH,"
                           "GPATH_URL",
                           {"utf-8", "sub", "FILENAME:a.css", "a.css", "text/css", "/g1", "http://g"})),
         mode_transcode, false},
        {"INSERT_PACKAGE",
         joined({Arg::num(1), Arg::num(2), Arg::rc()}, property_args("NESTED_NAME", {"inner"})),
         mode_transcode, false},
        {"INSERT_FILE",
         joined({Arg::num(1), padded("FILENAME:/data/report.txt"), padded("TEXT"), padded("text/plain"),
                 padded("two\nlines"), padded("k=v"), Arg::rc()},
                property_args("PATH,DESTINATION_FILENAME", {"/p", "d.txt"})),
         mode_transcode, false},
        {"INSERT_MDDB", six("REFLIB", "SCORES"), 0, true},
        {"INSERT_DMDB", six("REFLIB", "SCORES"), 0, true},
        {"INSERT_FDB", six("REFLIB", "SCORES"), 0, true},
        {"INSERT_SQLVIEW", six("REFLIB", "SCORES"), 0, true},
        {"INSERT_REF", six("DATASET", "lib.member"), mode_transcode, false},
        {"INSERT_CATALOG", six("LIBRARY", "CAT"), mode_transcode, false},
        {"INSERT_VIEWER",
         joined(six("FILENAME:/data/view.html", "text/html"),
                property_args("ENCODING,VIEWER_TYPE", {"latin1", "TEXT"})),
         mode_transcode, false},
    };
    return calls;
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
                out << " " << h.name_of(w);
            }
            for (uint32_t i = block.second & ~3u; i < block.second; ++i) out << " " << int{bytes[i]};
            out << "\n";
        }
    }
    return out.str();
}

}  // namespace tvx::test
