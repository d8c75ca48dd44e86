#include "tools/reference.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "routines/routines.h"
#include "tools/number_words.h"
#include "tools/script.h"

namespace tvx::run {

const std::vector<StatusInfo> &module_statuses() {
#define TVX_STATUS_INFO(name, code, meaning) {#name, code, meaning},
    static const std::vector<StatusInfo> statuses = {TVX_STATUSES(TVX_STATUS_INFO)};
#undef TVX_STATUS_INFO
    return statuses;
}

const StatusInfo *find_status(uint32_t code) {
    for (const StatusInfo &s : module_statuses())
        if (s.code == (code & host_flag_mask)) return &s;
    return nullptr;
}

int32_t message_code_of(uint32_t status) {
    const uint32_t m = status & host_flag_mask;
    if (m == 0) return 0;
    if (m == 0x801) return -1;
    const auto v = static_cast<int32_t>(((status >> 11) & 0x7ffu) * 10000u + (status & 0x7ffu));
    return (status & 0x80000000u) != 0 ? v : -v;
}

int32_t rc_of(uint32_t status, bool host_form) {
    return host_form ? host::Host::status_to_rc(status) : static_cast<int32_t>(status);
}

bool rc_is_written(uint32_t status) { return (status & host_flag_mask) != status_rc_not_numeric; }

std::string rc_text(uint32_t status, bool host_form) {
    return rc_is_written(status) ? std::to_string(rc_of(status, host_form)) : "not written";
}

namespace {

// The texts of rows that several routines share.
#define TVX_FILE_ARGUMENT                                                                             \
    "a file argument: the keyword FILENAME or FILEREF, exactly, in upper case (a lower-case one is "  \
    "refused), a colon, then the name: FILENAME:name is a path, FILEREF:name a file reference of at " \
    "most 8 bytes. Blanks around the keyword and around the name are removed; later colons belong "   \
    "to the name"
#define TVX_LINE_BREAKS                                                                                \
    "each line-break byte (line_break of the control block, a line feed unless set), with a CR right " \
    "before it, is removed; one blank takes its place unless nothing is kept before it, it ends the "  \
    "text, or a blank is on either side (so a run of breaks leaves one blank); then trailing blanks "  \
    "are removed"
#define TVX_COMMAS                                                                                     \
    " An empty name fails (0x80149838, or first 0x80149839 when no value argument is left for it): "   \
    "a list that begins with a comma or holds two commas in a row fails, while one comma at the very " \
    "end of the list is accepted, as if it were not there."
#define TVX_BLANKS_IN_LIST                                                                          \
    " Blanks before a name are skipped; a blank between a name and its comma leaves the next name " \
    "empty."
#define TVX_TRIMMED "without its trailing blanks; line breaks and leading blanks kept"
const char *const file_argument = TVX_FILE_ARGUMENT;
const char *const description = "description: " TVX_LINE_BREAKS;
const char *const any_text = "any text";

std::vector<uint32_t> member_statuses() {
    // A member name longer than the entry's room is a bad name too.
    return {status_missing_id, status_not_found, status_no_memory, status_text_no_memory,
            status_bad_name};
}

RoutineDoc member_routine(const char *name, const char *kind) {
    RoutineDoc d;
    d.name = name;
    d.summary = kind;
    d.arguments = {{1, "package identifier"},
                   {2, "library name: its first 8 bytes, blank-padded; not checked"},
                   {3, "member name, as given (at most 46 bytes)"},
                   {4, "description (transcoded when the control block's transcode_mode is x, not by "
                       "the call's mode): " TVX_LINE_BREAKS},
                   {5, "name/value text, treated like the description"},
                   {6, "rc"}};
    d.later_arguments = nullptr;
    d.rc_position = 6;
    d.list_position = 0;
    d.property_rules = nullptr;
    d.statuses = member_statuses();
    d.sample_setup = "package 1;";
    d.sample_arguments = "1, 'TEMPLIB', 'MEMBER1', 'A member', 'k=v', rc";
    return d;
}

// INSERT_DATASET: a data set and how it is to be read.
RoutineDoc dataset_doc() {
    RoutineDoc d;
    d.name = "INSERT_DATASET";
    d.summary =
        "Adds a data set, named by library and member, with how it is to be read and transformed "
        "(entry type 3, DATASET).";
    d.arguments = {{1, "package identifier"},
                   {2, "library name: its first 8 bytes, blank-padded; not checked"},
                   {3, "member name, checked by the host's name check (blank: no member name)"},
                   {4, description},
                   {5, "name/value text, " TVX_TRIMMED},
                   {6, "rc"},
                   {7, "property list: property names separated by commas (optional)"}};
    d.later_arguments = "one value per listed property, in list order";
    d.rc_position = 6;
    d.list_position = 7;
    d.property_rules =
        "Names and values are compared exactly, in upper case; values without their trailing blanks. "
        "A blank list sets nothing." TVX_BLANKS_IN_LIST TVX_COMMAS;
    d.properties = {
        {"TRANSFORMATION_TYPE",
         "CSV",
         "the data set is to be transformed into comma-separated form",
         {"CSV"}},
        {"CSV_FLAG",
         "NO_VARIABLES, NO_LABELS, EXTENDED",
         "sets one bit of csv_flags (1, 2 or 8); repeated CSV_FLAG properties combine",
         {"NO_VARIABLES", "NO_LABELS", "EXTENDED"}},
        {"CSV_SEPARATOR", any_text, "its first byte becomes csv_separator", {";"}},
        {"DATASET_OPTIONS", any_text, "kept as dataset_options; a later one replaces it", {"rows=100"}},
        {"ALLOW_READ_PROTECTED_MEMBER",
         "YES, NO",
         "sets or clears the read-protected bit of protection_flags",
         {"YES", "NO"}},
    };
    d.statuses = {status_missing_id,     status_not_found,
                  status_no_memory,      status_bad_name,
                  status_text_no_memory, status_property_without_value,
                  status_bad_property,   status_bad_transformation,
                  status_bad_flag_value, status_property_not_character};
    d.sample_setup = "package 1;";
    d.sample_arguments = "1, 'TEMPLIB', 'SALES', 'Sales', 'k=v', rc";
    return d;
}

// INSERT_HTML: up to four files, a pattern, companion files.
RoutineDoc html_doc() {
    RoutineDoc d;
    d.name = "INSERT_HTML";
    d.summary =
        "Adds an HTML item of up to four files, one of which may be a file-name pattern, with any "
        "number of companion files (entry type 2, HTML).";
    d.arguments = {
        {1, "package identifier"},
        {2, "main file: " TVX_FILE_ARGUMENT "; a FILENAME name holding '*' is a pattern (blank: none). "
            "A file goes into main_files[0] (main_count 1) with the URL of position 3; a pattern "
            "into pattern and pattern_url instead (is_pattern 1, main_files null); without either "
            "the URL is dropped. Positions 4 to 9 fill the records second_file to fourth_file in "
            "place, whose URL is kept even without a file"},
        {3, "URL of the main file"},
        {4, "second file: a file argument (blank: none)"},
        {5, "URL of the second file"},
        {6, "third file: a file argument (blank: none)"},
        {7, "URL of the third file"},
        {8, "fourth file: a file argument (blank: none)"},
        {9, "URL of the fourth file"},
        {10, "description, which must be character: " TVX_LINE_BREAKS},
        {11, "name/value text, which must be character; treated like the description"},
        {12, "rc; must be numeric. A character rc is left as it was: the module writes neither its "
             "char_arg nor the bytes it points to, builds no entry, and reports 0x8014984a through "
             "host_report_status and the task's message record"},
        {13, "property list (optional; when given, values must follow)"}};
    d.later_arguments = "one value per listed property, in list order; each must be character";
    d.rc_position = 12;
    d.list_position = 13;
    d.property_rules =
        "Names are compared exactly, in upper case. A list given without any value argument, or a blank "
        "list with values behind it, is refused." TVX_BLANKS_IN_LIST TVX_COMMAS;
    d.properties = {
        {"ENCODING", any_text, "kept as encoding", {"utf-8"}},
        {"NESTED_NAME",
         any_text,
         "kept as nested_name; a blank value marks it as given blank",
         {"part1"}},
        {"COMPANION_FILE",
         file_argument,
         "adds a companion file; may be given any number of times",
         {"FILENAME:/web/logo.gif"}},
        {"COMPANION_URL", any_text, "URL of the most recent companion file", {"logo.gif"}},
        {"COMPANION_MIMETYPE", any_text, "MIME type of the most recent companion file", {"image/gif"}},
        {"GPATH", any_text, "kept as gpath", {"/web/img"}},
        {"GPATH_URL", any_text, "kept as gpath_url", {"img"}},
    };
    d.statuses = {status_rc_not_numeric,
                  status_description_not_character,
                  status_name_value_not_character,
                  status_missing_id,
                  status_not_found,
                  status_no_memory,
                  status_bad_file_argument,
                  status_fileref_too_long,
                  status_text_no_memory,
                  status_property_not_character,
                  status_property_without_value,
                  status_bad_property,
                  status_blank_companion,
                  status_url_before_companion,
                  status_mimetype_before_companion};
    d.sample_setup = "package 1;";
    d.sample_arguments =
        "1, 'FILENAME:/web/index.htm', 'index.htm', '', '', '', '', '', '', 'Start page', 'lang=en', rc";
    return d;
}

// INSERT_PACKAGE: one package nested in another.
RoutineDoc package_doc() {
    RoutineDoc d;
    d.name = "INSERT_PACKAGE";
    d.summary = "Nests one package inside another (entry type 1, PACKAGE). The entry copies the nested "
                "package's description and name/value text into its own header, byte for byte (not "
                "trimmed, folded or transcoded; none when the package has none). It is appended before "
                "the properties are read, so a failure in the properties leaves it in the package.";
    d.arguments = {{1, "identifier of the containing package"},
                   {2, "identifier of the package to nest"},
                   {3, "rc"},
                   {4, "property list (optional; when given, values must follow)"}};
    d.later_arguments = "one value per listed property, in list order; each must be character";
    d.rc_position = 3;
    d.list_position = 4;
    d.property_rules =
        "Names are compared exactly, in upper case. A list given without any value argument, or a blank "
        "list with values behind it, is refused." TVX_BLANKS_IN_LIST TVX_COMMAS;
    d.properties = {
        {"NESTED_NAME", any_text, "kept as nested_name; a blank value gives no name", {"appendix"}},
    };
    d.statuses = {status_missing_id,     status_not_found,
                  status_self_nesting,   status_nesting_cycle,
                  status_no_memory,      status_property_not_character,
                  status_text_no_memory, status_property_without_value,
                  status_bad_property};
    d.sample_setup = "package 1; package 2 'Appendix';";
    d.sample_arguments = "1, 2, rc";
    return d;
}

// INSERT_FILE: a text or binary file.
RoutineDoc file_doc() {
    RoutineDoc d;
    d.name = "INSERT_FILE";
    d.summary =
        "Adds a text or binary file, named by file name or file reference (entry type 4, TEXT, or "
        "5, BINARY).";
    d.arguments = {{1, "package identifier"},
                   {2, "the file: " TVX_FILE_ARGUMENT},
                   {3, "file type: TEXT or BINARY, exactly, in upper case"},
                   {4, "MIME type, " TVX_TRIMMED},
                   {5, description},
                   {6, "name/value text, treated like the description"},
                   {7, "rc"},
                   {8, "property list (optional)"},
                   {9, "value of the first listed property"},
                   {10, "value of the second listed property"}};
    d.later_arguments = nullptr;
    d.rc_position = 7;
    d.list_position = 8;
    d.property_rules =
        "Names are compared exactly, in upper case. A blank list sets nothing." TVX_BLANKS_IN_LIST
            TVX_COMMAS;
    d.properties = {
        {"PATH", any_text, "kept as path", {"/data/out"}},
        {"DESTINATION_FILENAME", any_text, "kept as destination_filename", {"report.txt"}},
    };
    d.statuses = {status_missing_id,       status_not_found,
                  status_bad_file_type,    status_bad_file_argument,
                  status_fileref_too_long, status_text_no_memory,
                  status_no_memory,        status_property_without_value,
                  status_bad_property};
    d.sample_setup = "package 1;";
    d.sample_arguments = "1, 'FILENAME:/data/report.txt', 'TEXT', 'text/plain', 'Report', 'k=v', rc";
    return d;
}

// INSERT_REF: a typed reference.
RoutineDoc ref_doc() {
    RoutineDoc d;
    d.name = "INSERT_REF";
    d.summary = "Adds a typed reference to an item that lives elsewhere (entry type 10, REF).";
    d.arguments = {
        {1, "package identifier"},
        {2, "reference type: HTML, DATASET, TEXT, BINARY, MDDB, DMDB, FDB, SQLVIEW or URL, exactly, "
            "in upper case"},
        {3, "the reference text, " TVX_TRIMMED},
        {4, description},
        {5, "name/value text, treated like the description"},
        {6, "rc"}};
    d.later_arguments = nullptr;
    d.rc_position = 6;
    d.list_position = 0;
    d.property_rules = nullptr;
    d.statuses = {status_missing_id,   status_not_found, status_blank_ref_type,
                  status_bad_ref_type, status_no_memory, status_text_no_memory};
    d.sample_setup = "package 1;";
    d.sample_arguments = "1, 'URL', 'https://example.org/report', 'Report', 'k=v', rc";
    return d;
}

// INSERT_CATALOG: a catalog.
RoutineDoc catalog_doc() {
    RoutineDoc d;
    d.name = "INSERT_CATALOG";
    d.summary = "Adds a catalog, named by library and catalog name (entry type 11, CATALOG).";
    d.arguments = {{1, "package identifier"},
                   {2, "library name: its first 8 bytes, blank-padded; not checked"},
                   {3, "catalog name, checked by the host's name check (blank: no name)"},
                   {4, description},
                   {5, "name/value text, treated like the description"},
                   {6, "rc"}};
    d.later_arguments = nullptr;
    d.rc_position = 6;
    d.list_position = 0;
    d.property_rules = nullptr;
    d.statuses = {status_missing_id, status_not_found, status_no_memory, status_bad_name,
                  status_text_no_memory};
    d.sample_setup = "package 1;";
    d.sample_arguments = "1, 'TEMPLIB', 'LOOKUPS', 'Lookups', 'k=v', rc";
    return d;
}

// INSERT_VIEWER: the package's viewer file.
RoutineDoc viewer_doc() {
    RoutineDoc d;
    d.name = "INSERT_VIEWER";
    d.summary = "Adds the file the host is to use as the package's viewer (entry type 12, VIEWER).";
    d.arguments = {{1, "package identifier"},
                   {2, "the viewer file: " TVX_FILE_ARGUMENT},
                   {3, "MIME type, " TVX_TRIMMED},
                   {4, description},
                   {5, "name/value text, treated like the description"},
                   {6, "rc"},
                   {7, "property list (optional)"}};
    d.later_arguments = "one value per listed property, in list order";
    d.rc_position = 6;
    d.list_position = 7;
    d.property_rules =
        "Names and values are compared without regard to case. A blank before a comma, or before a "
        "name that a comma follows, spoils the next name. A blank list sets nothing." TVX_COMMAS;
    d.properties = {
        {"ENCODING", any_text, "kept as encoding", {"utf-8"}},
        {"VIEWER_TYPE",
         "HTML, TEXT (any case)",
         "viewer_type 1 for HTML, 2 for TEXT; 1 when not given",
         {"HTML", "TEXT", "text"}},
    };
    d.statuses = {status_missing_id,
                  status_not_found,
                  status_text_no_memory,
                  status_no_memory,
                  status_property_without_value,
                  status_bad_property,
                  status_bad_viewer_type,
                  status_bad_file_argument,
                  status_fileref_too_long,
                  status_property_not_character};
    d.sample_setup = "package 1;";
    d.sample_arguments = "1, 'FILENAME:/web/viewer.htm', 'text/html', 'Viewer', 'k=v', rc";
    return d;
}

// Each routine's reference, found by the name TVX_ROUTINES gives it and
// taken in the list's order, which is the routine table's. A listed
// routine without one gets its name alone, which the reference's test
// refuses by name.
std::vector<RoutineDoc> make_docs() {
    std::map<std::string, RoutineDoc> by_name;
    for (RoutineDoc &d : std::vector<RoutineDoc>{
             dataset_doc(),
             html_doc(),
             package_doc(),
             file_doc(),
             member_routine("INSERT_MDDB", "Adds a library member of the kind MDDB (entry type 6)."),
             member_routine("INSERT_DMDB", "Adds a library member of the kind DMDB (entry type 7)."),
             member_routine("INSERT_FDB", "Adds a library member of the kind FDB (entry type 8)."),
             member_routine("INSERT_SQLVIEW",
                            "Adds a library member of the kind SQLVIEW (entry type 9)."),
             ref_doc(),
             catalog_doc(),
             viewer_doc(),
         })
        by_name.emplace(d.name, std::move(d));
    std::vector<RoutineDoc> docs;
    auto take = [&](const char *name) {
        const auto it = by_name.find(name);
        if (it != by_name.end()) {
            docs.push_back(it->second);
        } else {
            RoutineDoc missing{};
            missing.name = name;
            missing.summary = missing.property_rules = missing.sample_setup = missing.sample_arguments =
                "";
            docs.push_back(missing);
        }
    };
#define TVX_REFERENCE_DOC(upper, lower, min, max, kind_list) take(#upper);
    TVX_ROUTINES(TVX_REFERENCE_DOC)
#undef TVX_REFERENCE_DOC
    return docs;
}

std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// Markdown table cells cannot hold a bare '|'.
std::string cell(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '|')
            out += "\\|";
        else
            out += c;
    }
    return out;
}

