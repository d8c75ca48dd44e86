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
    json_add(j, "length", json_integer(len));
    if (len == 0)
        json_add(j, "text", json_string(""));
    else if (p == nullptr || len < 0)
        json_add(j, "text", Json());
    else
        json_add(j, "text", json_string(std::string(p, static_cast<size_t>(len))));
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
        json_add(j, "length", json_integer(len));
        json_add(j, "text", Json());
        return j;
    }
    return text_json(p, len);
}

template <size_t N> Json code_json(const CodeName (&table)[N], int32_t code) {
    Json j = Json::object();
    json_add(j, "code", json_integer(code));
    json_add(j, "name", json_string(name_in(table, code)));
    return j;
}

template <size_t N> Json bits_json(const CodeName (&table)[N], uint32_t bits) {
    Json j = Json::object();
    json_add(j, "bits", json_integer(bits));
    Json names = Json::array();
    for (const std::string &n : bit_names(table, bits)) names.push_back(json_string(n));
    json_add(j, "names", std::move(names));
    return j;
}

Json package_ref_json(const package *p) {
    if (p == nullptr) return Json();
    return json_integer(p->id);
}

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
    for (const property_record *r = first; r != nullptr && seen.insert(r).second; r = r->next) {
        Json j = Json::object();
        json_add(j, "name", terminated_json(r->name, r->name_len));
        Json values = Json::array();
        for (int32_t i = 0; i < r->value_count; ++i) {
            const property_value *v = property_value_at(const_cast<property_record *>(r), i);
            values.push_back(terminated_json(v->text, v->text_len));
        }
        json_add(j, "values", std::move(values));
        list.push_back(std::move(j));
    }
    return list;
}

