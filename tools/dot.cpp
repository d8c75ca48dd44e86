/*
 * Writes a control block's packages as a Graphviz digraph. dot_view numbers the packages on the
 * list first, then walks that numbering while it may still grow, because a nested package found
 * outside the list is added when its entry is met. Node lines go out during the walk; edges are
 * collected and follow them.
 */
#include "tools/dot.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/entry_fields.h"

namespace tvx::run {

namespace {

// A record label's own characters are escaped; bytes outside printable
// ASCII are written as \xHH, as the text view writes them.
std::string label_text(const char *p, int32_t len) {
    std::string out;
    if (p == nullptr || len <= 0) return out;
    // The limit counts input bytes, so escapes can make the label longer than 40 characters.
    for (int32_t i = 0; i < len && i < 40; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (std::string("{}|<>\"\\").find(static_cast<char>(c)) != std::string::npos) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            // The format writes two backslashes, which a label shows as one: byte 0x0a becomes
            // \\x0a and reads as \x0a.
            std::snprintf(buf, sizeof buf, "\\\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (len > 40) out += "...";
    return out;
}

}  // namespace

void dot_view(std::ostream &out, const gcb_dmp *cb) {
    // Nodes are named by list order: identifiers may repeat.
    std::vector<const package *> order;
    std::map<const package *, size_t> index;
    const auto add = [&](const package *p) {
        if (p == nullptr || index.count(p) != 0) return;
        // The number is taken before the push, so order[k] has number k + 1, and node names and
        // edge targets agree.
        index[p] = order.size() + 1;
        order.push_back(p);
    };
    // Ends the walk if the list loops back on itself.
    std::set<const package *> seen;
    for (const package *p = cb ? cb->packages : nullptr; p != nullptr && seen.insert(p).second;
         p = p->next)
        add(p);
    out << "digraph packages {\n"
        << "  rankdir=LR;\n"
        << "  node [shape=record, fontname=\"Helvetica\", fontsize=10];\n"
        << "  edge [arrowhead=vee];\n";
    std::vector<std::string> edges;
    for (size_t k = 0; k < order.size(); ++k) {
        // Copied out of the vector, since add may reallocate order inside the loop below.
        const package *p = order[k];
        std::string label = "<head> package " + std::to_string(p->id);
        if (p->description_len > 0) label += "\\n" + label_text(p->description, p->description_len);
        int n = 0;
        for (const package_entry *e : host::entries_of(p)) {
            ++n;
            label += "|<e" + std::to_string(n) + "> " + std::to_string(n) + ". " +
                     entry_kind_label(e->entry_type);
            if (e->description_len > 0) label += " " + label_text(e->description, e->description_len);
            if (e->entry_type == entry_nested_package) {
                const package *nested = host::as<nested_package_entry>(e).nested_package;
                // The entry keeps its row in the label but gets no edge.
                if (nested == nullptr) continue;
                add(nested);
                edges.push_back("  p" + std::to_string(k + 1) + ":e" + std::to_string(n) + " -> p" +
                                std::to_string(index[nested]) + ":head;\n");
            }
        }
        out << "  p" << k + 1 << " [label=\"" << label << "\"];\n";
    }
    for (const std::string &e : edges) out << e;
    out << "}\n";
}

}  // namespace tvx::run