// A status as scripts name it too (expect rc = status_not_found).
std::string status_cell(uint32_t code) {
    const StatusInfo *info = find_status(code);
    return hex(code) + (info != nullptr ? " `" + std::string(info->name) + "`" : std::string());
}

std::string join(const std::vector<std::string> &items, const char *sep) {
    std::string out;
    for (const std::string &s : items) out += (out.empty() ? "" : sep) + s;
    return out;
}

}  // namespace

const std::vector<RoutineDoc> &routine_docs() {
    static const std::vector<RoutineDoc> docs = make_docs();
    return docs;
}

const RoutineDoc *find_routine_doc(const std::string &name) {
    const std::string n = upper(name);
    for (const RoutineDoc &d : routine_docs())
        if (n == d.name) return &d;
    return nullptr;
}

std::vector<std::string> routines_raising(uint32_t status) {
    std::vector<std::string> out;
    for (const RoutineDoc &d : routine_docs())
        for (uint32_t s : d.statuses)
            if (s == (status & host_flag_mask)) out.push_back(d.name);
    return out;
}

std::string kind_words(uint32_t code) {
    switch (code) {
    case kind_numeric: return "numeric input";
    case kind_character: return "character input";
    case kind_any_input: return "numeric or character input";
    case kind_rc: return "numeric output";
    case 0: return "not described by the table";
    default: return "kind code " + std::to_string(code);
    }
}

