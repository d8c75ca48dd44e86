// tavelnix-interface-doc: writes docs/interface.md from its template and the
// shipped headers. Offsets and sizes come from the headers' own
// static_asserts, so the page says what the compiler checks; a member whose
// offset no assert states stops the generator.
//   tavelnix-interface-doc INCLUDE_DIR TEMPLATE > docs/interface.md
#include <cctype>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/number_words.h"

namespace {

// One member line of a record, in pieces: "const char *name[4];  // note" has type "const char *",
// name "name", dims "[4]" and note "note".
struct Member {
    std::string type;
    std::string name;
    std::string dims;
    std::string note;
};

// What the headers say of one struct or union. members comes from its body, offsets and size_exprs
// from asserts that may stand anywhere; size stays empty until resolve_sizes has worked it out.
struct Record {
    bool is_union = false;
    std::string header;
    std::vector<Member> members;
    std::map<std::string, long> offsets;
    std::optional<long> size;
    // The right-hand sides of its size asserts: a number, or an expression
    // of sizes and the headers' constants; read once every header is in.
    std::vector<std::string> size_exprs;
};

struct Headers {
    std::map<std::string, Record> records;
    std::string text;          // every header, joined
    std::string routine_rows;  // the module tests' rows of each routine (long_calls.h)
};

// The order counts: the texts are joined in it, a constant is taken from its first match, and
// service blocks keep the order in which they appear.
const char *const header_names[] = {"status.h",          "host_records.h",  "call_frame.h",
                                    "module_records.h",  "host_services.h", "instance_records.h",
                                    "package_records.h", "entry_codes.h"};

// Headers and the template are small; anything larger is not one of them.
constexpr std::streamsize read_limit = 1 << 20;

std::optional<std::string> read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the limit is asked for, so a file over it shows as a count above
    // read_limit: exactly 1 MiB is accepted, one byte more is refused. A shorter file sets the
    // stream's fail bit, which is normal here, so only bad() is tested.
    std::string text(static_cast<size_t>(read_limit) + 1, '\0');
    in.read(text.data(), read_limit + 1);
    if (in.bad() || in.gcount() > read_limit) return std::nullopt;
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// Removes blanks and tabs at both ends; a string of nothing else gives an empty one.
std::string trim(const std::string &s) {
    const size_t b = s.find_first_not_of(" \t");
    const size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Reads line by line, so it depends on the headers' layout: a record opens with "struct NAME {" or
// "union NAME {" alone on its line and closes with "};" alone, and an assert counts only when the
// part matched here fits on one line. Member lines that do not fit the pattern are passed over
// without an error.
void parse_header(const std::string &file, const std::string &text, Headers &h) {
    static const std::regex open(R"(^(struct|union) (\w+) \{$)");
    // The type is matched as short as possible and must end in a blank or a star, so the last word
    // before the dimensions becomes the name and the star of a pointer stays with the type.
    static const std::regex member(R"(^\s+(.*?[\s*])(\w+)((?:\[[^\]]*\])*);\s*(?://\s*(.*))?$)");
    static const std::regex offset(R"(static_assert\(offsetof\((\w+), (\w+)\) == (\d+))");
    // Takes everything up to the comma before the message, so an expression such as 2 *
    // sizeof(int32_t) is kept whole for SizeExpression.
    static const std::regex size(R"(static_assert\(sizeof\((\w+)\) == (.+?), ")");
    std::istringstream lines(text);
    std::string line;
    Record *current = nullptr;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, m, open)) {
            // References to std::map elements survive later insertions, so current stays valid
            // when an assert below adds another record.
            current = &h.records[m[2]];
            current->is_union = m[1] == "union";
            current->header = file;
        } else if (current && line == "};") {
            current = nullptr;
        } else if (current && std::regex_match(line, m, member)) {
            current->members.push_back({trim(m[1]), m[2], m[3], m[4]});
        }
        // Asserts are looked for on every line, inside a record or not. Indexing creates the
        // record if needed, so an entry can exist without members; record_table checks for that.
        for (auto it = std::sregex_iterator(line.begin(), line.end(), offset);
             it != std::sregex_iterator(); ++it)
            h.records[(*it)[1]].offsets[(*it)[2]] = std::stol((*it)[3]);
        for (auto it = std::sregex_iterator(line.begin(), line.end(), size);
             it != std::sregex_iterator(); ++it)
            h.records[(*it)[1]].size_exprs.push_back((*it)[2]);
    }
}