void add_body_json(Json &j, const package_entry *e) {
    switch (e->entry_type) {
    case entry_nested_package: {
        const auto &b = host::as<nested_package_entry>(e);
        json_add(j, "nested_package", package_ref_json(b.nested_package));
        json_add(j, "nested_name", terminated_json(b.nested_name, b.nested_name_len));
        break;
    }
    case entry_html: {
        const auto &b = host::as<html_entry>(e);
        json_add(j, "main_count", json_integer(b.main_count));
        Json mains = Json::array();
        for (int32_t i = 0; b.main_files != nullptr && i < b.main_count; ++i)
            mains.push_back(html_file_json(b.main_files[i]));
        json_add(j, "main_files", std::move(mains));
        json_add(j, "companion_count", json_integer(b.companion_count));
        Json companions = Json::array();
        for (int32_t i = 0; b.companions != nullptr && i < b.companion_count; ++i) {
            const html_companion *c = b.companions[i];
            Json cj = html_file_json(c == nullptr ? nullptr : &c->file);
            if (c != nullptr) json_add(cj, "mimetype", text_json(c->mimetype, c->mimetype_len));
            companions.push_back(std::move(cj));
        }
        json_add(j, "companions", std::move(companions));
        json_add(j, "second_file", html_file_json(&b.second_file));
        json_add(j, "third_file", html_file_json(&b.third_file));
        json_add(j, "fourth_file", html_file_json(&b.fourth_file));
        json_add(j, "encoding", text_json(b.encoding, b.encoding_len));
        json_add(j, "is_pattern", json_integer(b.is_pattern));
        json_add(j, "pattern", text_json(b.pattern, b.pattern_len));
        json_add(j, "pattern_url", text_json(b.pattern_url, b.pattern_url_len));
        json_add(j, "nested_name", terminated_json(b.nested_name, b.nested_name_len));
        json_add(j, "nested_name_empty", json_integer(b.nested_name_empty));
        json_add(j, "gpath", text_json(b.gpath, b.gpath_len));
        json_add(j, "gpath_url", text_json(b.gpath_url, b.gpath_url_len));
        break;
    }
    case entry_dataset: {
        const auto &b = host::as<dataset_entry>(e);
        json_add(j, "libname", json_string(std::string(b.libname, sizeof b.libname)));
        json_add(j, "member_name", field_json(b.member_name, b.member_name_length, dataset_member_room));
        json_add(j, "dataset_options", terminated_json(b.dataset_options, b.dataset_options_len));
        json_add(j, "transformation_type", code_json(transformations, b.transformation_type));
        json_add(j, "csv_flags", bits_json(csv_flag_bits, b.csv_flags));
        json_add(j, "csv_separator",
                 b.csv_separator == 0 ? Json() : json_string(std::string(1, b.csv_separator)));
        json_add(j, "protection_flags", bits_json(protection_bits, b.protection_flags));
        break;
    }
    case entry_text_file:
    case entry_binary_file: {
        const auto &b = host::as<file_entry>(e);
        json_add(j, "name", text_json(b.name, b.name_len));
        json_add(j, "form", code_json(forms, b.form));
        if (b.form == file_form_host_ref) {
            host::FileReferenceRecord r;
            std::memcpy(&r, b.file_reference, sizeof r);
            json_add(j, "file_reference",
                     json_string(std::string(r.name, strnlen(r.name, sizeof r.name))));
        } else {
            json_add(j, "file_reference", Json());
        }
        json_add(j, "spare_text", text_json(b.spare_text, b.spare_len));
        json_add(j, "path", terminated_json(b.path, b.path_len));
        json_add(j, "destination_filename",
                 terminated_json(b.destination_filename, b.destination_filename_len));
        break;
    }
    case entry_mddb:
    case entry_dmdb:
    case entry_fdb:
    case entry_sqlview: {
        const auto &b = host::as<member_entry>(e);
        json_add(j, "libname", json_string(std::string(b.libname, sizeof b.libname)));
        json_add(j, "member_name", field_json(b.member_name, b.member_name_length, library_member_room));
        break;
    }
    case entry_ref: {
        const auto &b = host::as<ref_entry>(e);
        json_add(j, "ref_type", code_json(ref_types, b.ref_type));
        json_add(j, "ref_text", text_json(b.ref_text, b.ref_length));
        break;
    }
    case entry_catalog: {
        const auto &b = host::as<catalog_entry>(e);
        json_add(j, "libname", json_string(std::string(b.libname, sizeof b.libname)));
        json_add(j, "member_name", field_json(b.member_name, b.member_name_length, dataset_member_room));
        json_add(j, "catalog_fixed", json_integer(b.catalog_fixed));
        break;
    }
    case entry_viewer: {
        const auto &b = host::as<viewer_entry>(e);
        json_add(j, "name", text_json(b.name, b.name_len));
        json_add(j, "form", code_json(forms, b.form));
        json_add(j, "viewer_type", code_json(viewer_types, b.viewer_type));
        json_add(j, "spare_text", text_json(b.spare_text, b.spare_len));
        json_add(j, "encoding", text_json(b.encoding, b.encoding_len));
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
            // Shown meanwhile under a shallower nesting of it.
            if (shown_.count(next) == 0) package_lines(next, 0, 0);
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
    json_add(t, "code", json_integer(e->entry_type));
    json_add(t, "name", json_string(type));
    json_add(j, "entry_type", std::move(t));
    json_add(j, "header_constant", json_integer(e->header_constant));
    json_add(j, "owner", package_ref_json(e->owner));
    json_add(j, "description", text_json(e->description, e->description_len));
    json_add(j, "name_value", text_json(e->name_value, e->name_value_len));
    json_add(j, "mime_type", text_json(e->mime_type, e->mime_type_len));
    json_add(j, "terminated_text", e->terminated_text ? json_string(e->terminated_text) : Json());
    json_add(j, "extra_block_size", e->extra_block ? json_integer(e->extra_block_size) : Json());
    json_add(j, "properties", property_chain_json(e->properties));
    add_body_json(j, e);
    return j;
}

Json decode_package(const package *p) {
    Json j = Json::object();
    json_add(j, "id", json_integer(p->id));
    json_add(j, "description", text_json(p->description, p->description_len));
    json_add(j, "name_value", text_json(p->name_value, p->name_value_len));
    Json entries = Json::array();
    for (const package_entry *e : host::entries_of(p)) entries.push_back(decode_entry(e));
    json_add(j, "entries", std::move(entries));
    return j;
}

Json decode_packages(const gcb_dmp *cb) {
    Json list = Json::array();
    if (cb == nullptr) return list;
    std::set<const package *> seen;
    for (const package *p = cb->packages; p != nullptr && seen.insert(p).second; p = p->next)
        list.push_back(decode_package(p));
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