namespace {

// A status in hexadecimal: 1 to 8 digits, its top bit set as every failure's is.
bool read_status(const std::string &digits, uint32_t *status) {
    if (digits.empty() || digits.size() > 8) return false;
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    *status = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    return (*status & 0x80000000u) != 0;
}

// An rc in decimal: 0, negative as in the default mode, or positive as the
// host's converted form in mode 8 (the message group times 10000 plus the
// message number, each at most 0x7ff).
bool read_rc(const std::string &t, uint32_t *status, std::string *read_as) {
    const size_t first = t[0] == '-' ? 1 : 0;
    if (t.size() == first || t.size() - first > 10) return false;
    for (size_t i = first; i < t.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    if (v < 0) {
        if (v < -2147483648LL) return false;
        *status = static_cast<uint32_t>(static_cast<int32_t>(v));
        *read_as = "rc";
        return true;
    }
    if (v == 0) {
        *status = 0;
        *read_as = "rc";
        return true;
    }
    const long long group = v / 10000, number = v % 10000;
    if (group > 0x7ff || number > 0x7ff) return false;
    *status = 0x80000000u | static_cast<uint32_t>(group) << 11 | static_cast<uint32_t>(number);
    *read_as = "rc in mode 8";
    return true;
}

}  // namespace

std::optional<std::string> explain(const std::string &code_text, std::string *why) {
    std::string t = code_text;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(0, 1);
    const auto refuse = [&](const std::string &reason) -> std::optional<std::string> {
        if (why != nullptr) *why = reason;
        return std::nullopt;
    };
    if (t.empty()) return refuse("give an rc value (decimal) or a status (hexadecimal)");
    uint32_t status = 0;
    std::string read_as;
    const bool has_prefix = t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    bool all_digits = true;
    for (size_t i = t[0] == '-' ? 1 : 0; i < t.size(); ++i)
        all_digits = all_digits && std::isdigit(static_cast<unsigned char>(t[i]));
    if (has_prefix) {
        if (!read_status(t.substr(2), &status))
            return refuse(t + " is not a status: a status is 1 to 8 hexadecimal digits with the top "
                              "bit set, such as 0x80149806");
        read_as = "status";
    } else if (all_digits) {
        // Digits alone are an rc when they can be one, else a status written
        // without 0x: no rc of mode 8 has eight digits with a leading 8 to f.
        if (!read_rc(t, &status, &read_as)) {
            if (t[0] == '-' || !read_status(t, &status))
                return refuse(t + " is not an rc this module gives (a negative rc, or in mode 8 the "
                                  "message group times 10000 plus a number of at most 2047), nor a "
                                  "status in hexadecimal");
            read_as = "status";
        }
    } else {
        if (!read_status(t, &status))
            return refuse(t + " is neither an rc value (decimal) nor a status (1 to 8 hexadecimal "
                              "digits with the top bit set)");
        read_as = "status";
    }
    std::string out;
    if (status == 0) {
        out += "rc 0: success; no message is recorded\n";
        return out;
    }
    const StatusInfo *info = find_status(status);
    out += "status " + hex(status);
    if (info != nullptr) out += " (" + std::string(info->name) + ")";
    out += ", read from " + t + " as " + read_as + "\n";
    if ((status & ~host_flag_mask) != 0)
        out += "  host flags    " + hex(status & ~host_flag_mask) + " (ignored)\n";
    out += "  meaning       " +
           std::string(info ? info->meaning
                            : "not a status of the module (a host's, passed on unchanged)") +
           "\n";
    out += "  rc            " + rc_text(status, false) + " (in mode 8: " + rc_text(status, true) + ")\n";
    out += "  message_code  " + std::to_string(message_code_of(status)) + "\n";
    const std::vector<std::string> by = routines_raising(status);
    out += "  raised by     " +
           (by.size() == routine_docs().size() ? std::string("every routine")
            : by.empty()                       ? std::string("no routine of the reference")
                                               : join(by, ", ")) +
           "\n";
    out += "  message       " + host::Host::message_text(status) + "\n";
    return out;
}

namespace {

std::string page_introduction() {
    std::string md;
    md += "# Routines\n\n";
    md += "<!-- Generated by `tavelnix-run --reference` from the module's routine table, its status "
          "list and "
          "the runner's reference (tools/reference.cpp). Do not edit: regenerate it with `cmake --build "
          "<build dir> --target tavelnix-regenerate`; a test fails while it differs. -->\n\n";
    md += "The module offers " + tools::number_word(routine_count) +
          " routines. A program calls each with the arguments below; every "
          "routine "
          "writes its outcome into its numeric `rc` argument.\n\n";
    return md;
}

std::string return_codes_rules() {
    std::string md;
    md += "## Return codes\n\n";
    md += "- `rc` is 0 on success; no message is recorded then.\n";
    md += "- On failure `rc` is the failure's status read as a signed 32-bit number, so it is negative. "
          "When the "
          "call's mode is `8`, `rc` is the host's converted form instead: the message group times 10000 "
          "plus "
          "the message number.\n";
    md +=
        "- The module records the failure's message for the host: its `message_code` (the group times "
        "10000 "
        "plus the number, 659 × 10000 + n for the module's own statuses) and the host's message text.\n";
    md += "- A routine may also pass on a status of a host service unchanged, such as that of "
          "`host_realloc` "
          "when a block cannot be shrunk. `tavelnix-run --explain CODE` explains any of them.\n\n";
    return md;
}

std::string status_table() {
    std::string md;
    md += "| status | rc | rc in mode 8 | message_code | meaning | message text | given by |\n";
    md += "|---|---|---|---|---|---|---|\n";
    for (const StatusInfo &s : module_statuses()) {
        const std::vector<std::string> by = routines_raising(s.code);
        const std::string who = by.size() == routine_docs().size() ? "every routine"
                                : by.empty() ? "a routine this build does not provide"
                                             : join(by, ", ");
        md += "| " + status_cell(s.code) + " | " + rc_text(s.code, false) + " | " +
              rc_text(s.code, true) + " | " + std::to_string(message_code_of(s.code)) + " | " +
              cell(s.meaning) + " | " + cell(host::Host::message_text(s.code)) + " | " + cell(who) +
              " |\n";
    }
    md += "\n";
    return md;
}

// The kinds of the positions after the listed ones: those the table
// describes keep their kind; past them the host lets either kind through.
std::string later_kinds(const routine_descriptor &t, int next) {
    std::vector<std::string> kinds;
    for (int k = next; k <= static_cast<int>(kind_positions); ++k) {
        const std::string w = kind_words(kind_at(t.arg_kinds, k));
        if (kinds.empty() || kinds.back() != w) kinds.push_back(w);
    }
    if (kinds.empty() || kinds.back() != kind_words(0)) kinds.push_back(kind_words(0));
    return join(kinds, ", then ");
}

std::string arguments_table(const RoutineDoc &d, const routine_descriptor &t) {
    std::string md = "| position | kind | meaning |\n|---|---|---|\n";
    for (const ArgumentDoc &a : d.arguments) {
        std::string meaning = a.meaning;
        if (meaning.rfind("rc", 0) == 0)
            meaning = "`rc`: 0 on success, else the failure (see Return codes)" + meaning.substr(2);
        md += "| " + std::to_string(a.position) + " | " + kind_words(kind_at(t.arg_kinds, a.position)) +
              " | " + cell(meaning) + " |\n";
    }
    if (d.later_arguments != nullptr) {
        const int next = d.arguments.back().position + 1;
        md += "| " + std::to_string(next) + " and later | " + cell(later_kinds(t, next)) + " | " +
              cell(d.later_arguments) + " |\n";
    }
    md += "\n";
    return md;
}

std::string properties_table(const RoutineDoc &d) {
    if (d.properties.empty()) return "";
    std::string md = "Properties: the list at position " + std::to_string(d.list_position) +
                     " names them, separated by commas; the k-th name takes the k-th argument behind "
                     "the list. " +
                     d.property_rules + "\n\n";
    md += "| property | accepted values | effect |\n|---|---|---|\n";
    for (const PropertyDoc &p : d.properties)
        md += "| `" + std::string(p.name) + "` | " + cell(p.values) + " | " + cell(p.effect) + " |\n";
    md += "\n";
    return md;
}

std::string routine_statuses_table(const RoutineDoc &d) {
    std::string md = "Statuses:\n\n| status | rc | meaning | message text |\n|---|---|---|---|\n";
    for (uint32_t s : d.statuses) {
        const StatusInfo *info = find_status(s);
        md += "| " + status_cell(s) + " | " + rc_text(s, false) + " | " +
              cell(info ? info->meaning : "?") + " | " + cell(host::Host::message_text(s)) + " |\n";
    }
    md += "\n";
    return md;
}

std::string routine_section(const host::Module &module, const RoutineDoc &d) {
    std::string md = "## " + std::string(d.name) + "\n\n" + d.summary + "\n\n";
    const int slot = module.slot_of(d.name);
    if (slot < 0) return md + "This build of the module has no such routine.\n\n";
    const routine_descriptor &t = module.table()[slot];
    md += "Arguments: at least " + std::to_string(t.min_args) + ", " +
          (t.max_args == 0 ? std::string("no maximum") : "at most " + std::to_string(t.max_args)) +
          " (slot " + std::to_string(slot) + " of the routine table).\n\n";
    return md + arguments_table(d, t) + properties_table(d) + routine_statuses_table(d);
}

}  // namespace

std::string routines_markdown(const host::Module &module) {
    std::string md = page_introduction() + return_codes_rules() + status_table();
    for (const RoutineDoc &d : routine_docs()) md += routine_section(module, d);
    return md;
}

}  // namespace tvx::run
