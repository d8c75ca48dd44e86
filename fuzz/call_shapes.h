// What the random-call fuzzer builds its calls from: the routines it calls,
// the words and pieces of its texts and each routine's argument shape. Its
// own variants on purpose (lower-case names, values such as ";", "rows=10"
// and "", another order): they reach paths the exact keyword lists do not,
// and the golden fuzzer traces depend on every entry and its place. A test
// (tests/host/fuzz_lists_test.cpp) fails, naming it, for a keyword of
// tavelnix/keywords.h or a routine of TVX_ROUTINES that no list here holds.
#pragma once

#include <string>
#include <vector>

#include "routines/routines.h"

namespace tvx::fuzz {

// The routines the seeds call, in the order of the routine table when the
// seeds' traces were recorded. Fixed: a routine added later joins through a
// list of its own (docs/design.md says how), so that every existing seed
// makes the same calls.
inline const char *const fuzzed_routines[] = {
    "INSERT_DATASET", "INSERT_HTML",    "INSERT_PACKAGE", "INSERT_FILE",
    "INSERT_MDDB",    "INSERT_DMDB",    "INSERT_FDB",     "INSERT_SQLVIEW",
    "INSERT_REF",     "INSERT_CATALOG", "INSERT_VIEWER",
};

// Routines added after the seeds' list was fixed: those of TVX_ROUTINES
// the list above lacks, in list order. Each is fuzzed on its own
// (tavelnix-fuzz --routines NAME) with its golden trace
// tests/traces/fuzz-NAME.trace, which a test asks for by name.
inline std::vector<std::string> added_routines_of_list() {
    std::vector<std::string> added;
    auto add = [&added](const char *name) {
        for (const char *fuzzed : fuzzed_routines)
            if (std::string(fuzzed) == name) return;
        added.push_back(name);
    };
#define TVX_ADDED_ROUTINE(upper, lower, min, max, kind_list) add(#upper);
    TVX_ROUTINES(TVX_ADDED_ROUTINE)
#undef TVX_ADDED_ROUTINE
    return added;
}
inline const std::vector<std::string> added_routines = added_routines_of_list();

inline const char *const words[] = {
    "TRANSFORMATION_TYPE",
    "CSV_FLAG",
    "CSV_SEPARATOR",
    "DATASET_OPTIONS",
    "ALLOW_READ_PROTECTED_MEMBER",
    "PATH",
    "DESTINATION_FILENAME",
    "ENCODING",
    "VIEWER_TYPE",
    "viewer_type",
    "encoding",
    "NESTED_NAME",
    "COMPANION_FILE",
    "COMPANION_URL",
    "COMPANION_MIMETYPE",
    "GPATH",
    "GPATH_URL",
    "CSV",
    "NO_LABELS",
    "NO_VARIABLES",
    "EXTENDED",
    "YES",
    "NO",
    "HTML",
    "TEXT",
    "text",
    "BINARY",
    "URL",
    "FILENAME",
    "FILEREF",
    "MEMBER",
    "TEMPLIB",
    "csv_flag",
    "X",
    "",
};

inline const char *const pieces[] = {
    ",",
    ", ",
    " ,",
    " ",
    "  ",
    ":",
    "FILENAME:",
    "FILEREF:",
    " FILENAME : ",
    "*",
    "\n",
    "\r\n",
    "\xc3\xa9",
    "\xc3",
    ";",
    "C:\\dir\\a.htm",
    "/data/report.txt",
    "REF1",
    "ABCDEFGHI",
};

// What makes a call of a routine get far: which positions hold file
// arguments, which words fit its fixed arguments, where its property list is
// and which names and values it takes. Calls are built from these most of
// the time, and from anything at all the rest.
struct Shape {
    const char *routine;
    std::vector<int> file_positions;
    int word_position;  // a fixed argument taking one of `words`, 0 for none
    std::vector<std::string> words;
    int list_position;  // 0: no properties
    std::vector<std::string> keywords;
    std::vector<std::string> values;
};

inline const std::vector<Shape> &shapes() {
    static const std::vector<Shape> all = {
        {"INSERT_DATASET",
         {},
         0,
         {},
         7,
         {"TRANSFORMATION_TYPE", "CSV_FLAG", "CSV_SEPARATOR", "DATASET_OPTIONS",
          "ALLOW_READ_PROTECTED_MEMBER"},
         {"CSV", "NO_LABELS", "EXTENDED", "NO_VARIABLES", ";", "YES", "NO", "rows=10", ""}},
        {"INSERT_HTML",
         {2, 4, 6, 8},
         0,
         {},
         13,
         {"ENCODING", "NESTED_NAME", "COMPANION_FILE", "COMPANION_URL", "COMPANION_MIMETYPE", "GPATH",
          "GPATH_URL"},
         {"FILENAME:/web/a.gif", "FILEREF:IMG", "utf-8", "http://x/a.gif", "image/gif", "", "nest"}},
        {"INSERT_PACKAGE", {}, 0, {}, 4, {"NESTED_NAME"}, {"inner", "", "a b"}},
        {"INSERT_FILE",
         {2},
         3,
         {"TEXT", "BINARY"},
         8,
         {"PATH", "DESTINATION_FILENAME"},
         {"/srv/out", "", "name.txt"}},
        {"INSERT_REF",
         {},
         2,
         {"HTML", "DATASET", "TEXT", "BINARY", "MDDB", "DMDB", "FDB", "SQLVIEW", "URL"},
         0,
         {},
         {}},
        {"INSERT_CATALOG", {}, 0, {}, 0, {}, {}},
        {"INSERT_VIEWER",
         {2},
         0,
         {},
         7,
         {"ENCODING", "VIEWER_TYPE", "viewer_type"},
         {"HTML", "text", "latin1", ""}},
    };
    return all;
}

inline const Shape *shape_of(const std::string &routine) {
    for (const Shape &s : shapes()) {
        if (routine == s.routine) return &s;
    }
    return nullptr;
}

}  // namespace tvx::fuzz
