#include "tools/view.h"

#include <cstring>
#include <deque>
#include <set>
#include <sstream>
#include <vector>

#include "host/host.h"
#include "tavelnix/entry_codes.h"
#include "tools/script.h"

namespace tvx::run {

namespace {

struct CodeName {
    int32_t code;
    const char *name;
};

constexpr CodeName forms[] = {{0, "none"},
                              {file_form_name, "FILENAME"},
                              {file_form_ref, "FILEREF"},
                              {file_form_host_ref, "host file reference"}};
constexpr CodeName ref_types[] = {
    {TVX_REF_TYPE_HTML, "HTML"},     {TVX_REF_TYPE_DATASET, "DATASET"}, {TVX_REF_TYPE_TEXT, "TEXT"},
    {TVX_REF_TYPE_BINARY, "BINARY"}, {TVX_REF_TYPE_MDDB, "MDDB"},       {TVX_REF_TYPE_DMDB, "DMDB"},
    {TVX_REF_TYPE_FDB, "FDB"},       {TVX_REF_TYPE_SQLVIEW, "SQLVIEW"}, {TVX_REF_TYPE_URL, "URL"}};
constexpr CodeName viewer_types[] = {
    {0, "none"}, {TVX_VIEWER_TYPE_HTML, "HTML"}, {TVX_VIEWER_TYPE_TEXT, "TEXT"}};
constexpr CodeName transformations[] = {{0, "none"}, {TVX_TRANSFORMATION_CSV, "CSV"}};
constexpr CodeName csv_flag_bits[] = {{TVX_CSV_NO_VARIABLES, "NO_VARIABLES"},
                                      {TVX_CSV_NO_LABELS, "NO_LABELS"},
                                      {TVX_CSV_EXTENDED, "EXTENDED"}};
constexpr CodeName protection_bits[] = {{TVX_PROTECTION_READ_PROTECTED, "ALLOW_READ_PROTECTED_MEMBER"}};

template <size_t N> std::string name_in(const CodeName (&table)[N], int32_t code) {
    for (const CodeName &c : table)
        if (c.code == code) return c.name;
    return std::to_string(code);
}

template <size_t N> std::vector<std::string> bit_names(const CodeName (&table)[N], uint32_t bits) {
    std::vector<std::string> names;
    uint32_t known = 0;
    for (const CodeName &c : table) {
        known |= static_cast<uint32_t>(c.code);
        if ((bits & static_cast<uint32_t>(c.code)) != 0) names.push_back(c.name);
    }
    for (uint32_t b = 1; b != 0; b <<= 1)
        if ((bits & b) != 0 && (known & b) == 0) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%x", b);
            names.push_back(buf);
        }
    return names;
}

// ---------------------------------------------------------------- JSON

Json text_json(const char *p, int32_t len) {
    Json j = Json::object();
    j.add("length", Json::integer(len));
    if (len == 0)
        j.add("text", Json::string(""));
    else if (p == nullptr || len < 0)
        j.add("text", Json());
    else
        j.add("text", Json::string(std::string(p, static_cast<size_t>(len))));
    return j;
}

// A terminated text: null when there is no block, so that "not given" and
// "given blank" stay apart.
Json terminated_json(const char *p, int32_t len) {
    if (p == nullptr) return Json();
    return text_json(p, len);
}

// A fixed field: its significant bytes, without the padding.
Json field_json(const char *p, int32_t len, int32_t room) {
    if (len < 0 || len > room) {
        Json j = Json::object();
        j.add("length", Json::integer(len));
        j.add("text", Json());
        return j;
    }
    return text_json(p, len);
}

template <size_t N> Json code_json(const CodeName (&table)[N], int32_t code) {
    Json j = Json::object();
    j.add("code", Json::integer(code));
    j.add("name", Json::string(name_in(table, code)));
    return j;
}

template <size_t N> Json bits_json(const CodeName (&table)[N], uint32_t bits) {
    Json j = Json::object();
    j.add("bits", Json::integer(bits));
    Json names = Json::array();
    for (const std::string &n : bit_names(table, bits)) names.push(Json::string(n));
    j.add("names", std::move(names));
    return j;
}

Json package_ref_json(const package *p) {
    if (p == nullptr) return Json();
    return Json::integer(p->id);
}

Json html_file_json(const html_file *f) {
    if (f == nullptr) return Json();
    Json j = Json::object();
    j.add("form", code_json(forms, f->form));
    j.add("name", text_json(f->name, f->name_len));
    j.add("url", text_json(f->url, f->url_len));
    j.add("spare_text", text_json(f->spare_text, f->spare_len));
    return j;
}

Json property_chain_json(const property_record *first) {
    Json list = Json::array();
    std::set<const property_record *> seen;
    for (const property_record *r = first; r != nullptr && seen.insert(r).second; r = r->next) {
        Json j = Json::object();
        j.add("name", terminated_json(r->name, r->name_len));
        Json values = Json::array();
        for (int32_t i = 0; i < r->value_count; ++i) {
            const property_value *v = property_value_at(const_cast<property_record *>(r), i);
            values.push(terminated_json(v->text, v->text_len));
        }
        j.add("values", std::move(values));
        list.push(std::move(j));
    }
    return list;
}

void add_body_json(Json &j, const package_entry *e) {
    switch (e->entry_type) {
    case entry_nested_package: {
        const auto &b = host::as<nested_package_entry>(e);
        j.add("nested_package", package_ref_json(b.nested_package));
        j.add("nested_name", terminated_json(b.nested_name, b.nested_name_len));
        break;
    }
    case entry_html: {
        const auto &b = host::as<html_entry>(e);
        j.add("main_count", Json::integer(b.main_count));
        Json mains = Json::array();
        for (int32_t i = 0; b.main_files != nullptr && i < b.main_count; ++i)
            mains.push(html_file_json(b.main_files[i]));
        j.add("main_files", std::move(mains));
        j.add("companion_count", Json::integer(b.companion_count));
        Json companions = Json::array();
        for (int32_t i = 0; b.companions != nullptr && i < b.companion_count; ++i) {
            const html_companion *c = b.companions[i];
            Json cj = html_file_json(c == nullptr ? nullptr : &c->file);
            if (c != nullptr) cj.add("mimetype", text_json(c->mimetype, c->mimetype_len));
            companions.push(std::move(cj));
        }
        j.add("companions", std::move(companions));
        j.add("second_file", html_file_json(&b.second_file));
        j.add("third_file", html_file_json(&b.third_file));
        j.add("fourth_file", html_file_json(&b.fourth_file));
        j.add("encoding", text_json(b.encoding, b.encoding_len));
        j.add("is_pattern", Json::integer(b.is_pattern));
        j.add("pattern", text_json(b.pattern, b.pattern_len));
        j.add("pattern_url", text_json(b.pattern_url, b.pattern_url_len));
        j.add("nested_name", terminated_json(b.nested_name, b.nested_name_len));
        j.add("nested_name_empty", Json::integer(b.nested_name_empty));
        j.add("gpath", text_json(b.gpath, b.gpath_len));
        j.add("gpath_url", text_json(b.gpath_url, b.gpath_url_len));
        break;
    }
    case entry_dataset: {
        const auto &b = host::as<dataset_entry>(e);
        j.add("libname", Json::string(std::string(b.libname, sizeof b.libname)));
        j.add("member_name", field_json(b.member_name, b.member_name_length, dataset_member_room));
        j.add("dataset_options", terminated_json(b.dataset_options, b.dataset_options_len));
        j.add("transformation_type", code_json(transformations, b.transformation_type));
        j.add("csv_flags", bits_json(csv_flag_bits, b.csv_flags));
        j.add("csv_separator",
              b.csv_separator == 0 ? Json() : Json::string(std::string(1, b.csv_separator)));
        j.add("protection_flags", bits_json(protection_bits, b.protection_flags));
        break;
    }
    case entry_text_file:
    case entry_binary_file: {
        const auto &b = host::as<file_entry>(e);
        j.add("name", text_json(b.name, b.name_len));
        j.add("form", code_json(forms, b.form));
        if (b.form == file_form_host_ref) {
            host::FileReferenceRecord r;
            std::memcpy(&r, b.file_reference, sizeof r);
            j.add("file_reference", Json::string(std::string(r.name, strnlen(r.name, sizeof r.name))));
        } else {
            j.add("file_reference", Json());
        }
        j.add("spare_text", text_json(b.spare_text, b.spare_len));
        j.add("path", terminated_json(b.path, b.path_len));
        j.add("destination_filename",
              terminated_json(b.destination_filename, b.destination_filename_len));
        break;
    }
    case entry_mddb:
    case entry_dmdb:
    case entry_fdb:
    case entry_sqlview: {
        const auto &b = host::as<member_entry>(e);
        j.add("libname", Json::string(std::string(b.libname, sizeof b.libname)));
        j.add("member_name", field_json(b.member_name, b.member_name_length, library_member_room));
        break;
    }
    case entry_ref: {
        const auto &b = host::as<ref_entry>(e);
        j.add("ref_type", code_json(ref_types, b.ref_type));
        j.add("ref_text", text_json(b.ref_text, b.ref_length));
        break;
    }
    case entry_catalog: {
        const auto &b = host::as<catalog_entry>(e);
        j.add("libname", Json::string(std::string(b.libname, sizeof b.libname)));
        j.add("member_name", field_json(b.member_name, b.member_name_length, dataset_member_room));
        j.add("catalog_fixed", Json::integer(b.catalog_fixed));
        break;
    }
    case entry_viewer: {
        const auto &b = host::as<viewer_entry>(e);
        j.add("name", text_json(b.name, b.name_len));
        j.add("form", code_json(forms, b.form));
        j.add("viewer_type", code_json(viewer_types, b.viewer_type));
        j.add("spare_text", text_json(b.spare_text, b.spare_len));
        j.add("encoding", text_json(b.encoding, b.encoding_len));
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------- text

class Line {
public:
    void add(const std::string &piece) {
        if (piece.empty()) return;
        if (!text_.empty()) text_ += "  ";
        text_ += piece;
    }
    void text(const std::string &key, const char *p, int32_t len) {
        if (len == 0) return;
        if (p == nullptr || len < 0) {
            add(key + " <length " + std::to_string(len) + " without a block>");
            return;
        }
        add(key + " " + quote_text(std::string(p, static_cast<size_t>(len))));
    }
    // A terminated text is shown when its block exists, even blank.
    void terminated(const std::string &key, const char *p, int32_t len) {
        if (p == nullptr) {
            if (len != 0) add(key + " <length " + std::to_string(len) + " without a block>");
            return;
        }
        add(key + " " + quote_text(std::string(p, static_cast<size_t>(len < 0 ? 0 : len))));
    }
    const std::string &str() const { return text_; }

private:
    std::string text_;
};

std::string trimmed(const char *p, size_t n) {
    while (n > 0 && p[n - 1] == ' ') --n;
    return std::string(p, n);
}

std::string file_piece(const std::string &label, const html_file &f) {
    if (f.form == 0 && f.name_len == 0 && f.url_len == 0) return {};
    Line l;
    std::string head = label;
    if (f.form != 0 || f.name_len != 0)
        head += " " + name_in(forms, f.form) + " " +
                (f.name == nullptr && f.name_len != 0
                     ? "<no block>"
                     : quote_text(std::string(f.name ? f.name : "",
                                              static_cast<size_t>(f.name_len > 0 ? f.name_len : 0))));
    l.add(head);
    l.text("url", f.url, f.url_len);
    l.text("spare_text", f.spare_text, f.spare_len);
    return l.str();
}

void add_body_text(Line &l, const package_entry *e) {
    switch (e->entry_type) {
    case entry_nested_package: {
        const auto &b = host::as<nested_package_entry>(e);
        l.add(b.nested_package ? "package " + std::to_string(b.nested_package->id) : "no package");
        l.terminated("nested_name", b.nested_name, b.nested_name_len);
        break;
    }
    case entry_html: {
        const auto &b = host::as<html_entry>(e);
        for (int32_t i = 0; b.main_files != nullptr && i < b.main_count; ++i)
            if (b.main_files[i] != nullptr) l.add(file_piece("main", *b.main_files[i]));
        if (b.is_pattern != 0 || b.pattern_len != 0) {
            l.text("pattern", b.pattern, b.pattern_len);
            l.text("pattern_url", b.pattern_url, b.pattern_url_len);
        }
        l.add(file_piece("second", b.second_file));
        l.add(file_piece("third", b.third_file));
        l.add(file_piece("fourth", b.fourth_file));
        for (int32_t i = 0; b.companions != nullptr && i < b.companion_count; ++i) {
            const html_companion *c = b.companions[i];
            if (c == nullptr) {
                l.add("companion <empty slot>");
                continue;
            }
            l.add(file_piece("companion", c->file));
            l.text("mimetype", c->mimetype, c->mimetype_len);
        }
        l.text("encoding", b.encoding, b.encoding_len);
        l.terminated("nested_name", b.nested_name, b.nested_name_len);
        if (b.nested_name_empty != 0) l.add("nested_name (given blank)");
        l.text("gpath", b.gpath, b.gpath_len);
        l.text("gpath_url", b.gpath_url, b.gpath_url_len);
        break;
    }
    case entry_dataset: {
        const auto &b = host::as<dataset_entry>(e);
        l.add("library " + quote_text(trimmed(b.libname, sizeof b.libname)));
        if (b.member_name_length >= 0 && b.member_name_length <= dataset_member_room)
            l.add("member " +
                  quote_text(std::string(b.member_name, static_cast<size_t>(b.member_name_length))));
        else
            l.add("member <length " + std::to_string(b.member_name_length) + ">");
        if (b.transformation_type != 0)
            l.add("transformation " + name_in(transformations, b.transformation_type));
        if (b.csv_flags != 0) {
            std::string names;
            for (const std::string &n : bit_names(csv_flag_bits, b.csv_flags))
                names += (names.empty() ? "" : ",") + n;
            l.add("csv_flags " + names);
        }
        if (b.csv_separator != 0) l.add("csv_separator " + quote_text(std::string(1, b.csv_separator)));
        l.terminated("dataset_options", b.dataset_options, b.dataset_options_len);
        if (b.protection_flags != 0) {
            std::string names;
            for (const std::string &n : bit_names(protection_bits, b.protection_flags))
                names += (names.empty() ? "" : ",") + n;
            l.add("protection " + names);
        }
        break;
    }
    case entry_text_file:
    case entry_binary_file: {
        const auto &b = host::as<file_entry>(e);
        l.add(name_in(forms, b.form) + " " +
              (b.name == nullptr && b.name_len != 0
                   ? "<no block>"
                   : quote_text(std::string(b.name ? b.name : "",
                                            static_cast<size_t>(b.name_len > 0 ? b.name_len : 0)))));
        l.text("mime_type", e->mime_type, e->mime_type_len);
        l.terminated("path", b.path, b.path_len);
        l.terminated("destination_filename", b.destination_filename, b.destination_filename_len);
        l.text("spare_text", b.spare_text, b.spare_len);
        break;
    }
    case entry_mddb:
    case entry_dmdb:
    case entry_fdb:
    case entry_sqlview: {
        const auto &b = host::as<member_entry>(e);
        l.add("library " + quote_text(trimmed(b.libname, sizeof b.libname)));
        if (b.member_name_length >= 0 && b.member_name_length <= library_member_room)
            l.add("member " +
                  quote_text(std::string(b.member_name, static_cast<size_t>(b.member_name_length))));
        else
            l.add("member <length " + std::to_string(b.member_name_length) + ">");
        break;
    }
    case entry_ref: {
        const auto &b = host::as<ref_entry>(e);
        l.add(name_in(ref_types, b.ref_type));
        l.text("ref", b.ref_text, b.ref_length);
        break;
    }
    case entry_catalog: {
        const auto &b = host::as<catalog_entry>(e);
        l.add("library " + quote_text(trimmed(b.libname, sizeof b.libname)));
        if (b.member_name_length >= 0 && b.member_name_length <= dataset_member_room)
            l.add("catalog " +
                  quote_text(std::string(b.member_name, static_cast<size_t>(b.member_name_length))));
        if (b.catalog_fixed != catalog_fixed_value)
            l.add("catalog_fixed " + std::to_string(b.catalog_fixed));
        break;
    }
    case entry_viewer: {
        const auto &b = host::as<viewer_entry>(e);
        l.add(name_in(forms, b.form) + " " +
              (b.name == nullptr && b.name_len != 0
                   ? "<no block>"
                   : quote_text(std::string(b.name ? b.name : "",
                                            static_cast<size_t>(b.name_len > 0 ? b.name_len : 0)))));
        l.add("viewer_type " + name_in(viewer_types, b.viewer_type));
        l.text("mime_type", e->mime_type, e->mime_type_len);
        l.text("encoding", b.encoding, b.encoding_len);
        l.text("spare_text", b.spare_text, b.spare_len);
        break;
    }
    default: break;
    }
}

// Nested packages are shown inside their parents this many levels deep;
// deeper ones are named there and shown after the package at the top, so
// that the output grows with what was built, not with its depth.
constexpr int nesting_shown = 3;

class TextView {
public:
    explicit TextView(std::ostream &out) : out_(out) {}

    // The package, and after it every package it nests too deep to show in it.
    void top_package(const package *p) {
        package_lines(p, 0, 0);
        while (!later_.empty()) {
            const package *next = later_.front();
            later_.pop_front();
            package_lines(next, 0, 0);
        }
    }

private:
    std::ostream &out_;
    std::set<const package *> shown_;
    std::set<const package *> queued_;
    std::deque<const package *> later_;
    std::vector<const package *> path_;

    void package_lines(const package *p, int indent, int depth) {
        const std::string pad(static_cast<size_t>(indent) * 2, ' ');
        if (shown_.count(p) != 0) {
            out_ << pad << "package " << p->id << " (shown above)\n";
            return;
        }
        shown_.insert(p);
        Line head;
        head.add("package " + std::to_string(p->id));
        head.text("description", p->description, p->description_len);
        head.text("name_value", p->name_value, p->name_value_len);
        const std::vector<const package_entry *> entries = host::entries_of(p);
        if (entries.empty()) head.add("(no entries)");
        out_ << pad << head.str() << "\n";
        path_.push_back(p);
        int n = 0;
        for (const package_entry *e : entries) {
            ++n;
            entry_line(e, p, n, indent + 1, depth);
        }
        path_.pop_back();
    }

    void entry_line(const package_entry *e, const package *owner, int n, int indent, int depth) {
        const std::string pad(static_cast<size_t>(indent) * 2, ' ');
        Line l;
        std::string kind = host::entry_type_name(e->entry_type);
        if (kind == "unknown") kind = "type " + std::to_string(e->entry_type);
        l.add(std::to_string(n) + ". " + kind);
        add_body_text(l, e);
        if (e->entry_type != entry_text_file && e->entry_type != entry_binary_file &&
            e->entry_type != entry_viewer)
            l.text("mime_type", e->mime_type, e->mime_type_len);
        l.text("description", e->description, e->description_len);
        l.text("name_value", e->name_value, e->name_value_len);
        const int32_t expected_constant =
            e->entry_type == entry_nested_package ? 0 : entry_header_constant;
        if (e->header_constant != expected_constant)
            l.add("header_constant " + std::to_string(e->header_constant));
        if (e->owner != owner)
            l.add(e->owner ? "owner package " + std::to_string(e->owner->id) : "no owner");
        if (e->terminated_text != nullptr) l.add("terminated_text " + quote_text(e->terminated_text));
        if (e->extra_block != nullptr)
            l.add("extra_block " + std::to_string(e->extra_block_size) + " bytes");
        if (e->properties != nullptr) l.add("host properties");
        out_ << pad << l.str() << "\n";
        if (e->entry_type == entry_nested_package) {
            const package *nested = host::as<nested_package_entry>(e).nested_package;
            if (nested == nullptr) return;
            for (const package *on_path : path_)
                if (on_path == nested) {
                    out_ << pad << "  package " << nested->id << " (contains itself)\n";
                    return;
                }
            if (depth + 1 < nesting_shown || shown_.count(nested) != 0) {
                package_lines(nested, indent + 1, depth + 1);
                return;
            }
            out_ << pad << "  package " << nested->id << " (shown below)\n";
            if (queued_.insert(nested).second) later_.push_back(nested);
        }
    }
};

}  // namespace

std::string form_name(int32_t form) { return name_in(forms, form); }
std::string ref_type_name(int32_t code) { return name_in(ref_types, code); }

Json decode_entry(const package_entry *e) {
    Json j = Json::object();
    std::string type = host::entry_type_name(e->entry_type);
    Json t = Json::object();
    t.add("code", Json::integer(e->entry_type));
    t.add("name", Json::string(type));
    j.add("entry_type", std::move(t));
    j.add("header_constant", Json::integer(e->header_constant));
    j.add("owner", package_ref_json(e->owner));
    j.add("description", text_json(e->description, e->description_len));
    j.add("name_value", text_json(e->name_value, e->name_value_len));
    j.add("mime_type", text_json(e->mime_type, e->mime_type_len));
    j.add("terminated_text", e->terminated_text ? Json::string(e->terminated_text) : Json());
    j.add("extra_block_size", e->extra_block ? Json::integer(e->extra_block_size) : Json());
    j.add("properties", property_chain_json(e->properties));
    add_body_json(j, e);
    return j;
}

Json decode_package(const package *p) {
    Json j = Json::object();
    j.add("id", Json::integer(p->id));
    j.add("description", text_json(p->description, p->description_len));
    j.add("name_value", text_json(p->name_value, p->name_value_len));
    Json entries = Json::array();
    for (const package_entry *e : host::entries_of(p)) entries.push(decode_entry(e));
    j.add("entries", std::move(entries));
    return j;
}

Json decode_packages(const gcb_dmp *cb) {
    Json list = Json::array();
    if (cb == nullptr) return list;
    std::set<const package *> seen;
    for (const package *p = cb->packages; p != nullptr && seen.insert(p).second; p = p->next)
        list.push(decode_package(p));
    return list;
}

void text_view(std::ostream &out, const gcb_dmp *cb, std::optional<int32_t> only) {
    if (cb == nullptr || cb->packages == nullptr) {
        out << "(no packages)\n";
        return;
    }
    TextView view(out);
    std::set<const package *> seen;
    bool any = false;
    for (const package *p = cb->packages; p != nullptr && seen.insert(p).second; p = p->next) {
        if (only && p->id != *only) continue;
        view.top_package(p);
        any = true;
        if (only) break;  // the first with the identifier, as the routines find it
    }
    if (!any) out << "(no package " << *only << ")\n";
}

std::string text_view(const gcb_dmp *cb, std::optional<int32_t> only) {
    std::ostringstream out;
    text_view(out, cb, only);
    return out.str();
}

}  // namespace tvx::run
