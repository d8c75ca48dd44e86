/*
 * Describes the fields of each kind of package entry in constexpr tables, so that one row yields
 * both the JSON value of a field and its piece of a text line. A caller looks a kind up by its
 * code, walks its rows and calls their functions on the entry; the header rows hold what entries
 * of all kinds share. The readers build on the small JSON helpers, the text functions on Line,
 * which joins pieces and drops empty ones. Static assertions tie the tables to the module's own
 * lists, so a mismatch stops the build. The shape functions at the end describe the same JSON as
 * types, for code that must know a member before it has a value.
 */
#include "tools/entry_fields.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <set>

#include "host/host.h"
#include "tavelnix/entry_codes.h"
#include "tavelnix/keywords.h"
#include "tools/script.h"

namespace tvx::run {

namespace {

// Pairs a code with its spelling. Tables are searched from the front, so of two rows with the same
// code the first gives the name. The bit tables use the code as a mask instead.
struct CodeName {
    int32_t code;
    const char *name;
};

// The names the routines read in their arguments, from the module's own
// lists; 0 is "none" where an entry may hold it.
#define TVX_CODE_NAME(text, code) {code, text},
// The host file reference is no keyword of the list, so its row is added by hand after the
// expanded ones.
constexpr CodeName forms[] = {
    {0, "none"}, TVX_FILE_KEYWORDS(TVX_CODE_NAME){file_form_host_ref, "host file reference"}};
constexpr CodeName ref_types[] = {TVX_REF_TYPES(TVX_CODE_NAME)};
constexpr CodeName viewer_types[] = {{0, "none"}, TVX_VIEWER_TYPES(TVX_CODE_NAME)};
constexpr CodeName transformations[] = {{0, "none"}, TVX_TRANSFORMATION_VALUES(TVX_CODE_NAME)};
// The bit tables need no "none" row: a mask of 0 matches no row and gives an empty list of names.
constexpr CodeName csv_flag_bits[] = {TVX_CSV_FLAG_VALUES(TVX_CODE_NAME)};
#undef TVX_CODE_NAME
constexpr CodeName protection_bits[] = {{TVX_PROTECTION_READ_PROTECTED, "ALLOW_READ_PROTECTED_MEMBER"}};

// A code without a row comes back as its decimal digits, so a damaged or new code still shows in
// both views instead of being lost.
template <size_t N> std::string name_in(const CodeName (&table)[N], int32_t code) {
    for (const CodeName &c : table)
        if (c.code == code) return c.name;
    return std::to_string(code);
}

// Names the known bits in table order, then writes what is left as one hex number per bit, lowest
// first. With a table that knows only 0x1, the bits 0x5 give that row's name and then "0x4", so no
// set bit goes unreported.
template <size_t N> std::vector<std::string> bit_names(const CodeName (&table)[N], uint32_t bits) {
    std::vector<std::string> names;
    uint32_t known = 0;
    for (const CodeName &c : table) {
        known |= static_cast<uint32_t>(c.code);
        if ((bits & static_cast<uint32_t>(c.code)) != 0) names.push_back(c.name);
    }
    // The shift moves the bit out of the 32-bit word after 0x80000000, which leaves 0 and ends the
    // loop; this is well defined because b is unsigned.
    for (uint32_t b = 1; b != 0; b <<= 1)
        if ((bits & b) != 0 && (known & b) == 0) {
            // The longest text is "0x80000000", 10 characters and a terminator, so 16 bytes hold
            // any single bit.
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%x", b);
            names.push_back(buf);
        }
    return names;
}

// The comma goes in front of a name once there is one before it. No bits give an empty string,
// which is why callers test the flags before they write a label.
template <size_t N> std::string joined_bits(const CodeName (&table)[N], uint32_t bits) {
    std::string names;
    for (const std::string &n : bit_names(table, bits)) names += (names.empty() ? "" : ",") + n;
    return names;
}

// ---------------------------------------------------------------- JSON forms

// A terminated text: null when there is no block, so that "not given" and
// "given blank" stay apart.
Json terminated_json(const char *p, int32_t len) {
    // A block of length 0 goes on to text_json and becomes length 0 with an empty text, while a
    // null pointer becomes a JSON null whatever the length says.
    if (p == nullptr) return Json();
    return text_json(p, len);
}

// A fixed field: its significant bytes, without the padding.
Json field_json(const char *p, int32_t len, int32_t room) {
    // The length comes from the entry and may be wrong. One outside the field would read past its
    // end, so the text becomes null and the length is kept as found: a length of 40 in a room of
    // 32 gives length 40 and a null text.
    if (len < 0 || len > room) {
        Json j = Json::object();
        json_add(j, "length", json_integer(len));
        json_add(j, "text", Json());
        return j;
    }
    return text_json(p, len);
}

// The number stands beside the name so that a reader can tell a real name from the digits that
// name_in returns for an unknown code.
template <size_t N> Json code_json(const CodeName (&table)[N], int32_t code) {
    Json j = Json::object();
    json_add(j, "code", json_integer(code));
    json_add(j, "name", json_string(name_in(table, code)));
    return j;
}

// The whole mask is kept next to the names, so the value can be read back without parsing them.
template <size_t N> Json bits_json(const CodeName (&table)[N], uint32_t bits) {
    Json j = Json::object();
    json_add(j, "bits", json_integer(bits));
    Json names = Json::array();
    for (const std::string &n : bit_names(table, bits)) names.push_back(json_string(n));
    json_add(j, "names", std::move(names));
    return j;
}

// A package is written by its id alone. Writing its contents here would pull a whole nested
// package into the field, and would not end if packages referred to each other.
Json package_ref_json(const package *p) {
    if (p == nullptr) return Json();
    return json_integer(p->id);
}

// An empty slot becomes a JSON null rather than being left out, so that positions in the output
// match the slots of the array.
Json html_file_json(const html_file *f) {
    if (f == nullptr) return Json();
    Json j = Json::object();
    json_add(j, "form", code_json(forms, f->form));
    json_add(j, "name", text_json(f->name, f->name_len));
    json_add(j, "url", text_json(f->url, f->url_len));
    json_add(j, "spare_text", text_json(f->spare_text, f->spare_len));
    return j;
}

Json property_chain_json(const property_record *first) {
    Json list = Json::array();
    std::set<const property_record *> seen;
    // The insert fails at a record already met, which ends the walk when a chain loops back on
    // itself: A, B, A gives A and B once each. Without the set such a chain would fill memory.
    for (const property_record *r = first; r != nullptr && seen.insert(r).second; r = r->next) {
        Json j = Json::object();
        json_add(j, "name", terminated_json(r->name, r->name_len));
        Json values = Json::array();
        for (int32_t i = 0; i < r->value_count; ++i) {
            // The cast is there for the accessor, which takes a record that is not const; the
            // value is just read.
            const property_value *v = property_value_at(const_cast<property_record *>(r), i);
            values.push_back(terminated_json(v->text, v->text_len));
        }
        json_add(j, "values", std::move(values));
        list.push_back(std::move(j));
    }
    return list;
}

// The reference to an array carries the size of the field, so the whole room is written with its
// padding blanks. The text view trims them instead.
Json libname_json(const char (&libname)[libname_room]) {
    return json_string(std::string(libname, sizeof libname));
}

// ---------------------------------------------------------------- text forms

std::string trimmed(const char *p, size_t n) {
    while (n > 0 && p[n - 1] == ' ') --n;
    return std::string(p, n);
}

// Returns an empty string for a file with no form, name or URL, and Line::add then drops it, so an
// unused file leaves no trace. The name part appears when the form or the name length is set; a
// file with just a URL reads as the label, two blanks and the url piece.
std::string file_piece(const std::string &label, const html_file &f) {
    if (f.form == 0 && f.name_len == 0 && f.url_len == 0) return {};
    Line l;
    std::string head = label;
    if (f.form != 0 || f.name_len != 0)
        head += " " + name_in(forms, f.form) + " " + quote_or_no_block(f.name, f.name_len);
    l.add(head);
    l.text("url", f.url, f.url_len);
    l.text("spare_text", f.spare_text, f.spare_len);
    return l.str();
}

// The name is blank-padded to its full room, so it is trimmed before quoting.
void library_text(Line &l, const char (&libname)[libname_room]) {
    l.add("library " + quote_text(trimmed(libname, sizeof libname)));
}

// Applies the same bounds as field_json, so both views agree on which lengths can be read. A bad
// length is printed in place of the name, as in "member <length 40>" for a room of 32.
void member_text(Line &l, const char *name, int32_t len, int32_t room) {
    if (len >= 0 && len <= room)
        l.add("member " + quote_text(std::string(name, static_cast<size_t>(len))));
    else
        l.add("member <length " + std::to_string(len) + ">");
}

// ---------------------------------------------------------------- the kinds

template <typename Body> const Body &body(const package_entry *e) { return host::as<Body>(e); }

// The common readers and pieces, so that a row names only its members.
template <typename Body, auto text, auto length> Json text_reader(const package_entry *e) {
    // The members are template arguments, so each use is a function of its own that a constexpr
    // row can name without any captured state.
    const Body &b = body<Body>(e);
    return text_json(b.*text, b.*length);
}
// Differs from text_reader in the null case: a missing block gives a plain null here, not an
// object with a length. The choice must match the shape written in the row.
template <typename Body, auto text, auto length> Json terminated_reader(const package_entry *e) {
    const Body &b = body<Body>(e);
    return terminated_json(b.*text, b.*length);
}
// The label comes from the caller. The pieces that leave this parameter unnamed print a fixed word
// or a value of their own instead.
template <typename Body, auto text, auto length>
void text_piece(Line &l, const package_entry *e, const char *name) {
    const Body &b = body<Body>(e);
    l.text(name, b.*text, b.*length);
}
// Unlike text_piece, this writes a quoted empty text for a block of length 0, so a text given
// blank can be seen in the line.
template <typename Body, auto text, auto length>
void terminated_piece(Line &l, const package_entry *e, const char *name) {
    const Body &b = body<Body>(e);
    l.terminated(name, b.*text, b.*length);
}

// A library member: the library's name, blank-padded, and the member's.
template <typename Body> Json libname_reader(const package_entry *e) {
    return libname_json(body<Body>(e).libname);
}
template <typename Body> void library_piece(Line &l, const package_entry *e, const char *) {
    library_text(l, body<Body>(e).libname);
}
// The room is an argument because the kinds bound their member names differently: dataset and
// catalog entries use tvx_checked_name_room, member entries library_member_room.
template <typename Body, int32_t room> Json member_reader(const package_entry *e) {
    const Body &b = body<Body>(e);
    return field_json(b.member_name, b.member_name_length, room);
}
template <typename Body, int32_t room> void member_piece(Line &l, const package_entry *e, const char *) {
    const Body &b = body<Body>(e);
    member_text(l, b.member_name, b.member_name_length, room);
}

// A file's name, led by its form.
template <typename Body> void form_and_name_piece(Line &l, const package_entry *e, const char *) {
    // One piece covers two fields, so the form row of the same table has no text function; giving
    // it one would print the form twice.
    const Body &b = body<Body>(e);
    l.add(name_in(forms, b.form) + " " + quote_or_no_block(b.name, b.name_len));
}
template <typename Body> Json form_reader(const package_entry *e) {
    return code_json(forms, body<Body>(e).form);
}

// A row holds the field's name, its shape, its JSON reader, its text function and a number. The
// number is 0 exactly where the text function is null; the others are distinct within a table and
// need not follow the order of the rows. Code that walks the rows must expect a null text
// function.
constexpr FieldRow nested_package_fields[] = {
    {"nested_package", Shape::package_ref,
     [](const package_entry *e) {
         return package_ref_json(body<nested_package_entry>(e).nested_package);
     },
     [](Line &l, const package_entry *e, const char *) {
         const package *p = body<nested_package_entry>(e).nested_package;
         // An entry may hold no package, so the pointer is tested before its id is read.
         l.add(p ? "package " + std::to_string(p->id) : "no package");
     },
     1},
    {"nested_name", Shape::terminated,
     terminated_reader<nested_package_entry, &nested_package_entry::nested_name,
                       &nested_package_entry::nested_name_len>,
     terminated_piece<nested_package_entry, &nested_package_entry::nested_name,
                      &nested_package_entry::nested_name_len>,
     2},
};

// Counts and the pattern flag have no text function: in a line the files and the pattern
// themselves show what was given.
constexpr FieldRow html_fields[] = {
    {"main_count", Shape::integer,
     [](const package_entry *e) { return json_integer(body<html_entry>(e).main_count); }, nullptr, 0},
    {"main_files", Shape::files,
     [](const package_entry *e) {
         const auto &b = body<html_entry>(e);
         Json mains = Json::array();
         // The array is tested before the count is used, so a count of 2 without an array gives an
         // empty list, and main_count still shows the 2.
         for (int32_t i = 0; b.main_files != nullptr && i < b.main_count; ++i)
             mains.push_back(html_file_json(b.main_files[i]));
         return mains;
     },
     [](Line &l, const package_entry *e, const char *) {
         const auto &b = body<html_entry>(e);
         // Empty slots are passed over here, while the JSON keeps a null for them.
         for (int32_t i = 0; b.main_files != nullptr && i < b.main_count; ++i)
             if (b.main_files[i] != nullptr) l.add(file_piece("main", *b.main_files[i]));
     },
     1},
    {"companion_count", Shape::integer,
     [](const package_entry *e) { return json_integer(body<html_entry>(e).companion_count); }, nullptr,
     0},
    {"companions", Shape::companions,
     [](const package_entry *e) {
         const auto &b = body<html_entry>(e);
         Json companions = Json::array();
         for (int32_t i = 0; b.companions != nullptr && i < b.companion_count; ++i) {
             const html_companion *c = b.companions[i];
             // The slot is tested before the address of its file is formed, and a null one becomes
             // a JSON null. That is no object, so the mimetype may be added just when there is a
             // companion.
             Json cj = html_file_json(c == nullptr ? nullptr : &c->file);
             if (c != nullptr) json_add(cj, "mimetype", text_json(c->mimetype, c->mimetype_len));
             companions.push_back(std::move(cj));
         }
         return companions;
     },
     [](Line &l, const package_entry *e, const char *) {
         const auto &b = body<html_entry>(e);
         for (int32_t i = 0; b.companions != nullptr && i < b.companion_count; ++i) {
             const html_companion *c = b.companions[i];
             if (c == nullptr) {
                 // An empty slot is named in the line, and the rest of the round is skipped
                 // because both pieces below read through the pointer.
                 l.add("companion <empty slot>");
                 continue;
             }
             l.add(file_piece("companion", c->file));
             l.text("mimetype", c->mimetype, c->mimetype_len);
         }
     },
     6},
    {"second_file", Shape::file,
     [](const package_entry *e) { return html_file_json(&body<html_entry>(e).second_file); },
     [](Line &l, const package_entry *e, const char *) {
         // The file lies inside the entry, not behind a pointer, so the JSON has an object for it
         // even when unused; the text view drops it through the empty piece.
         l.add(file_piece("second", body<html_entry>(e).second_file));
     },
     3},
    {"third_file", Shape::file,
     [](const package_entry *e) { return html_file_json(&body<html_entry>(e).third_file); },
     [](Line &l, const package_entry *e, const char *) {
         l.add(file_piece("third", body<html_entry>(e).third_file));
     },
     4},
    {"fourth_file", Shape::file,
     [](const package_entry *e) { return html_file_json(&body<html_entry>(e).fourth_file); },
     [](Line &l, const package_entry *e, const char *) {
         l.add(file_piece("fourth", body<html_entry>(e).fourth_file));
     },
     5},
    {"encoding", Shape::text, text_reader<html_entry, &html_entry::encoding, &html_entry::encoding_len>,
     text_piece<html_entry, &html_entry::encoding, &html_entry::encoding_len>, 7},
    {"is_pattern", Shape::integer,
     [](const package_entry *e) { return json_integer(body<html_entry>(e).is_pattern); }, nullptr, 0},
    // The pattern's piece shows its URL too, and only for a pattern.
    {"pattern", Shape::text,
     [](const package_entry *e) {
         const auto &b = body<html_entry>(e);
         return text_json(b.pattern, b.pattern_len);
     },
     [](Line &l, const package_entry *e, const char *) {
         const auto &b = body<html_entry>(e);
         // Either sign is enough: a set flag or a length other than 0 lets both pieces through,
         // and each still leaves itself out when its own length is 0.
         if (b.is_pattern == 0 && b.pattern_len == 0) return;
         l.text("pattern", b.pattern, b.pattern_len);
         l.text("pattern_url", b.pattern_url, b.pattern_url_len);
     },
     2},
    {"pattern_url", Shape::text,
     [](const package_entry *e) {
         const auto &b = body<html_entry>(e);
         return text_json(b.pattern_url, b.pattern_url_len);
     },
     nullptr, 0},
    {"nested_name", Shape::terminated,
     terminated_reader<html_entry, &html_entry::nested_name, &html_entry::nested_name_len>,
     terminated_piece<html_entry, &html_entry::nested_name, &html_entry::nested_name_len>, 8},
    {"nested_name_empty", Shape::integer,
     [](const package_entry *e) { return json_integer(body<html_entry>(e).nested_name_empty); },
     [](Line &l, const package_entry *e, const char *) {
         // A null nested_name of length 0 prints nothing, so in the text view this flag is what
         // tells a name given as blank from one not given.
         if (body<html_entry>(e).nested_name_empty != 0) l.add("nested_name (given blank)");
     },
     9},
    {"gpath", Shape::text, text_reader<html_entry, &html_entry::gpath, &html_entry::gpath_len>,
     text_piece<html_entry, &html_entry::gpath, &html_entry::gpath_len>, 10},
    {"gpath_url", Shape::text,
     text_reader<html_entry, &html_entry::gpath_url, &html_entry::gpath_url_len>,
     text_piece<html_entry, &html_entry::gpath_url, &html_entry::gpath_url_len>, 11},
};

// Row order and numbers part here: dataset_options is the third row but carries 6, behind the
// transformation and the two CSV fields.
constexpr FieldRow dataset_fields[] = {
    {"libname", Shape::string, libname_reader<dataset_entry>, library_piece<dataset_entry>, 1},
    {"member_name", Shape::text, member_reader<dataset_entry, tvx_checked_name_room>,
     member_piece<dataset_entry, tvx_checked_name_room>, 2},
    {"dataset_options", Shape::terminated,
     terminated_reader<dataset_entry, &dataset_entry::dataset_options,
                       &dataset_entry::dataset_options_len>,
     terminated_piece<dataset_entry, &dataset_entry::dataset_options,
                      &dataset_entry::dataset_options_len>,
     6},
    {"transformation_type", Shape::code,
     [](const package_entry *e) {
         return code_json(transformations, body<dataset_entry>(e).transformation_type);
     },
     [](Line &l, const package_entry *e, const char *) {
         const auto &b = body<dataset_entry>(e);
         if (b.transformation_type != 0)
             l.add("transformation " + name_in(transformations, b.transformation_type));
     },
     3},
    {"csv_flags", Shape::bits,
     [](const package_entry *e) { return bits_json(csv_flag_bits, body<dataset_entry>(e).csv_flags); },
     [](Line &l, const package_entry *e, const char *) {
         const auto &b = body<dataset_entry>(e);
         if (b.csv_flags != 0) l.add("csv_flags " + joined_bits(csv_flag_bits, b.csv_flags));
     },
     4},
    {"csv_separator", Shape::string_or_null,
     [](const package_entry *e) {
         const char c = body<dataset_entry>(e).csv_separator;
         // The separator is one character with no length beside it, and the zero byte stands for
         // none, so it becomes null and not a text of one zero byte.
         return c == 0 ? Json() : json_string(std::string(1, c));
     },
     [](Line &l, const package_entry *e, const char *) {
         const char c = body<dataset_entry>(e).csv_separator;
         if (c != 0) l.add("csv_separator " + quote_text(std::string(1, c)));
     },
     5},
    {"protection_flags", Shape::bits,
     [](const package_entry *e) {
         return bits_json(protection_bits, body<dataset_entry>(e).protection_flags);
     },
     [](Line &l, const package_entry *e, const char *) {
         const auto &b = body<dataset_entry>(e);
         if (b.protection_flags != 0)
             l.add("protection " + joined_bits(protection_bits, b.protection_flags));
     },
     7},
};

// Shared by the TEXT and BINARY kinds, so a change to a row changes both.
constexpr FieldRow file_fields[] = {
    {"name", Shape::text, text_reader<file_entry, &file_entry::name, &file_entry::name_len>,
     form_and_name_piece<file_entry>, 1},
    {"form", Shape::code, form_reader<file_entry>, nullptr, 0},
    {"file_reference", Shape::string_or_null,
     [](const package_entry *e) {
         const auto &b = body<file_entry>(e);
         // The bytes hold a reference record just under this form, so for other forms they are not
         // interpreted.
         if (b.form != file_form_host_ref) return Json();
         host::FileReferenceRecord r;
         // Copying the bytes into a record of the right type avoids any demand on the alignment of
         // the field in the entry.
         std::memcpy(&r, b.file_reference, sizeof r);
         // The search for the terminator stops at the size of the field, so a name that fills it
         // entirely is still read within bounds.
         return json_string(std::string(r.name, strnlen(r.name, sizeof r.name)));
     },
     nullptr, 0},
    {"spare_text", Shape::text, text_reader<file_entry, &file_entry::spare_text, &file_entry::spare_len>,
     text_piece<file_entry, &file_entry::spare_text, &file_entry::spare_len>, 5},
    {"path", Shape::terminated, terminated_reader<file_entry, &file_entry::path, &file_entry::path_len>,
     terminated_piece<file_entry, &file_entry::path, &file_entry::path_len>, 3},
    {"destination_filename", Shape::terminated,
     terminated_reader<file_entry, &file_entry::destination_filename,
                       &file_entry::destination_filename_len>,
     terminated_piece<file_entry, &file_entry::destination_filename,
                      &file_entry::destination_filename_len>,
     4},
};

// Shared by the MDDB, DMDB, FDB and SQLVIEW kinds, whose entries are all read as member_entry.
constexpr FieldRow member_fields[] = {
    {"libname", Shape::string, libname_reader<member_entry>, library_piece<member_entry>, 1},
    {"member_name", Shape::text, member_reader<member_entry, library_member_room>,
     member_piece<member_entry, library_member_room>, 2},
};

constexpr FieldRow ref_fields[] = {
    {"ref_type", Shape::code,
     [](const package_entry *e) { return code_json(ref_types, body<ref_entry>(e).ref_type); },
     [](Line &l, const package_entry *e, const char *) {
         l.add(name_in(ref_types, body<ref_entry>(e).ref_type));
     },
     1},
    {"ref_text", Shape::text,
     [](const package_entry *e) {
         const auto &b = body<ref_entry>(e);
         return text_json(b.ref_text, b.ref_length);
     },
     [](Line &l, const package_entry *e, const char *) {
         const auto &b = body<ref_entry>(e);
         l.text("ref", b.ref_text, b.ref_length);
     },
     2},
};

constexpr FieldRow catalog_fields[] = {
    {"libname", Shape::string, libname_reader<catalog_entry>, library_piece<catalog_entry>, 1},
    // The text view calls the member the catalog.
    {"member_name", Shape::text, member_reader<catalog_entry, tvx_checked_name_room>,
     [](Line &l, const package_entry *e, const char *) {
         const auto &b = body<catalog_entry>(e);
         // The bounds are those member_reader uses for this field. Outside them no piece is
         // written, and the length is found in the JSON.
         if (b.member_name_length >= 0 && b.member_name_length <= tvx_checked_name_room)
             l.add("catalog " +
                   quote_text(std::string(b.member_name, static_cast<size_t>(b.member_name_length))));
     },
     2},
    {"catalog_fixed", Shape::integer,
     [](const package_entry *e) { return json_integer(body<catalog_entry>(e).catalog_fixed); },
     [](Line &l, const package_entry *e, const char *) {
         const auto &b = body<catalog_entry>(e);
         // The field normally holds one constant, so the line mentions it just when it differs.
         if (b.catalog_fixed != catalog_fixed_value)
             l.add("catalog_fixed " + std::to_string(b.catalog_fixed));
     },
     3},
};

constexpr FieldRow viewer_fields[] = {
    {"name", Shape::text, text_reader<viewer_entry, &viewer_entry::name, &viewer_entry::name_len>,
     form_and_name_piece<viewer_entry>, 1},
    {"form", Shape::code, form_reader<viewer_entry>, nullptr, 0},
    {"viewer_type", Shape::code,
     [](const package_entry *e) { return code_json(viewer_types, body<viewer_entry>(e).viewer_type); },
     [](Line &l, const package_entry *e, const char *) {
         l.add("viewer_type " + name_in(viewer_types, body<viewer_entry>(e).viewer_type));
     },
     2},
    {"spare_text", Shape::text,
     text_reader<viewer_entry, &viewer_entry::spare_text, &viewer_entry::spare_len>,
     text_piece<viewer_entry, &viewer_entry::spare_text, &viewer_entry::spare_len>, 5},
    {"encoding", Shape::text,
     text_reader<viewer_entry, &viewer_entry::encoding, &viewer_entry::encoding_len>,
     text_piece<viewer_entry, &viewer_entry::encoding, &viewer_entry::encoding_len>, 4},
};

// Row order is part of the contract, since lookups index by code - 1. The last number is the
// position that the kind's field rows leave free: the file rows use 1, 3, 4 and 5, so it is 2, and
// the viewer rows use 1, 2, 4 and 5, so it is 3. It is 0 where the field numbers run without a
// gap.
constexpr KindRow kinds[] = {
    {entry_nested_package, "PACKAGE", nested_package_fields, 0},
    {entry_html, "HTML", html_fields, 0},
    {entry_dataset, "DATASET", dataset_fields, 0},
    {entry_text_file, "TEXT", file_fields, 2},
    {entry_binary_file, "BINARY", file_fields, 2},
    {entry_mddb, "MDDB", member_fields, 0},
    {entry_dmdb, "DMDB", member_fields, 0},
    {entry_fdb, "FDB", member_fields, 0},
    {entry_sqlview, "SQLVIEW", member_fields, 0},
    {entry_ref, "REF", ref_fields, 0},
    {entry_catalog, "CATALOG", catalog_fields, 0},
    {entry_viewer, "VIEWER", viewer_fields, 3},
};

// One row per kind of TVX_ENTRY_KINDS, row k holding kind k + 1 under the
// list's name: a listed kind without its row fails here, naming the kind.
constexpr bool rows_in_code_order() {
    for (size_t i = 0; i < std::size(kinds); ++i)
        if (kinds[i].code != static_cast<int32_t>(i + 1)) return false;
    return true;
}
// Without this, two swapped rows would still compile, and entry_kind would answer one code with
// the fields of the other kind.
static_assert(rows_in_code_order(), "one row per entry kind, in the order of the codes");
// Compares at compile time, which strcmp cannot be relied on to do. The loop ends at the first
// difference or at the end of a, and the last test is true only if both ended together: "TEXT"
// against "TEXTS" compares the terminator with "S" and fails.
constexpr bool same_text(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}
// The range is tested before the table is indexed. Reading past the table in a constant expression
// would be an error of its own, and the assertion's message naming the kind would be lost.
constexpr bool has_row(int32_t code, const char *name) {
    return code >= 1 && static_cast<size_t>(code) <= std::size(kinds) && kinds[code - 1].code == code &&
           same_text(kinds[code - 1].name, name);
}
// Expands to one assertion per listed kind; #name turns the listed name into the text that the row
// must carry.
#define TVX_KIND_HAS_ROW(code, name, body, owns) \
    static_assert(has_row(code, #name),          \
                  "entry kind " #code " (" #name \
                  ") has no row in tools/entry_fields.cpp at its code, under its name");
TVX_ENTRY_KINDS(TVX_KIND_HAS_ROW)
#undef TVX_KIND_HAS_ROW
static_assert(std::size(kinds) == tvx_entry_kind_count,
              "tools/entry_fields.cpp has a row for each listed kind and no other");

// Each kind's rows are its body's TVX_FIELDS_ list, field for field, under
// its names and shapes: the list is the one description of a body's
// fields, and a field it lacks or adds fails here, naming the kind. The
// rows keep the views' order (the JSON's), the list the order of release.
struct Described {
    const char *name;
    Shape shape;
};
// Order is ignored on purpose. Equal counts together with exactly one match for each listed field
// make a one-to-one match, as long as the list does not repeat a field: rows a, a against fields
// a, b fail because a is found twice.
constexpr bool rows_follow(std::span<const FieldRow> rows, std::initializer_list<Described> fields) {
    if (rows.size() != fields.size()) return false;
    for (const Described &d : fields) {
        size_t found = 0;
        for (const FieldRow &row : rows)
            if (same_text(row.name, d.name) && row.shape == d.shape) ++found;
        if (found != 1) return false;
    }
    return true;
}
// Keeps just the name and the shape of a listed field. The comma at the end of the last one is
// allowed in a braced list.
#define TVX_DESCRIBED(name, member, length, shape, owns) Described{#name, Shape::shape},
#define TVX_KIND_FOLLOWS_LIST(code, name, body, owns)                                             \
    static_assert(rows_follow(kinds[code - 1].fields, {TVX_FIELDS_OF(body, TVX_DESCRIBED)}),      \
                  "entry kind " #code " (" #name "): its rows in tools/entry_fields.cpp are not " \
                  "the fields of TVX_FIELDS_" #body ", with their shapes");
TVX_ENTRY_KINDS(TVX_KIND_FOLLOWS_LIST)
#undef TVX_KIND_FOLLOWS_LIST
#undef TVX_DESCRIBED

constexpr FieldRow header_rows[] = {
    {"entry_type", Shape::code,
     [](const package_entry *e) {
         Json t = Json::object();
         json_add(t, "code", json_integer(e->entry_type));
         // Kinds live in a table of their own, so name_in does not apply. An unknown code gets the
         // name "unknown", with the number beside it to tell which.
         const KindRow *k = entry_kind(e->entry_type);
         json_add(t, "name", json_string(k != nullptr ? k->name : "unknown"));
         return t;
     },
     nullptr, 0},
    {"header_constant", Shape::integer,
     [](const package_entry *e) { return json_integer(e->header_constant); }, nullptr, 0},
    {"owner", Shape::package_ref, [](const package_entry *e) { return package_ref_json(e->owner); },
     nullptr, 0},
    {"description", Shape::text,
     [](const package_entry *e) { return text_json(e->description, e->description_len); }, nullptr, 0},
    {"name_value", Shape::text,
     [](const package_entry *e) { return text_json(e->name_value, e->name_value_len); }, nullptr, 0},
    {"mime_type", Shape::text,
     [](const package_entry *e) { return text_json(e->mime_type, e->mime_type_len); }, nullptr, 0},
    {"terminated_text", Shape::string_or_null,
     [](const package_entry *e) {
         // No length is stored for this text; it is read up to its terminator, so the pointer must
         // be tested before a string is made from it.
         return e->terminated_text ? json_string(e->terminated_text) : Json();
     },
     nullptr, 0},
    {"extra_block_size", Shape::integer_or_null,
     [](const package_entry *e) { return e->extra_block ? json_integer(e->extra_block_size) : Json(); },
     nullptr, 0},
    {"properties", Shape::properties,
     [](const package_entry *e) { return property_chain_json(e->properties); }, nullptr, 0},
};

// Merges rows by name, and the first shape met stays. A field name used by several kinds, such as
// libname, therefore gives one member and must have the same shape in all of them; a later row
// with another shape would be dropped silently.
void append_rows(std::vector<Member> &out, std::span<const FieldRow> rows) {
    for (const FieldRow &r : rows) {
        bool listed = false;
        for (const Member &m : out) listed = listed || m.name == r.name;
        if (!listed) out.push_back({r.name, r.shape});
    }
}

}  // namespace

Json text_json(const char *p, int32_t len) {
    Json j = Json::object();
    json_add(j, "length", json_integer(len));
    // Length 0 is settled first, because an empty text may come with a null pointer and is still
    // an empty text. After that a null pointer or a negative length gives a null text beside the
    // length as found, so -1 is reported and never becomes a huge size.
    if (len == 0)
        json_add(j, "text", json_string(""));
    else if (p == nullptr || len < 0)
        json_add(j, "text", Json());
    else
        json_add(j, "text", json_string(std::string(p, static_cast<size_t>(len))));
    return j;
}

void Line::add(const std::string &piece) {
    // Letting empty pieces pass without a separator is what allows callers to add a piece without
    // testing it first.
    if (piece.empty()) return;
    if (!text_.empty()) text_ += "  ";
    text_ += piece;
}

void Line::text(const std::string &key, const char *p, int32_t len) {
    // An empty text leaves no trace, whether or not it has a block. Where given blank and not
    // given must differ, terminated is the one to use.
    if (len == 0) return;
    // A length that cannot be read is shown as a fault of the entry, so a broken entry still gives
    // a line.
    if (p == nullptr || len < 0) {
        add(key + " <length " + std::to_string(len) + " without a block>");
        return;
    }
    add(key + " " + quote_text(std::string(p, static_cast<size_t>(len))));
}

void Line::terminated(const std::string &key, const char *p, int32_t len) {
    // A null pointer with length 0 is a text not given and writes nothing; with any other length
    // the two contradict each other, and the line says so.
    if (p == nullptr) {
        if (len != 0) add(key + " <length " + std::to_string(len) + " without a block>");
        return;
    }
    // A negative length is taken as 0, since the cast would otherwise ask for an enormous string.
    // Such a text shows as empty quotes.
    add(key + " " + quote_text(std::string(p, static_cast<size_t>(len < 0 ? 0 : len))));
}

// The span looks into a static table, so callers may keep it and the rows it leads to for the life
// of the program.
std::span<const KindRow> entry_kinds() { return kinds; }

// Returns null for a code outside the table, and callers must test for it. With 12 rows, code 12
// gives the last one and codes 0 and 13 give null.
const KindRow *entry_kind(int32_t code) {
    if (code < 1 || static_cast<size_t>(code) > std::size(kinds)) return nullptr;
    return &kinds[code - 1];
}

std::string entry_kind_label(int32_t code) {
    const KindRow *k = entry_kind(code);
    // A code without a row is labelled by its number, as "type 13".
    return k != nullptr ? k->name : "type " + std::to_string(code);
}

std::span<const FieldRow> header_fields() { return header_rows; }

// Lists the members of an object of this shape in the order the JSON helpers above write them. A
// member added to html_file_json, bits_json or the like must be added here too, as no assertion
// compares the two.
std::vector<Member> members_of(Shape shape) {
    switch (shape) {
    case Shape::text:
    case Shape::terminated: return {{"length", Shape::integer}, {"text", Shape::string_or_null}};
    case Shape::code: return {{"code", Shape::integer}, {"name", Shape::string}};
    case Shape::bits: return {{"bits", Shape::integer}, {"names", Shape::strings}};
    case Shape::file:
        return {{"form", Shape::code},
                {"name", Shape::text},
                {"url", Shape::text},
                {"spare_text", Shape::text}};
    case Shape::companion: {
        // A companion is a file with one more member at the end, as the companions reader writes
        // it.
        std::vector<Member> m = members_of(Shape::file);
        m.push_back({"mimetype", Shape::text});
        return m;
    }
    case Shape::property: return {{"name", Shape::terminated}, {"values", Shape::terminateds}};
    case Shape::entry: {
        // An entry may be of any kind, so its members are the header's followed by those of all
        // kinds, with shared names taken once.
        std::vector<Member> m;
        append_rows(m, header_rows);
        for (const KindRow &k : kinds) append_rows(m, k.fields);
        return m;
    }
    case Shape::package:
        return {{"id", Shape::integer},
                {"description", Shape::text},
                {"name_value", Shape::text},
                {"entries", Shape::entries}};
    // Plain values have no members, and neither have lists; what a list holds comes from
    // element_of.
    default: return {};
    }
}

// Used in turn with members_of this leads down the whole tree: a package has entries, their
// element is an entry, that has properties, and a property has values whose element is a
// terminated text. No value means that the shape is not a list.
std::optional<Shape> element_of(Shape shape) {
    switch (shape) {
    case Shape::strings: return Shape::string;
    case Shape::terminateds: return Shape::terminated;
    case Shape::files: return Shape::file;
    case Shape::companions: return Shape::companion;
    case Shape::properties: return Shape::property;
    case Shape::entries: return Shape::entry;
    default: return std::nullopt;
    }
}

// Names the shapes that are refused, so a shape added later is comparable until it is listed here.
// Text, code and bits are objects in the JSON but pass.
bool comparable(Shape shape) {
    return shape != Shape::file && shape != Shape::companion && shape != Shape::property &&
           shape != Shape::entry && shape != Shape::package;
}

std::string quote_or_no_block(const char *p, int32_t len) {
    // Just a null pointer with a length other than 0 is a missing block. Null with length 0 is an
    // empty text and gets empty quotes, as does a block with a negative length.
    if (p == nullptr && len != 0) return "<no block>";
    return quote_text(std::string(p ? p : "", static_cast<size_t>(len > 0 ? len : 0)));
}

}  // namespace tvx::run
