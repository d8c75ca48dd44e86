/*
 * Explains a refused call by finding the argument its status points at. hint_for looks up the
 * routine's reference entry and, by status, hands the call to a check of its property list, file
 * arguments, package identifiers or type word. These checks reread the arguments as the script
 * wrote them and compare text with word lists expanded from the keyword macros; a name in a
 * property list is paired with its value argument by its place in the list. Only the package check
 * looks at host state. A check that finds nothing to blame returns nullopt, so a wrong guess is
 * not shown.
 */
#include "tools/hints.h"

#include <cctype>
#include <vector>

#include "tavelnix/keywords.h"
#include "tavelnix/status.h"
#include "tools/reference.h"

namespace tvx::run {

namespace {

// Keeps an entry's text and drops its code, so each list below follows its keyword macro without a
// second copy of the words.
#define TVX_HINT_WORD(text, code) text,

const char *const dataset_properties[] = {TVX_DATASET_PROPERTIES(TVX_HINT_WORD)};
const char *const transformation_values[] = {TVX_TRANSFORMATION_VALUES(TVX_HINT_WORD)};
const char *const csv_flag_values[] = {TVX_CSV_FLAG_VALUES(TVX_HINT_WORD)};
const char *const yes_no_values[] = {TVX_YES_NO_VALUES(TVX_HINT_WORD)};
const char *const file_properties[] = {TVX_FILE_PROPERTIES(TVX_HINT_WORD)};
const char *const file_types[] = {TVX_FILE_TYPES(TVX_HINT_WORD)};
const char *const html_properties[] = {TVX_HTML_PROPERTIES(TVX_HINT_WORD)};
const char *const package_properties[] = {TVX_PACKAGE_PROPERTIES(TVX_HINT_WORD)};
const char *const ref_types[] = {TVX_REF_TYPES(TVX_HINT_WORD)};
const char *const viewer_properties[] = {TVX_VIEWER_PROPERTIES(TVX_HINT_WORD)};
const char *const viewer_types[] = {TVX_VIEWER_TYPES(TVX_HINT_WORD)};
const char *const file_keywords[] = {TVX_FILE_KEYWORDS(TVX_HINT_WORD)};

#undef TVX_HINT_WORD

// A view of one of the arrays above: it owns nothing, and those arrays live as long as the
// program. Default-made it is an empty list that knows no word.
struct Words {
    const char *const *words = nullptr;
    size_t count = 0;
    bool case_blind = false;
};

// N comes from the array's type, so the count follows the macro when an entry is added.
template <size_t N> Words words(const char *const (&list)[N], bool case_blind = false) {
    return {list, N, case_blind};
}

struct ValueRule {
    const char *property;
    Words values;
};

// The routines that take properties: the names each knows, and the values
// of the properties that take only some.
struct PropertyRules {
    const char *routine;
    Words names;
    std::vector<ValueRule> values;
};

// Built on the first call and kept, so property_hint may hold a pointer to one of its rows.
const std::vector<PropertyRules> &property_rules() {
    static const std::vector<PropertyRules> rules = {
        {"INSERT_DATASET",
         words(dataset_properties),
         {{"TRANSFORMATION_TYPE", words(transformation_values)},
          {"CSV_FLAG", words(csv_flag_values)},
          {"ALLOW_READ_PROTECTED_MEMBER", words(yes_no_values)}}},
        {"INSERT_FILE", words(file_properties), {}},
        {"INSERT_HTML", words(html_properties), {}},
        {"INSERT_PACKAGE", words(package_properties), {}},
        {"INSERT_VIEWER", words(viewer_properties, true), {{"VIEWER_TYPE", words(viewer_types, true)}}},
    };
    return rules;
}

// Sizes are compared first, so a word that is only the start of another does not match. The casts
// to unsigned char matter because std::toupper is undefined for negative char values.
bool same_word(const std::string &a, const char *b, bool case_blind) {
    const std::string w = b;
    if (a.size() != w.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(w[i]);
        if (case_blind ? std::toupper(x) != std::toupper(y) : x != y) return false;
    }
    return true;
}

bool known(const Words &w, const std::string &word) {
    for (size_t i = 0; i < w.count; ++i)
        if (same_word(word, w.words[i], w.case_blind)) return true;
    return false;
}

// Ignores the list's own case_blind flag, which lets refusal tell a word in the wrong case from
// one the list lacks altogether.
bool known_in_any_case(const Words &w, const std::string &word) {
    for (size_t i = 0; i < w.count; ++i)
        if (same_word(word, w.words[i], true)) return true;
    return false;
}

std::string listed(const Words &w) {
    std::string out;
    for (size_t i = 0; i < w.count; ++i) out += std::string(i == 0 ? "" : ", ") + w.words[i];
    return out;
}

// Strips blanks only, not tabs. lead receives the number of blanks taken off the front, so a
// caller can still point at the word: "  AB " gives "AB" and 2. An all-blank string gives an empty
// one, with lead equal to its size.
std::string trimmed(const std::string &s, size_t *lead = nullptr) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    if (lead != nullptr) *lead = b;
    return s.substr(b, e - b);
}

// Where byte `offset` of a text argument stands in the script: past the
// opening quote, as long as nothing before it was written as an escape.
Location byte_at(const Value &v, size_t offset) {
    Location at = v.at;
    // An argument at column 10 with offset 3 gives column 14: one for the quote, three for the
    // bytes before.
    at.column += 1 + static_cast<int>(offset);
    return at;
}

std::string refusal(const std::string &word, const char *what, const Words &w) {
    std::string text = "'" + word + "' is not " + what + " (known: " + listed(w) + ")";
    // Only an exact-case list can refuse a word for its case alone: 'fileref' against a list
    // holding FILEREF gets this advice, while a word unknown in any case does not.
    if (!w.case_blind && known_in_any_case(w, word)) text += "; write it in upper case";
    return text;
}

// Positions count from 1. A position of 0, one past the call's arguments, and an argument that is
// not text all give null, so callers can pass a position without checking it first.
const Value *text_arg(const Statement &call, int position) {
    if (position < 1 || static_cast<size_t>(position) > call.args.size()) return nullptr;
    const Value &v = call.args[static_cast<size_t>(position) - 1];
    return v.kind == Value::Kind::text ? &v : nullptr;
}

struct ListedName {
    std::string name;
    size_t offset;  // of the name in the list
};

// Splits at each comma and keeps blank names, because a name's index also finds its value
// argument. "A, B" gives A at offset 0 and B at 3: the second field starts at 2 and has one
// leading blank. An empty list gives one blank name.
std::vector<ListedName> names_in(const std::string &list) {
    std::vector<ListedName> names;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        const std::string field =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t lead = 0;
        names.push_back({trimmed(field, &lead), start + lead});
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return names;
}

// status must come without host flags, since it is compared with the bare constants. A routine
// without a row in property_rules, or a list argument that is not text, gives no hint.
std::optional<Hint> property_hint(const Statement &call, const RoutineDoc &doc, uint32_t status) {
    const PropertyRules *rules = nullptr;
    for (const PropertyRules &r : property_rules())
        if (doc.name == std::string(r.routine)) rules = &r;
    const Value *list = rules ? text_arg(call, doc.list_position) : nullptr;
    if (list == nullptr) return std::nullopt;
    const std::vector<ListedName> names = names_in(list->text);
    if (status == status_property_without_value) {
        // Counts the arguments after the list. With the list at position 3 and 5 arguments there
        // are 2 values, so of three names the one at index 2 is the first without a value. The
        // subtraction cannot wrap: text_arg has already found list_position within the call.
        const size_t values = call.args.size() - static_cast<size_t>(doc.list_position);
        if (values >= names.size()) return std::nullopt;
        return Hint{byte_at(*list, names[values].offset),
                    "property " + std::to_string(values + 1) + " of the list, '" + names[values].name +
                        "', has no value argument: the call gives " + std::to_string(values) +
                        (values == 1 ? " value" : " values") + " after the list"};
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const ListedName &n = names[i];
        if (!known(rules->names, n.name)) {
            // Under any other status an unknown name is not what the routine complained about, so
            // no hint is given instead of one that contradicts the status.
            if (status != status_bad_property) return std::nullopt;
            if (n.name.empty())
                return Hint{byte_at(*list, n.offset), "property " + std::to_string(i + 1) +
                                                          " of the list is blank (" + doc.name +
                                                          " knows " + listed(rules->names) + ")"};
            return Hint{byte_at(*list, n.offset),
                        refusal(n.name, ("a property " + std::string(doc.name) + " knows").c_str(),
                                rules->names)};
        }
        if (status == status_bad_property) continue;
        for (const ValueRule &vr : rules->values) {
            if (!same_word(n.name, vr.property, rules->names.case_blind)) continue;
            // The value of name i stands i + 1 places after the list: with the list at position 3,
            // the second name (i = 1) has its value at position 5.
            const Value *value = text_arg(call, doc.list_position + 1 + static_cast<int>(i));
            if (value == nullptr) continue;
            const std::string word = trimmed(value->text);
            if (!known(vr.values, word))
                return Hint{value->at,
                            refusal(word, ("a value " + std::string(vr.property) + " takes").c_str(),
                                    vr.values)};
        }
    }
    return std::nullopt;
}

// Depends on the exact wording of the reference: a meaning that no longer holds this phrase drops
// its argument from the file checks.
bool is_file_argument(const char *meaning) {
    return std::string(meaning).find("a file argument") != std::string::npos;
}

// Every value of the call the reference calls a file argument: at its
// position, or as the value of a property that takes one.
std::vector<const Value *> file_values(const Statement &call, const RoutineDoc &doc) {
    // Arguments with a position of their own go in before property values, and file_hint reports
    // the first bad one in this order.
    std::vector<const Value *> values;
    for (const ArgumentDoc &a : doc.arguments)
        if (is_file_argument(a.meaning))
            if (const Value *v = text_arg(call, a.position)) values.push_back(v);
    const Value *list = doc.list_position != 0 ? text_arg(call, doc.list_position) : nullptr;
    if (list == nullptr) return values;
    const std::vector<ListedName> names = names_in(list->text);
    for (size_t i = 0; i < names.size(); ++i)
        for (const PropertyDoc &p : doc.properties)
            if (is_file_argument(p.values) && same_word(names[i].name, p.name, false))
                if (const Value *v = text_arg(call, doc.list_position + 1 + static_cast<int>(i)))
                    values.push_back(v);
    return values;
}

std::optional<Hint> file_hint(const Statement &call, const RoutineDoc &doc) {
    for (const Value *v : file_values(call, doc)) {
        // A blank value is passed over, not reported as lacking a colon.
        if (trimmed(v->text).empty()) continue;
        const size_t colon = v->text.find(':');
        const Words keywords = words(file_keywords);
        if (colon == std::string::npos)
            return Hint{v->at, quote_text(v->text) + " has no ':': write FILENAME:path or FILEREF:name"};
        size_t lead = 0;
        // Only the first colon separates the keyword, so a path may hold more of them:
        // FILENAME:C:/a has the name C:/a.
        const std::string keyword = trimmed(v->text.substr(0, colon), &lead);
        if (!known(keywords, keyword))
            return Hint{byte_at(*v, lead), refusal(keyword, "a file keyword", keywords)};
        const std::string name = trimmed(v->text.substr(colon + 1));
        // The keyword test above is exact in case, so this plain comparison suffices. The length
        // is in bytes after trimming: a name of 9 bytes is refused, blanks around it do not count.
        if (keyword == "FILEREF" && name.size() > 8)
            return Hint{byte_at(*v, colon + 1), "the file reference '" + name + "' is " +
                                                    std::to_string(name.size()) +
                                                    " bytes long; at most 8 are allowed"};
    }
    return std::nullopt;
}

std::optional<Hint> package_hint(const Statement &call, const RoutineDoc &doc, host::Host &host) {
    for (const int position : package_positions(doc)) {
        // A call may give fewer arguments than the reference describes.
        if (static_cast<size_t>(position) > call.args.size()) break;
        const Value &v = call.args[static_cast<size_t>(position) - 1];
        if (v.kind != Value::Kind::number) continue;
        const auto id = static_cast<int32_t>(v.number);
        // Without a control block no package can be looked up, so the first number given is
        // reported and the text says that no package is declared.
        if (host.has_control_block() && host.find_package(id) != nullptr) continue;
        std::string ids;
        int shown = 0, count = 0;
        if (host.has_control_block())
            for (const package *p = host.control_block().record.packages; p != nullptr; p = p->next) {
                ++count;
                // At most ten identifiers are listed while count goes on over the whole chain;
                // with 12 packages the text shows ten and then ", ...".
                if (shown < 10) ids += (shown++ == 0 ? "" : ", ") + std::to_string(p->id);
            }
        if (count > shown) ids += ", ...";
        return Hint{v.at,
                    "there is no package " + format_number(v.number) +
                        (count == 0 ? " (no package is declared)" : " (the packages are " + ids + ")")};
    }
    return std::nullopt;
}

// The argument the reference describes as `what`: its meaning starts so.
int position_of(const RoutineDoc &doc, const std::string &what) {
    for (const ArgumentDoc &a : doc.arguments)
        if (std::string(a.meaning).rfind(what, 0) == 0) return a.position;
    // No argument has position 0, so text_arg returns null for it and type_hint gives no hint.
    return 0;
}

std::optional<Hint> type_hint(const Statement &call, int position, const Words &types,
                              const char *what) {
    const Value *v = text_arg(call, position);
    if (v == nullptr) return std::nullopt;
    const std::string word = trimmed(v->text);
    if (known(types, word)) return std::nullopt;
    return Hint{v->at, refusal(word, what, types)};
}

}  // namespace

