// Packages as the host makes them, and the host's own release of linked
// entries. The release reads each entry by the same ownership rules the
// module's dispose_entry follows, so a block the module set up wrongly (a
// length that does not match its block, a block it should not own) shows up
// as a refused release or as a leak at the end.
#include <cstring>
#include <set>

#include "host/internal.h"

namespace tvx::host {

namespace {

// Stores the text's size through `len` and returns a block of exactly that many bytes: "abc" gives
// length 3 and a 3-byte block. An empty text gets length 0 and no block, because the release goes
// by the length alone and would never give such a block back.
char *copy_text(Allocator &a, const std::string &text, int32_t *len) {
    *len = static_cast<int32_t>(text.size());
    if (text.empty()) return nullptr;
    auto *block =
        static_cast<char *>(a.allocate_unplanned(static_cast<uint32_t>(text.size()), alloc_plain));
    // Host texts carry their length and no terminator.
    std::memcpy(block, text.data(), text.size());  // NOLINT(bugprone-not-null-terminated-result)
    return block;
}

}  // namespace

package *Host::add_package(int32_t id, const std::string &description, const std::string &name_value) {
    ControlBlock &cb = control_block();
    Allocator &a = *cb.allocator;
    auto *pkg = static_cast<package *>(a.allocate_unplanned(sizeof(package), alloc_zeroed));
    pkg->id = id;
    pkg->description = copy_text(a, description, &pkg->description_len);
    pkg->name_value = copy_text(a, name_value, &pkg->name_value_len);
    // Making many packages stays linear: the walk from the head is needed
    // only when the list no longer ends where the host last appended.
    package **tail = &cb.record.packages;
    // The shortcut needs a list that is not empty and a last_added that still ends it; otherwise
    // the walk finds the end. Either way `tail` is the address of the null link, so the first
    // package needs no case of its own.
    if (cb.record.packages != nullptr && cb.last_added != nullptr && cb.last_added->next == nullptr)
        tail = &cb.last_added->next;
    else
        while (*tail != nullptr) tail = &(*tail)->next;
    *tail = pkg;
    cb.last_added = pkg;
    return pkg;
}

package *Host::find_package(int32_t id) {
    if (!control_block_) return nullptr;
    for (package *p = control_block_->record.packages; p != nullptr; p = p->next)
        if (p->id == id) return p;
    return nullptr;
}

// Unlinks the package, then disposes its entries, then releases its texts and record. Until `pkg`
// is found in the list it is only compared, so a pointer the list does not hold is recorded as a
// fault without being read.
void Host::release_package(package *pkg) {
    if (!control_block_) {
        record_fault("release of a package without a control block");
        return;
    }
    package **link = &control_block_->record.packages;
    while (*link != nullptr && *link != pkg) link = &(*link)->next;
    if (*link == nullptr) {
        record_fault("release of a package that is not in the control block's list");
        return;
    }
    *link = pkg->next;
    // add_package reads last_added->next, so the pointer must not outlive the record that is
    // released below.
    if (control_block_->last_added == pkg) control_block_->last_added = nullptr;
    checked_tails_.erase(pkg);

    std::set<const package_entry *> seen;
    package_entry *entry = pkg->first_entry;
    pkg->first_entry = nullptr;
    while (entry != nullptr) {
        // Disposed entries may no longer be read, so the addresses already met are kept. With A ->
        // B -> A both are disposed once, and the second A fails the insert before its `next` is
        // touched.
        if (!seen.insert(entry).second) {
            record_fault("the entry list of package " + std::to_string(pkg->id) + " runs into a cycle");
            break;
        }
        if (entry->owner != pkg)
            record_fault("an entry of type " + std::to_string(entry->entry_type) + " in package " +
                         std::to_string(pkg->id) + " names another package as its owner");
        package_entry *next = entry->next;
        dispose_entry_blocks(entry);
        entry = next;
    }
    release_package_record(pkg);
}

// Expects the package to be unlinked and its entries dealt with. The lengths that copy_text stored
// decide whether each text has a block and how large it is; the pointers are not tested.
void Host::release_package_record(package *pkg) {
    Allocator &a = *control_block_->allocator;
    if (pkg->description_len != 0)
        a.release(pkg->description, static_cast<uint32_t>(pkg->description_len), release_plain);
    if (pkg->name_value_len != 0)
        a.release(pkg->name_value, static_cast<uint32_t>(pkg->name_value_len), release_plain);
    a.release(pkg, sizeof(package), release_plain);
}

void Host::release_entry(package_entry *entry) {
    if (!control_block_) {
        record_fault("release of an entry without a control block");
        return;
    }
    // Unlinks the entry from the first package whose list holds it, without looking at
    // entry->owner. An entry that no list holds is disposed all the same.
    for (package *p = control_block_->record.packages; p != nullptr; p = p->next) {
        package_entry **link = &p->first_entry;
        while (*link != nullptr && *link != entry) link = &(*link)->next;
        if (*link == entry) {
            *link = entry->next;
            break;
        }
    }
    dispose_entry_blocks(entry);
}

// Gives back each record with its name and value texts. Stored lengths leave out the NUL, so a
// name of length 5 goes back as 6 bytes, just as add_property allocates it. `next` is read before
// the record goes, and an address met twice ends the walk.
void Host::free_property_chain(property_record *first) {
    Allocator &a = *control_block_->allocator;
    std::set<const property_record *> seen;
    for (property_record *r = first; r != nullptr;) {
        if (!seen.insert(r).second) {
            record_fault("a property chain runs into a cycle");
            return;
        }
        property_record *next = r->next;
        if (r->name != nullptr)
            a.release(r->name, static_cast<uint32_t>(r->name_len) + 1, release_plain);
        for (int32_t i = 0; i < r->value_count; ++i) {
            property_value *v = property_value_at(r, i);
            if (v->text != nullptr)
                a.release(v->text, static_cast<uint32_t>(v->text_len) + 1, release_plain);
        }
        // The record's size depends on its value count, so it goes back with size 0 under
        // release_sized_by_host, not with a size worked out here.
        a.release(r, 0, release_sized_by_host);
        r = next;
    }
}

// The two rules by which the entries say whether a block exists, and the
// records whose blocks the rules cover, released through one allocator.
struct EntryRelease {
    Allocator &a;