// The headers' constant NAME: written `NAME = 12`, or `NAME = 0
// TVX_LIST(ONE)`, the count of the entries of the X-macro list TVX_LIST.
std::optional<long> constant_value(const Headers &h, const std::string &name);

// A size assert's right-hand side: numbers, sizeof(a record or a fixed-width
// type), the headers' NAME = VALUE constants, + - * and parentheses.
class SizeExpression {
public:
    // Reads the text once from front to back, so each evaluation needs a new object. The Headers
    // are held by reference and must outlive it.
    SizeExpression(const Headers &h, std::string text) : h_(h), text_(std::move(text)) {}

    // A recursive descent: sum is made of products, products of factors, so * binds tighter: 8 + 4
    // * 2 gives 16. Text left over after the sum, such as an operator not handled here, makes the
    // whole expression unreadable.
    std::optional<long> value() {
        const std::optional<long> v = sum();
        skip_blanks();
        if (!v || at_ != text_.size()) return std::nullopt;
        return v;
    }

private:
    void skip_blanks() {
        while (at_ < text_.size() && text_[at_] == ' ') ++at_;
    }
    bool take(char c) {
        skip_blanks();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    std::string word() {
        skip_blanks();
        const size_t from = at_;
        while (at_ < text_.size() &&
               (std::isalnum(static_cast<unsigned char>(text_[at_])) != 0 || text_[at_] == '_'))
            ++at_;
        return text_.substr(from, at_ - from);
    }
    std::optional<long> sum() {
        std::optional<long> v = product();
        while (v) {
            if (take('+')) {
                const std::optional<long> r = product();
                v = r ? std::optional<long>(*v + *r) : std::nullopt;
            } else if (take('-')) {
                const std::optional<long> r = product();
                v = r ? std::optional<long>(*v - *r) : std::nullopt;
            } else {
                break;
            }
        }
        return v;
    }
    std::optional<long> product() {
        std::optional<long> v = factor();
        while (v && take('*')) {
            const std::optional<long> r = factor();
            v = r ? std::optional<long>(*v * *r) : std::nullopt;
        }
        return v;
    }
    std::optional<long> factor() {
        if (take('(')) {
            const std::optional<long> v = sum();
            return v && take(')') ? v : std::nullopt;
        }
        const std::string w = word();
        if (w.empty()) return std::nullopt;
        if (std::isdigit(static_cast<unsigned char>(w[0])) != 0) return std::stol(w);
        if (w == "sizeof") {
            if (!take('(')) return std::nullopt;
            const std::string type = word();
            return take(')') ? size_of(type) : std::nullopt;
        }
        return constant(w);
    }
    std::optional<long> size_of(const std::string &type) const {
        static const std::map<std::string, long> fixed = {
            {"char", 1},     {"int8_t", 1},  {"uint8_t", 1}, {"int16_t", 2},
            {"uint16_t", 2}, {"int32_t", 4}, {"uint32_t", 4}};
        if (const auto f = fixed.find(type); f != fixed.end()) return f->second;
        const auto r = h_.records.find(type);
        if (r == h_.records.end() || !r->second.size) return std::nullopt;
        return r->second.size;
    }
    std::optional<long> constant(const std::string &name) const { return constant_value(h_, name); }

    const Headers &h_;
    std::string text_;
    size_t at_ = 0;
};

// Each record's size from its asserts; asserts of one record that disagree,
// or one the page cannot read, stop the generator.
bool resolve_sizes(Headers &h, std::string &error) {
    // A record's size may be written with another's, so go round until no
    // more are found.
    for (bool found = true; found;) {
        // If A is 2 * sizeof(B) and B is 8, the first round reaches A before B and finds only B,
        // the second finds A as 16, and the third finds nothing and ends the loop. Each further
        // round needs a new size, so records that refer to each other in a circle cannot keep it
        // going; the check below then reports one of them.
        found = false;
        for (auto &[name, r] : h.records) {
            if (r.size || r.size_exprs.empty()) continue;
            // Only the first assert sets the size. The others are compared with it below, once all
            // sizes that can be found are known.
            const std::optional<long> v = SizeExpression(h, r.size_exprs.front()).value();
            if (v) {
                r.size = v;
                found = true;
            }
        }
    }
    for (const auto &[name, r] : h.records)
        for (const std::string &e : r.size_exprs) {
            const std::optional<long> v = SizeExpression(h, e).value();
            if (!v) {
                error = name;
                error.append(": cannot read its size from \"").append(e).append("\"");
                return false;
            }
            if (v != r.size) {
                error = name;
                error.append(": its size asserts disagree (").append(e).append(")");
                return false;
            }
        }
    return true;
}

bool record_table(const Headers &h, const std::string &name, std::string &out, std::string &error) {
    const auto found = h.records.find(name);
    // An empty member list counts as missing: a record known only from an assert has nothing to
    // show.
    if (found == h.records.end() || found->second.members.empty()) {
        error = "no record " + name + " in the headers";
        return false;
    }
    const Record &r = found->second;
    if (!r.size) {
        error = name + ": no static_assert states its size";
        return false;
    }
    std::vector<long> at;
    for (size_t i = 0; i < r.members.size(); ++i) {
        // The first member of a record and every member of a union start at 0, so these alone may
        // go without an assert.
        const auto o = r.offsets.find(r.members[i].name);
        if (o != r.offsets.end())
            at.push_back(o->second);
        else if (i == 0 || r.is_union)
            at.push_back(0);
        else {
            error = name + "." + r.members[i].name + ": no static_assert states its offset";
            return false;
        }
    }
    std::ostringstream t;
    t << "`" << name << "` (" << (r.is_union ? "union" : "record") << ", " << *r.size
      << " bytes, `tavelnix/" << r.header
      << "`):\n\n| offset | size | member | type | note |\n|---:|---:|---|---|---|\n";
    for (size_t i = 0; i < r.members.size(); ++i) {
        // A member's size is the distance to the next offset, or to the record's end for the last,
        // so padding behind it is included: a one-byte member at 0 followed by one at 4 shows as
        // 4. In a union each member is given the full size. This needs the members in offset
        // order, which is how they are declared.
        const long end = r.is_union || i + 1 == r.members.size() ? *r.size : at[i + 1];
        const Member &m = r.members[i];
        t << "| " << at[i] << " | " << end - at[i] << " | `" << m.name << m.dims << "` | `" << m.type
          << "` | " << m.note << " |\n";
    }
    out += t.str();
    return true;
}

// The X-macro lists, their continuation lines joined.
std::string joined_macro(const Headers &h, const std::string &macro, char letter = 'X') {
    const size_t start = h.text.find("#define " + macro + "(" + letter + ")");
    if (start == std::string::npos) return "";
    std::string body;
    for (size_t i = start; i < h.text.size(); ++i) {
        if (h.text[i] == '\\' && i + 1 < h.text.size() && h.text[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (h.text[i] == '\n') break;
        body += h.text[i];
    }
    return body;
}

// X(a, b, (balanced), ...) entries: the arguments at the top level.
std::vector<std::vector<std::string>> macro_entries(const std::string &body, char letter = 'X') {
    std::vector<std::vector<std::string>> entries;
    const std::string opening = std::string(" ") + letter + "(";
    for (size_t i = body.find(opening); i != std::string::npos; i = body.find(opening, i)) {
        i += 3;
        std::vector<std::string> args(1);
        int depth = 0;
        bool in_string = false;
        for (; i < body.size(); ++i) {
            const char c = body[i];
            if (c == '"' && (i == 0 || body[i - 1] != '\\')) in_string = !in_string;
            if (!in_string && c == '(') ++depth;
            if (!in_string && c == ')' && depth-- == 0) break;
            if (!in_string && c == ',' && depth == 0)
                args.emplace_back();
            else
                args.back() += c;
        }
        for (std::string &a : args) a = trim(a);
        entries.push_back(args);
    }
    return entries;
}

std::optional<long> constant_value(const Headers &h, const std::string &name) {
    std::smatch m;
    if (std::regex_search(h.text, m, std::regex("\\b" + name + R"( = (\d+)\s*[,}\n])")))
        return std::stol(m[1]);
    if (std::regex_search(h.text, m, std::regex("\\b" + name + R"( = 0 (TVX_\w+)\(\w+\)\s*[,}])"))) {
        const auto entries = macro_entries(joined_macro(h, m[1]));
        if (!entries.empty()) return static_cast<long>(entries.size());
    }
    return std::nullopt;
}

// Joined macro lines carry their indentation along; each run of blanks becomes a single one, so a
// table cell reads as one line.
std::string collapse_blanks(const std::string &s) {
    std::string out;
    for (char c : s)
        if (c != ' ' || out.empty() || out.back() != ' ') out += c;
    return out;
}

bool statuses_table(const Headers &h, std::string &out, std::string &error) {
    const auto entries = macro_entries(joined_macro(h, "TVX_STATUSES"));
    if (entries.empty()) {
        error = "no TVX_STATUSES list";
        return false;
    }
    out += "| status | code | meaning |\n|---|---|---|\n";
    for (const auto &e : entries) {
        std::string meaning = e.size() > 2 ? e[2] : "";
        // The meaning is still C++ source. The outer quotes go first, then each closing and
        // opening pair between adjacent literals: "no such " "package" becomes no such package.
        if (meaning.size() >= 2) meaning = meaning.substr(1, meaning.size() - 2);
        meaning = std::regex_replace(meaning, std::regex(R"(\"\s*\")"), "");
        out += "| `" + e[0] + "` | `" + e[1] + "` | " + collapse_blanks(meaning) + " |\n";
    }
    return true;
}

bool services_table(const Headers &h, std::string &out, std::string &error) {
    const auto entries = macro_entries(joined_macro(h, "TVX_HOST_SERVICES"));
    if (entries.empty()) {
        error = "no TVX_HOST_SERVICES list";
        return false;
    }
    out += "| service | component | routine | parameters |\n|---|---:|---:|---|\n";
    for (const auto &e : entries) {
        std::string params = collapse_blanks(e.size() > 3 ? e[3] : "");
        // Puts the star next to the parameter's name: char * p becomes char *p.
        params = std::regex_replace(params, std::regex(R"((\w) \* )"), "$1 *");
        out += "| `" + e[0] + "` | " + e[1] + " | " + e[2] + " | `" + params + "` |\n";
    }
    return true;
}

// The "// Service: name" comment blocks of host_services.h: what the host
// must do for each service, by field.
struct Duty {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;  // in order
};

// Every service block must have exactly these fields in this order; service_duties compares them
// after setting Signature aside.
const char *const duty_fields[] = {"Does", "Returns", "Writes", "Called by"};

// Returns an empty list both when there are no blocks and when one is malformed; only the second
// sets error, and duties_sections tells them apart by that.
std::vector<Duty> service_duties(const Headers &h, std::string &error) {
    static const std::regex start(R"(^// Service: (\S+)$)");
    static const std::regex field(R"(^// ([A-Z][a-z]+(?: [a-z]+)?): (.*)$)");
    static const std::regex more(R"(^//   (.*)$)");
    std::vector<Duty> duties;
    std::istringstream lines(h.text);
    std::string line;
    std::smatch m;
    bool open = false;
    while (std::getline(lines, line)) {
        // Must be tested before the field pattern, which a "// Service: name" line also fits;
        // otherwise a block directly after another would become a field of the first.
        if (std::regex_match(line, m, start)) {
            duties.push_back({m[1], {}});
            open = true;
        } else if (open && std::regex_match(line, m, field)) {
            duties.back().fields.emplace_back(m[1], m[2]);
        } else if (open && !duties.back().fields.empty() && std::regex_match(line, m, more)) {
            duties.back().fields.back().second += " " + m[1].str();
        } else {
            // The first line that fits none of the patterns closes the block, so similar comments
            // elsewhere in the headers are not picked up as fields.
            open = false;
        }
    }
    for (const Duty &d : duties) {
        std::vector<std::string> names;
        for (const auto &f : d.fields)
            if (f.first != "Signature") names.push_back(f.first);
        if (names != std::vector<std::string>(std::begin(duty_fields), std::end(duty_fields))) {
            error = d.name + ": its block needs Does, Returns, Writes and Called by, in that order";
            return {};
        }
    }
    return duties;
}

const std::string *field_of(const Duty &d, const std::string &name) {
    for (const auto &f : d.fields)
        if (f.first == name) return &f.second;
    return nullptr;
}

// One section per service: the list's own entries first, in list order, then
// those the list cannot hold (they carry a Signature field).
bool duties_sections(const Headers &h, std::string &out, std::string &error) {
    const std::vector<Duty> duties = service_duties(h, error);
    if (duties.empty()) {
        if (error.empty()) error = "no service blocks";
        return false;
    }
    const auto entries = macro_entries(joined_macro(h, "TVX_HOST_SERVICES"));
    // Marks the blocks that a list entry has claimed, so the second loop writes each remaining
    // block and none twice.
    std::vector<bool> used(duties.size(), false);
    auto section = [&](const Duty &d, const std::string &heading, const std::string &signature) {
        out += "### " + heading + "\n\n`" + signature + "`\n\n";
        for (const auto &f : d.fields)
            if (f.first != "Signature") out += "- **" + f.first + "**: " + f.second + "\n";
        out += "\n";
    };
    for (const auto &e : entries) {
        size_t i = 0;
        while (i < duties.size() && duties[i].name != e[0]) ++i;
        if (i == duties.size()) {
            error = e[0] + ": no \"// Service: " + e[0] + "\" block says what it must do";
            return false;
        }
        // With a signature in both places the two could disagree, so the block of a listed service
        // may not carry one.
        if (field_of(duties[i], "Signature")) {
            error = e[0] + ": a listed service takes its signature from the list";
            return false;
        }
        used[i] = true;
        std::string params = collapse_blanks(e.size() > 3 ? e[3] : "");
        params = std::regex_replace(params, std::regex(R"((\w) \* )"), "$1 *");
        section(duties[i], "`" + e[0] + "` (" + e[1] + "," + e[2] + ")", "int32_t " + e[0] + params);
    }
    for (size_t i = 0; i < duties.size(); ++i) {
        if (used[i]) continue;
        const std::string *signature = field_of(duties[i], "Signature");
        if (!signature) {
            error = duties[i].name + ": not in TVX_HOST_SERVICES and no Signature field";
            return false;
        }
        // Splits a signature from a remark behind it: "int32_t f(int32_t a), by address" gives the
        // call "int32_t f(int32_t a)" and ": by address" for the heading. Without "), " the whole
        // field is the call.
        const size_t comma = signature->find("), ");
        const std::string call =
            comma == std::string::npos ? *signature : signature->substr(0, comma + 1);
        const std::string where = comma == std::string::npos ? "" : ": " + signature->substr(comma + 3);
        section(duties[i], "`" + duties[i].name + "`" + where, call);
    }
    return true;
}

// NAME = VALUE constants of the headers, with the comment on their line.
bool constants_table(const Headers &h, const std::string &names, std::string &out, std::string &error) {
    out += "| constant | value | note |\n|---|---:|---|\n";
    std::istringstream list(names);
    std::string name;
    while (list >> name) {
        // The value is copied as the header writes it, not calculated: 1 << 4 appears in the table
        // as 1 << 4.
        const std::regex constant("\\b" + name +
                                  R"( = ([^,}\n]+?)\s*(?:,|\}|\n)[^\n]*?(?://\s*(.*))?\n)");
        std::smatch m;
        if (!std::regex_search(h.text, m, constant)) {
            error = "no constant " + name + " in the headers";
            return false;
        }
        out += "| `" + name + "` | " + trim(m[1]) + " | " + trim(m[2]) + " |\n";
    }
    return true;
}

// {{size NAME}} inside a line: the record's size as its static_assert states it.
bool expand_sizes(const Headers &h, std::string &line, std::string &error) {
    static const std::regex size(R"(\{\{size (\w+)\}\})");
    std::string out;
    std::smatch m;
    while (std::regex_search(line, m, size)) {
        const auto r = h.records.find(m[1]);
        if (r == h.records.end() || !r->second.size) {
            error = "no size of " + m[1].str() + " in the headers";
            return false;
        }
        // The match refers to positions in line, so the prefix and the record's name have to be
        // used before line is replaced by the rest. Replaced text goes to out and is not searched
        // again.
        out += m.prefix().str() + std::to_string(*r->second.size);
        line = m.suffix().str();
    }
    line = out + line;
    return true;
}

// {{number NAME}} and {{words NAME}} inside a line: the value of the
// headers' constant NAME in digits or as prose says it, so a count the
// headers hold is never typed on the page.
bool expand_numbers(const Headers &h, std::string &line, std::string &error) {
    static const std::regex number(R"(\{\{(number|words) (\w+)\}\})");
    std::string out;
    std::smatch m;
    while (std::regex_search(line, m, number)) {
        const std::optional<long> value = constant_value(h, m[2]);
        if (!value) {
            error = "no constant " + m[2].str() + " in the headers";
            return false;
        }
        const int n = static_cast<int>(*value);
        out += m.prefix().str() + (m[1] == "words" ? tvx::tools::number_word(n) : std::to_string(n));
        line = m.suffix().str();
    }
    line = out + line;
    return true;
}

// "`a`", "`a` and `b`", "`a`, `b` and `c`".
std::string listed(const std::vector<std::string> &names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += "`" + names[i] + "`";
    }
    return out;
}

// {{owns BODY}} inside a line: what an entry with that body owns, with the
// size of each block, said from the body's TVX_FIELDS_ list in the list's
// words (the header says what each word means), so that the page, the
// module's disposal and the runner read one description.
bool expand_owns(const Headers &h, std::string &line, std::string &error) {
    static const std::regex owns(R"(\{\{owns (\w+)\}\})");
    std::string out;
    std::smatch m;
    while (std::regex_search(line, m, owns)) {
        const std::string body = m[1];
        const auto fields = macro_entries(joined_macro(h, "TVX_FIELDS_" + body, 'F'), 'F');
        if (fields.empty()) {
            error = "no TVX_FIELDS_" + body + " list in the headers";
            return false;
        }
        // Each kind of ownership, in the order of its first field.
        std::vector<std::string> order;
        std::map<std::string, std::vector<std::vector<std::string>>> by;
        for (const auto &f : fields) {
            if (f.size() != 5) {
                error = "TVX_FIELDS_" + body + ": a field without its five columns";
                return false;
            }
            if (f[4] == "keeps") continue;
            if (by[f[4]].empty()) order.push_back(f[4]);
            by[f[4]].push_back(f);
        }
        std::vector<std::string> parts;
        for (const std::string &kind : order) {
            const auto &fs = by[kind];
            std::vector<std::string> names;
            for (const auto &f : fs) names.push_back(f[1]);
            const std::string each = fs.size() > 1 ? ", each" : "";
            if (kind == "text")
                parts.push_back(listed(names) + each + " when its length is not 0 (the length)");
            else if (kind == "block")
                for (const auto &f : fs)
                    parts.push_back("`" + f[1] + "` when not null (`" + f[2] + "` bytes)");
            else if (kind == "terminated")
                parts.push_back(listed(names) + each + " whenever not null (length + 1)");
            else if (kind == "named")
                for (const auto &f : fs)
                    parts.push_back("`" + f[1] + "` when `" + f[2] + "` is not 0 (length + 1)");
            else if (kind == "host_file")
                for (const auto &f : fs)
                    parts.push_back("the host's file reference `" + f[1] + "` when `" + f[2] +
                                    "` is 4 (through `host_release_file`)");
            else if (kind == "file_texts")
                parts.push_back("the `name`, `url` and `spare_text` of " + listed(names) +
                                " (the length, each when not 0)");
            else if (kind == "files" || kind == "companions") {
                const std::string record = kind == "files" ? "html_file" : "html_companion";
                std::string size_line = "{{size " + record + "}}";
                if (!expand_sizes(h, size_line, error)) return false;
                const std::string texts = kind == "files" ? "`name`, `url` and `spare_text`"
                                                          : "`name`, `url`, `spare_text` and `mimetype`";
                for (const auto &f : fs) {
                    std::string part = "each non-null `";
                    part += f[1];
                    part += "[i]` (";
                    part += size_line;
                    part += " bytes) with its ";
                    part += texts;
                    part += ", then the array (`";
                    part += f[2];
                    part += "` × 4 bytes) when not null";
                    parts.push_back(std::move(part));
                }
            } else {
                error = "TVX_FIELDS_";
                error += body;
                error += ": no words for what `";
                error += kind;
                error += "` owns";
                return false;
            }
        }
        std::string said;
        for (const std::string &p : parts) said += (said.empty() ? "" : "; ") + p;
        out += m.prefix().str() + (said.empty() ? "nothing" : said);
        line = m.suffix().str();
    }
    line = out + line;
    return true;
}

// enum NAME ... { a = 1, ... } as a table of constants.
bool enum_table(const Headers &h, const std::string &name, std::string &out, std::string &error) {
    // The blank after the name excludes longer names with the same start. A failed search carries
    // npos through the next two steps, so the one test of close covers a missing enum and a
    // missing brace alike.
    const size_t at = h.text.find("enum " + name + " ");
    const size_t open = at == std::string::npos ? at : h.text.find('{', at);
    const size_t close = open == std::string::npos ? open : h.text.find('}', open);
    if (close == std::string::npos) {
        error = "no enum " + name;
        return false;
    }
    // Lists enumerators that state a value; one that relies on counting up from the one before
    // gets no row.
    static const std::regex constant(R"((\w+) = (\w+))");
    const std::string body = h.text.substr(open, close - open);
    out += "| constant | value |\n|---|---:|\n";
    for (auto it = std::sregex_iterator(body.begin(), body.end(), constant);
         it != std::sregex_iterator(); ++it)
        out += "| `" + (*it)[1].str() + "` | " + (*it)[2].str() + " |\n";
    return true;
}

// entry_codes.h: each commented group of TVX_ constants.
bool entry_codes_table(const Headers &h, std::string &out, std::string &error) {
    // The comment must stand directly before its enum, with only white space between, because its
    // text becomes the field column for each constant in that enum.
    static const std::regex group(R"(/\* ([^*]*?) \*/\s*enum \{([^}]*)\})");
    static const std::regex constant(R"((TVX_\w+) = (\w+))");
    out += "| field | constant | value |\n|---|---|---:|\n";
    bool any = false;
    for (auto g = std::sregex_iterator(h.text.begin(), h.text.end(), group); g != std::sregex_iterator();
         ++g) {
        const std::string body = (*g)[2];
        for (auto it = std::sregex_iterator(body.begin(), body.end(), constant);
             it != std::sregex_iterator(); ++it) {
            out += "| " + (*g)[1].str() + " | `" + (*it)[1].str() + "` | " + (*it)[2].str() + " |\n";
            any = true;
        }
    }
    if (!any) error = "no entry codes";
    return any;
}

// The contents of the string literals in a macro argument, joined (the
// pieces a long text is written in), or the argument itself when it holds
// none (a number).
std::string literal_text(const std::string &arg) {
    if (arg.find('"') == std::string::npos) return arg;
    std::string out;
    bool in_string = false;
    for (size_t i = 0; i < arg.size(); ++i) {
        if (arg[i] == '"' && (i == 0 || arg[i - 1] != '\\')) {
            in_string = !in_string;
            continue;
        }
        if (in_string) out += arg[i];
    }
    return out;
}

// {{host_page COLUMN}}: the rows of one of the page's tables on what a host
// sees of each routine (used_flags, transcodings, allocations), from
// TVX_HOST_PAGE_ROWS in the module tests' long_calls.h, which the host-page
// tests hold against each routine's longest call.
bool host_page_table(const Headers &h, const std::string &column, std::string &out, std::string &error) {
    Headers rows;
    rows.text = h.routine_rows;
    const auto entries = macro_entries(joined_macro(rows, "TVX_HOST_PAGE_ROWS"));
    if (entries.empty()) {
        error = "no TVX_HOST_PAGE_ROWS list in the routines' rows";
        return false;
    }
    for (const auto &e : entries) {
        if (e.size() != 5) {
            error = "TVX_HOST_PAGE_ROWS: the row of " + e[0] + " has " + std::to_string(e.size()) +
                    " cells, not 5";
            return false;
        }
        const std::string name = "| `" + e[0] + "` | ";
        if (column == "used_flags")
            out += name + literal_text(e[1]) + " |\n";
        else if (column == "transcodings")
            out += name + literal_text(e[2]) + " | " + literal_text(e[3]) + " |\n";
        else if (column == "allocations")
            out += name + literal_text(e[4]) + " |\n";
        else {
            error = "no column " + column + " in TVX_HOST_PAGE_ROWS";
            return false;
        }
    }
    return true;
}

// One line of the template: a directive's table, or the line with its sizes.
bool write_line(const Headers &h, std::string line, std::string &out, std::set<std::string> &shown,
                std::string &error) {
    static const std::regex directive(R"(^\{\{(\w+)(?: ([\w ]+))?\}\}$)");
    static const std::regex size(R"(\{\{size (\w+)\}\})");
    std::smatch m;
    if (!std::regex_match(line, m, directive)) {
        // A size in a table row: the row of the record in the table of what
        // entries own.
        if (line.starts_with("| "))
            for (auto it = std::sregex_iterator(line.begin(), line.end(), size);
                 it != std::sregex_iterator(); ++it)
                shown.insert("row " + (*it)[1].str());
        if (!expand_owns(h, line, error) || !expand_sizes(h, line, error) ||
            !expand_numbers(h, line, error))
            return false;
        out += line + "\n";
        return true;
    }
    if (m[1] == "record") {
        shown.insert("record " + m[2].str());
        return record_table(h, m[2], out, error);
    }
    if (m[1] == "enum") return enum_table(h, m[2], out, error);
    if (m[1] == "statuses") return statuses_table(h, out, error);
    if (m[1] == "entry_codes") return entry_codes_table(h, out, error);
    if (m[1] == "services") return services_table(h, out, error);
    if (m[1] == "service_duties") return duties_sections(h, out, error);
    if (m[1] == "constants") return constants_table(h, m[2], out, error);
    if (m[1] == "host_page") return host_page_table(h, m[2], out, error);
    error = "unknown directive " + line;
    return false;
}

// Every kind of TVX_ENTRY_KINDS has its body record's section and its row
// in the table of what entries own, so a kind the page lacks stops it.
bool kinds_shown(const Headers &h, const std::set<std::string> &shown, std::string &error) {
    const auto kinds = macro_entries(joined_macro(h, "TVX_ENTRY_KINDS"));
    if (kinds.empty()) {
        error = "no TVX_ENTRY_KINDS list";
        return false;
    }
    for (const auto &k : kinds) {
        // The third argument names the kind's body record; an entry without one has nothing to
        // look for.
        if (k.size() < 3) continue;
        const std::string kind = "entry kind " + k[0] + " (" + k[1] + ")";
        if (shown.count("record " + k[2]) == 0) {
            error = kind + ": the template has no {{record " + k[2] + "}}";
            return false;
        }
        if (shown.count("row " + k[2]) == 0) {
            error = kind + ": the table of what entries own has no row with {{size " + k[2] + "}}";
            return false;
        }
    }
    return true;
}

int generate(int argc, char **argv) {
    if (argc != 4) {
        std::fputs("usage: tavelnix-interface-doc INCLUDE_DIR TEMPLATE ROUTINE_ROWS\n", stderr);
        return 2;
    }
    Headers h;
    for (const char *name : header_names) {
        const std::string path = std::string(argv[1]) + "/tavelnix/" + name;
        const auto text = read(path);
        if (!text) {
            std::fprintf(stderr, "tavelnix-interface-doc: cannot read %s\n", path.c_str());
            return 1;
        }
        parse_header(name, *text, h);
        h.text += *text;
    }
    const auto rows = read(argv[3]);
    if (!rows) {
        std::fprintf(stderr, "tavelnix-interface-doc: cannot read %s\n", argv[3]);
        return 1;
    }
    h.routine_rows = *rows;
    const auto page = read(argv[2]);
    if (!page) {
        std::fprintf(stderr, "tavelnix-interface-doc: cannot read %s\n", argv[2]);
        return 1;
    }
    std::string error;
    bool ok = resolve_sizes(h, error);
    std::istringstream lines(*page);
    std::string line;
    std::string out;
    std::set<std::string> shown;
    while (ok && std::getline(lines, line)) ok = write_line(h, line, out, shown, error);
    if (!ok || !kinds_shown(h, shown, error)) {
        std::fprintf(stderr, "tavelnix-interface-doc: %s\n", error.c_str());
        return 1;
    }
    std::fputs(out.c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        // A number too large for long also ends up in the handler below, since std::stol throws on
        // it.
        return generate(argc, argv);
    } catch (const std::exception &e) {  // std::regex and allocation failures
        std::fprintf(stderr, "tavelnix-interface-doc: %s\n", e.what());
        return 1;
    }
}