std::vector<int> package_positions(const RoutineDoc &doc) {
    std::vector<int> positions;
    for (const ArgumentDoc &a : doc.arguments) {
        const std::string m = a.meaning;
        // Both words must occur, so this too rests on how the reference phrases its meanings.
        if (m.find("identifier") != std::string::npos && m.find("package") != std::string::npos)
            positions.push_back(a.position);
    }
    return positions;
}

std::optional<Hint> hint_for(const Statement &call, const std::string &routine, uint32_t status,
                             host::Host &host) {
    const RoutineDoc *doc = find_routine_doc(routine);
    if (doc == nullptr) return std::nullopt;
    // The masked status is what the cases compare; with a host flag left in, none of them would
    // match.
    switch (status & host_flag_mask) {
    case status_bad_property:
    case status_bad_transformation:
    case status_bad_flag_value:
    case status_bad_viewer_type:
    case status_property_without_value: return property_hint(call, *doc, status & host_flag_mask);
    case status_bad_file_argument:
    case status_fileref_too_long: return file_hint(call, *doc);
    case status_not_found: return package_hint(call, *doc, host);
    case status_bad_file_type:
        return type_hint(call, position_of(*doc, "file type"), words(file_types), "a file type");
    case status_bad_ref_type:
        return type_hint(call, position_of(*doc, "reference type"), words(ref_types),
                         "a reference type");
    default: return std::nullopt;
    }
}

}  // namespace tvx::run