    // A text whose length says whether it exists.
    void text(void *p, int32_t len) const {
        // The pointer is not tested: a nonzero length beside a null pointer still reaches the
        // allocator, and a pointer beside length 0 is ignored.
        if (len != 0) a.release(p, static_cast<uint32_t>(len), release_plain);
    }
    // A block whose pointer says whether it exists.
    void block(void *p, uint32_t size) const {
        if (p != nullptr) a.release(p, size, release_plain);
    }
    // A NUL-terminated text whose pointer says whether it exists.
    void terminated(void *p, int32_t len) const { block(p, static_cast<uint32_t>(len) + 1); }
    // A NUL-terminated text whose length says whether it exists.
    void terminated_if_long(void *p, int32_t len) const {
        if (len != 0) a.release(p, static_cast<uint32_t>(len) + 1, release_plain);
    }
    // Gives back the texts but not the html_file itself, so it serves both files embedded in a
    // larger record and files with a block of their own, which records() releases.
    void file_texts(html_file &f) const {
        text(f.name, f.name_len);
        text(f.url, f.url_len);
        text(f.spare_text, f.spare_len);
    }
    // For each element that is not null, `texts` runs first because it reads pointers out of the
    // record; then the record goes, and the array last. A pointer takes 4 bytes here, so three
    // elements make a 12-byte array, and null elements still count towards that size.
    template <typename Record>
    void records(Record **array, int32_t count, void (*texts)(const EntryRelease &, Record &)) const {
        if (array == nullptr) return;
        for (int32_t i = 0; i < count; ++i) {
            Record *r = array[i];
            if (r == nullptr) continue;
            texts(*this, *r);
            a.release(r, sizeof(Record), release_plain);
        }
        a.release(array, 4 * static_cast<uint32_t>(count), release_plain);
    }
};

namespace {

void release_html_body(const EntryRelease &release, html_entry *e) {
    release.text(e->pattern, e->pattern_len);
    release.text(e->pattern_url, e->pattern_url_len);
    release.text(e->encoding, e->encoding_len);
    release.terminated_if_long(e->nested_name, e->nested_name_len);
    release.text(e->gpath, e->gpath_len);
    release.text(e->gpath_url, e->gpath_url_len);
    release.records<html_file>(e->main_files, e->main_count,
                               [](const EntryRelease &r, html_file &f) { r.file_texts(f); });
    release.records<html_companion>(e->companions, e->companion_count,
                                    [](const EntryRelease &r, html_companion &c) {
                                        r.file_texts(c.file);
                                        r.text(c.mimetype, c.mimetype_len);
                                    });
    release.file_texts(e->second_file);
    release.file_texts(e->third_file);
    release.file_texts(e->fourth_file);
}

}  // namespace

// The entry goes last, because the steps before it read pointers and lengths out of it. Header
// blocks are released for an unknown type too, since they do not depend on the type; the body is
// then left alone.
void Host::dispose_entry_blocks(package_entry *entry) {
    const EntryRelease release{*control_block_->allocator};
    release_header_blocks(release, entry);
    const uint32_t size = entry_size_of(entry->entry_type);
    if (size == 0) {
        // Without a type the host cannot know the entry's size; it stays
        // live and is reported as a leak.
        record_fault("release of an entry of unknown type " + std::to_string(entry->entry_type));
        return;
    }
    release_body_blocks(release, entry);
    release.a.release(entry, size, release_plain);
}

// The header mixes the rules: description and name_value exist by length, mime_type and
// extra_block by pointer. terminated_text is sized with strlen, so its NUL must still be in place
// when this runs.
void Host::release_header_blocks(const EntryRelease &release, package_entry *entry) {
    release.text(entry->description, entry->description_len);
    release.text(entry->name_value, entry->name_value_len);
    release.block(entry->mime_type, static_cast<uint32_t>(entry->mime_type_len));
    release.block(entry->extra_block, static_cast<uint32_t>(entry->extra_block_size));
    if (entry->properties != nullptr) free_property_chain(entry->properties);
    if (entry->terminated_text != nullptr)
        release.a.release(entry->terminated_text,
                          static_cast<uint32_t>(std::strlen(entry->terminated_text)) + 1, release_plain);
}

// No default: a kind of TVX_ENTRY_KINDS without its case fails the build.
void Host::release_body_blocks(const EntryRelease &release, package_entry *entry) {
    // dispose_entry_blocks has already turned away types without a known size. Each cast below
    // relies on entry_type alone to say which larger record the pointer leads to.
    switch (static_cast<entry_type_code>(entry->entry_type)) {
    case entry_nested_package: {
        auto *e = reinterpret_cast<nested_package_entry *>(entry);
        release.terminated_if_long(e->nested_name, e->nested_name_len);
        break;
    }
    case entry_html: release_html_body(release, reinterpret_cast<html_entry *>(entry)); break;
    case entry_dataset: {
        auto *e = reinterpret_cast<dataset_entry *>(entry);
        release.terminated(e->dataset_options, e->dataset_options_len);
        break;
    }
    case entry_text_file:
    case entry_binary_file: {
        auto *e = reinterpret_cast<file_entry *>(entry);
        if (e->form == file_form_host_ref)
            release_file_reference(e->file_reference, control_block_->record.release_context);
        release.text(e->name, e->name_len);
        release.terminated(e->path, e->path_len);
        release.text(e->spare_text, e->spare_len);
        release.terminated(e->destination_filename, e->destination_filename_len);
        break;
    }
    case entry_ref: {
        auto *e = reinterpret_cast<ref_entry *>(entry);
        release.block(e->ref_text, static_cast<uint32_t>(e->ref_length));
        break;
    }
    case entry_viewer: {
        auto *e = reinterpret_cast<viewer_entry *>(entry);
        release.text(e->name, e->name_len);
        release.text(e->spare_text, e->spare_len);
        release.text(e->encoding, e->encoding_len);
        break;
    }
    case entry_mddb:
    case entry_dmdb:
    case entry_fdb:
    case entry_sqlview:
    case entry_catalog: break;  // their bodies own no block
    }
}

property_record *Host::add_property(package_entry *entry, const std::string &name,
                                    const std::vector<std::string> &values) {
    Allocator &a = *control_block().allocator;
    const int32_t count = static_cast<int32_t>(values.size());
    // A record takes 24 bytes plus 12 for each value, with room for at least one value: 0 or 1
    // values give 36 bytes, 3 values give 60.
    const uint32_t size = 24 + 12 * static_cast<uint32_t>(count > 0 ? count : 1);
    auto *r = static_cast<property_record *>(a.allocate_unplanned(size, alloc_zeroed));
    // Stores the length without the NUL but allocates room for it. Even an empty string gets a
    // 1-byte block, which free_property_chain releases because it goes by the pointer.
    auto terminated = [&](const std::string &s, int32_t *len) {
        *len = static_cast<int32_t>(s.size());
        auto *p =
            static_cast<char *>(a.allocate_unplanned(static_cast<uint32_t>(s.size()) + 1, alloc_plain));
        std::memcpy(p, s.c_str(), s.size() + 1);
        return p;
    };
    r->name = terminated(name, &r->name_len);
    r->value_count = count;
    for (int32_t i = 0; i < count; ++i) {
        property_value *v = property_value_at(r, i);
        v->text = terminated(values[static_cast<size_t>(i)], &v->text_len);
    }
    // New records go to the front, so the chain holds the latest property first.
    r->next = entry->properties;
    entry->properties = r;
    return r;
}

// ---------------------------------------------------------------- file references

void Host::fill_file_reference(uint8_t *file_reference, const std::string &name) {
    // The record is built in a local and copied out as bytes, so `file_reference` needs
    // sizeof(FileReferenceRecord) bytes of room but no particular alignment.
    FileReferenceRecord rec{};
    rec.marker = file_reference_marker;
    rec.size = static_cast<uint32_t>(name.size()) + 1;
    rec.block = allocator_->allocate_unplanned(rec.size, alloc_plain);
    std::memcpy(rec.block, name.c_str(), rec.size);
    // A long name is cut here, while the block keeps all of it. `rec` starts zeroed and the last
    // byte is never written, so this copy always ends in a NUL.
    std::strncpy(rec.name, name.c_str(), sizeof rec.name - 1);
    std::memcpy(file_reference, &rec, sizeof rec);
}

int32_t Host::release_file_reference(void *file_reference, uint32_t release_context) {
    if (release_context != release_context_value) {
        record_fault("host_release_file with release context " + std::to_string(release_context) +
                     ", not the control block's");
        return static_cast<int32_t>(host_status_bad_handle);
    }
    if (file_reference == nullptr) {
        record_fault("host_release_file without a file reference");
        return static_cast<int32_t>(host_status_bad_handle);
    }
    FileReferenceRecord rec;
    std::memcpy(&rec, file_reference, sizeof rec);
    if (rec.marker != file_reference_marker) {
        record_fault("host_release_file of a file reference the host does not hold "
                     "(never made, or released already)");
        return static_cast<int32_t>(host_status_bad_handle);
    }
    allocator_->release(rec.block, rec.size, release_plain);
    // The cleared marker is written back to the caller's bytes, so a second release of the same
    // reference stops at the marker check and does not release the block again.
    rec.marker = 0;
    rec.block = nullptr;
    std::memcpy(file_reference, &rec, sizeof rec);
    return 0;
}

}  // namespace tvx::host
