/*
 * Renders package records as an indented text listing or as JSON. The text form walks the control
 * block's list and gives each package to one TextView, which prints its entries and descends into
 * nested packages, putting off those too deep until the top package is done. The JSON form walks
 * the same list through decode_package and decode_entry, taking fields from the header and kind
 * tables. Both walks stop when the list comes back to a package already visited.
 */
#include "tools/view.h"

#include <algorithm>
#include <deque>
#include <set>
#include <sstream>
#include <vector>

#include "host/host.h"
#include "tools/script.h"

namespace tvx::run {

namespace {

// The kind's pieces in the order of their ranks, the header's mime_type
// among them where the kind puts it.
void add_body_text(Line &l, const package_entry *e, const KindRow &kind) {
    // Ranks count from 1, so a rank of 0 means the piece isn't placed here. With mime_type at 2
    // and fields at 1 and 3, the loop runs to 3 and puts mime_type between them; fields sharing a
    // rank keep their table order.
    int last = kind.mime_type_rank;
    for (const FieldRow &f : kind.fields) last = std::max(last, f.text_rank);
    for (int rank = 1; rank <= last; ++rank) {
        if (rank == kind.mime_type_rank) l.text("mime_type", e->mime_type, e->mime_type_len);
        for (const FieldRow &f : kind.fields)
            if (f.text != nullptr && f.text_rank == rank) f.text(l, e, f.name);
    }
}

// Nested packages are shown inside their parents this many levels deep;
// deeper ones are named there and shown after the package at the top, so
// that the output grows with what was built, not with its depth.
constexpr int nesting_shown = 3;

// Prints packages depth first and remembers what it has printed. One instance has to serve a whole
// listing, since shown_ is what reduces a repeated package to a single line.
class TextView {
public:
    explicit TextView(std::ostream &out) : out_(out) {}

    // The package, and after it every package it nests too deep to show in it.
    void top_package(const package *p) {
        // A deferred package starts again at indent 0 and depth 0, and may itself queue more,
        // hence the loop until later_ is empty.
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
    // Packages whose own lines have been started; never cleared, so it also holds across top
    // packages.
    std::set<const package *> shown_;
    // Packages that were ever put in later_. They stay here after being taken out, so none is
    // queued twice.
    std::set<const package *> queued_;
    std::deque<const package *> later_;
    // The packages being printed right now, from the outermost to the innermost; used to recognise
    // a package that contains itself.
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
        // Pushed before the entries and popped after them, so path_ holds exactly the enclosing
        // packages while entry_line runs.
        path_.push_back(p);
        int n = 0;
        for (const package_entry *e : entries) {
            ++n;
            entry_line(e, p, n, indent + 1, depth);
        }
        path_.pop_back();
    }

    // Prints one line for the entry, then whatever it nests. Header fields that are as expected
    // stay out of the line, so an odd constant, owner or extra block stands out.
    void entry_line(const package_entry *e, const package *owner, int n, int indent, int depth) {
        const std::string pad(static_cast<size_t>(indent) * 2, ' ');
        Line l;
        l.add(std::to_string(n) + ". " + entry_kind_label(e->entry_type));
        const KindRow *kind = entry_kind(e->entry_type);
        if (kind != nullptr) add_body_text(l, e, *kind);
        // Covers the entries for which add_body_text did not place mime_type: unknown kinds and
        // kinds with rank 0. Without the check it would appear twice for the others.
        if (kind == nullptr || kind->mime_type_rank == 0)
            l.text("mime_type", e->mime_type, e->mime_type_len);
        l.text("description", e->description, e->description_len);
        l.text("name_value", e->name_value, e->name_value_len);
        // Nested packages are expected to carry 0 here and other kinds entry_header_constant; only
        // a differing value is printed.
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
            // Must come before the shown_ test: a package on the path is in shown_ as well, and
            // would otherwise read "(shown above)" instead of "(contains itself)".
            for (const package *on_path : path_)
                if (on_path == nested) {
                    out_ << pad << "  package " << nested->id << " (contains itself)\n";
                    return;
                }
            // The top package has depth 0, so nesting at depths 1 and 2 is printed in place and
            // depth 3 is put off. One already shown is passed on at any depth, because
            // package_lines then writes a single line and returns.
            if (depth + 1 < nesting_shown || shown_.count(nested) != 0) {
                package_lines(nested, indent + 1, depth + 1);
                return;
            }
            out_ << pad << "  package " << nested->id << " (shown below)\n";
            // The name is printed at each deep nesting, but only the first one queues the package.
            if (queued_.insert(nested).second) later_.push_back(nested);
        }
    }
};

}  // namespace

// An entry of unknown type yields the header fields alone.
Json decode_entry(const package_entry *e) {
    Json j = Json::object();
    for (const FieldRow &f : header_fields()) json_add(j, f.name, f.json(e));
    if (const KindRow *kind = entry_kind(e->entry_type))
        for (const FieldRow &f : kind->fields) json_add(j, f.name, f.json(e));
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
    // The insert fails on a package already seen, which ends the walk: a list running 1, 2, 1
    // gives two objects.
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
    // Kept apart from the view's shown_: a package already printed as nested must still be stepped
    // over to reach the ones after it.
    std::set<const package *> seen;
    bool any = false;
    for (const package *p = cb->packages; p != nullptr && seen.insert(p).second; p = p->next) {
        if (only && p->id != *only) continue;
        view.top_package(p);
        any = true;
        if (only) break;  // the first with the identifier, as the routines find it
    }
    // Reached with any false only when a filter was given, as the list is not empty and an
    // unfiltered walk shows its first package; so *only has a value here.
    if (!any) out << "(no package " << *only << ")\n";
}

std::string text_view(const gcb_dmp *cb, std::optional<int32_t> only) {
    std::ostringstream out;
    text_view(out, cb, only);
    return out.str();
}

}  // namespace tvx::run
