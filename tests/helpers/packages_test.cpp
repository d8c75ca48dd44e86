// Releasing entries that were never linked, with everything they own, and
// the lookup of the current task.
#include <algorithm>
#include <vector>

#include "helper_fixture.h"

#include "support/packages.h"

namespace tvx::test {
namespace {

using ::testing::IsEmpty;

class DisposeEntryTest : public HelperTest {
protected:
    void SetUp() override {
        HelperTest::SetUp();
        baseline = cb_alloc().live_count();
    }

    template <typename T> T *make(int32_t type) {
        // Zeroed, so that each pointer a test does not set is null and disposal has nothing to
        // release for it.
        auto *e = static_cast<T *>(cb_alloc().allocate(sizeof(T), alloc_zeroed));
        // The type is written through the header, so T must begin with a package_entry.
        reinterpret_cast<package_entry *>(e)->entry_type = type;
        return e;
    }
    // An exact-length text, or with a NUL behind it (length + 1 bytes).
    char *text(const std::string &s, bool terminated = false) {
        // The block is exactly as long as its text, with no slack: "term" takes 4 bytes, or 5 with
        // its NUL.
        uint32_t n = static_cast<uint32_t>(s.size()) + (terminated ? 1u : 0u);
        char *p = static_cast<char *>(cb_alloc().allocate(n, alloc_zeroed));
        std::memcpy(p, s.data(), s.size());
        return p;
    }
    void fill_header(package_entry *h) {
        h->description = text("description");
        // The lengths here and below must match their texts, "description" being 11 bytes, because
        // the blocks carry no terminator.
        h->description_len = 11;
        h->name_value = text("n=v");
        h->name_value_len = 3;
        h->mime_type = text("text/plain");
        h->mime_type_len = 10;
        h->extra_block = cb_alloc().allocate(24, alloc_zeroed);
        h->extra_block_size = 24;
        h->terminated_text = text("term", true);
        // One property with three values, the middle one empty, and one with none, so the chain is
        // walked through both shapes.
        host.add_property(h, "PROP", {"one", "", "three"});
        host.add_property(h, "OTHER", {});
    }
    void fill_file(html_file *f, const std::string &name) {
        f->name = text(name);
        f->name_len = static_cast<int32_t>(name.size());
        f->form = file_form_name;
        f->url = text("http://x/" + name);
        f->url_len = static_cast<int32_t>(9 + name.size());
        f->spare_text = text("spare");
        f->spare_len = 5;
    }
    void dispose(void *entry) {
        // The entry itself is released as well, so the pointer is dead after this call.
        dispose_entry(gcb()->allocator, gcb()->release_context, static_cast<package_entry *>(entry));
        // Equal counts mean that the entry and every block hung on it are gone, and nothing that
        // stood before was taken.
        EXPECT_EQ(cb_alloc().live_count(), baseline);
        EXPECT_THAT(host.check(), IsEmpty());
    }

    // The blocks released since the last clear, in the order the host saw
    // them, kept to those of `blocks` (the order among the body's own
    // blocks is what a host that watches its allocator sees).
    std::vector<const void *> released_among(const std::vector<const void *> &blocks) const {
        std::vector<const void *> order;
        for (const auto &ev : host.allocator_events())
            if (ev.op == host::AllocatorEvent::Op::release &&
                std::find(blocks.begin(), blocks.end(), ev.block) != blocks.end())
                order.push_back(ev.block);
        return order;
    }

    size_t baseline = 0;
};

TEST_F(DisposeEntryTest, EveryTypeReleasesItsHeaderBodyAndItself) {
    for (int32_t type : {entry_mddb, entry_dmdb, entry_fdb, entry_sqlview, entry_catalog}) {
        SCOPED_TRACE(type);
        auto *e = make<member_entry>(type);
        if (type == entry_catalog) {
            // A catalog entry has a struct of its own. The member entry made above is given back
            // first, with its own size, or it would be counted as left over.
            cb_alloc().release(e, sizeof(member_entry), 0);
            auto *c = make<catalog_entry>(type);
            fill_header(&c->header);
            dispose(c);
            continue;
        }
        fill_header(&e->header);
        dispose(e);
    }
}

// Every kind of TVX_ENTRY_KINDS has its size and its case in the module's
// disposal: an entry of each, with only its header filled, goes back whole.
TEST_F(DisposeEntryTest, EveryListedKindIsReleasedWhole){
// Disposal has to hand each block back with its size, so the size is asserted first and a mismatch
// ends the test before anything is released.
#define TVX_DISPOSE_KIND(code, name, body, owns)      \
    {                                                 \
        SCOPED_TRACE(#name);                          \
        ASSERT_EQ(entry_size_of(code), sizeof(body)); \
        auto *e = make<body>(code);                   \
        fill_header(&e->header);                      \
        dispose(e);                                   \
    }
    TVX_ENTRY_KINDS(TVX_DISPOSE_KIND)
#undef TVX_DISPOSE_KIND
}

// A kind the list does not know has no size: in the checking builds the
// guard stops there; in the shipped form the header goes back and the block
// stays. The coverage build takes the belief as a constant, so it has no
// guard here to check: disposal would go on as for a known kind and hand
// the block back with size 0.
TEST_F(DisposeEntryTest, AnUnknownKindIsABrokenBelief) {
#if defined(TVX_COVERAGE)
    GTEST_SKIP() << "the coverage build counts the guard as the constant believed";
#else
    auto *e = make<member_entry>(0);  // no kind has the number 0
#if defined(TVX_TRAP_GUARDS)
    // The death test runs the call in a child process, so the entry in this process is untouched
    // and is still released below.
    EXPECT_DEATH(dispose_entry(gcb()->allocator, gcb()->release_context, &e->header), "");
#else
    fill_header(&e->header);
    dispose_entry(gcb()->allocator, gcb()->release_context, &e->header);
    EXPECT_EQ(cb_alloc().live_count(), baseline + 1) << "only the block of unknown size is left";
#endif
    // Needed in both forms: the block is still there, and TearDown would report it as a leak.
    cb_alloc().release(e, sizeof(member_entry), 0);
#endif
}

TEST_F(DisposeEntryTest, NestedPackageReleasesItsNameButNotThePackage) {
    package *other = host.add_package(9);
    // Taken again, so that what the other package holds counts as already there and must survive
    // the disposal.
    baseline = cb_alloc().live_count();
    auto *e = make<nested_package_entry>(entry_nested_package);
    fill_header(&e->header);
    e->nested_package = other;
    e->nested_name = text("nested", true);
    // The length leaves out the NUL: 6 for a block of 7 bytes.
    e->nested_name_len = 6;
    dispose(e);
    EXPECT_EQ(host.find_package(9), other);
}

TEST_F(DisposeEntryTest, DatasetOptionsBlockIsReleasedEvenWhenBlank) {
    // The blank text still has a block of one byte for its NUL while its length is 0. Disposal
    // must go by the pointer, since going by the length would leak that byte.
    for (std::string options : {"", "packed=yes"}) {
        auto *e = make<dataset_entry>(entry_dataset);
        e->dataset_options = text(options, true);
        e->dataset_options_len = static_cast<int32_t>(options.size());
        dispose(e);
    }
    dispose(make<dataset_entry>(entry_dataset));  // without options: only the entry
}

TEST_F(DisposeEntryTest, FileEntriesReleaseTheHostReferenceOnlyForForm4) {
    for (int32_t type : {entry_text_file, entry_binary_file}) {
        for (int32_t form : {file_form_name, file_form_ref, file_form_host_ref}) {
            SCOPED_TRACE(type * 10 + form);
            host.clear_calls();
            auto *e = make<file_entry>(type);
            fill_header(&e->header);
            e->form = form;
            if (form == file_form_host_ref) host.fill_file_reference(e->file_reference, "REF1");
            e->name = text("report.txt");
            e->name_len = 10;
            e->path = text("/data/report.txt", true);
            e->path_len = 16;
            e->spare_text = text("s");
            e->spare_len = 1;
            e->destination_filename = text("", true);  // blank: its one-byte block
            e->destination_filename_len = 0;
            const std::vector<const void *> body = {e->name, e->path, e->spare_text,
                                                    e->destination_filename, e};
            host.clear_allocator_events();
            dispose(e);
            EXPECT_EQ(released_among(body), body) << "name, path, spare text, destination, entry";
            auto calls = host.calls_named("host_release_file");
            ASSERT_EQ(calls.size(), form == file_form_host_ref ? 1u : 0u);
            if (form == file_form_host_ref) {
                EXPECT_EQ(calls[0].args[0], reinterpret_cast<uintptr_t>(e->file_reference));
                EXPECT_EQ(calls[0].args[1], gcb()->release_context);
            }
        }
    }
}

TEST_F(DisposeEntryTest, RefAndViewerReleaseTheirTexts) {
    auto *r = make<ref_entry>(entry_ref);
    r->ref_text = text("http://example");
    r->ref_length = 14;
    dispose(r);

    auto *v = make<viewer_entry>(entry_viewer);
    fill_header(&v->header);
    v->name = text("view.html");
    v->name_len = 9;
    v->spare_text = text("x");
    v->spare_len = 1;
    v->encoding = text("utf-8");
    v->encoding_len = 5;
    const std::vector<const void *> body = {v->name, v->spare_text, v->encoding, v};
    host.clear_allocator_events();
    dispose(v);
    EXPECT_EQ(released_among(body), body) << "name, spare text, encoding, entry";
}

TEST_F(DisposeEntryTest, HtmlReleasesRecordsArraysAndTextsSkippingEmptySlots) {
    auto *e = make<html_entry>(entry_html);
    fill_header(&e->header);
    e->pattern = text("*.html");
    e->pattern_len = 6;
    e->pattern_url = text("u");
    e->pattern_url_len = 1;
    e->encoding = text("latin1");
    e->encoding_len = 6;
    e->nested_name = text("nest", true);
    e->nested_name_len = 4;
    e->gpath = text("g");
    e->gpath_len = 1;
    e->gpath_url = text("gu");
    e->gpath_url_len = 2;
    e->main_count = 3;
    e->main_files = static_cast<html_file **>(cb_alloc().allocate(12, alloc_zeroed));
    for (int i : {0, 2}) {  // slot 1 holds no record
        e->main_files[i] = static_cast<html_file *>(cb_alloc().allocate(36, alloc_zeroed));
        fill_file(e->main_files[i], "main" + std::to_string(i));
    }
    e->companion_count = 2;
    e->companions = static_cast<html_companion **>(cb_alloc().allocate(8, alloc_zeroed));
    e->companions[0] = static_cast<html_companion *>(cb_alloc().allocate(44, alloc_zeroed));
    fill_file(&e->companions[0]->file, "logo.png");
    e->companions[0]->mimetype = text("image/png");
    e->companions[0]->mimetype_len = 9;
    fill_file(&e->second_file, "two");
    fill_file(&e->fourth_file, "four");
    const auto texts_of = [](const html_file &f) {
        return std::vector<const void *>{f.name, f.url, f.spare_text};
    };
    std::vector<const void *> body = {e->pattern,     e->pattern_url, e->encoding,
                                      e->nested_name, e->gpath,       e->gpath_url};
    for (int i : {0, 2}) {
        for (const void *t : texts_of(*e->main_files[i])) body.push_back(t);
        body.push_back(e->main_files[i]);
    }
    body.push_back(e->main_files);
    for (const void *t : texts_of(e->companions[0]->file)) body.push_back(t);
    body.push_back(e->companions[0]->mimetype);
    body.push_back(e->companions[0]);
    body.push_back(e->companions);
    for (const void *t : texts_of(e->second_file)) body.push_back(t);
    for (const void *t : texts_of(e->fourth_file)) body.push_back(t);
    body.push_back(e);
    host.clear_allocator_events();
    dispose(e);
    // The body in the order the interface lays down: its texts, the main
    // files' records and array, the companions', the inline files' texts,
    // then the entry.
    EXPECT_EQ(released_among(body), body);
}

TEST_F(DisposeEntryTest, PropertyChainIsReleasedWithTheHostSizingEachRecord) {
    // The header is on the stack and never passed to dispose_entry: only the chain hung on it
    // comes from the allocator.
    package_entry h{};
    host.add_property(&h, "A", {"x", "yy"});
    host.add_property(&h, "B", {""});
    // Drops the events of building the chain, so that what is counted below are the releases.
    host.clear_allocator_events();
    free_property_chain(h.properties, gcb()->allocator);
    EXPECT_EQ(cb_alloc().live_count(), baseline);
    int records = 0;
    for (const auto &ev : host.allocator_events()) {
        EXPECT_FALSE(ev.failed);
        // The module names no size for these; the host finds it.
        if (ev.op == host::AllocatorEvent::Op::release && ev.flag == release_sized_by_host) ++records;
    }
    // One record for A and one for B, however many values each has.
    EXPECT_EQ(records, 2);
}

class CurrentTaskTest : public HelperTest {};

TEST_F(CurrentTaskTest, CellThenMainRecordAndOneMeansTheMainRecord) {
    // No task has been made current yet, so the main task is the answer.
    EXPECT_EQ(current_task(), &host.main_task().record);
    host::Task &other = host.add_task();
    host.make_current(other);
    EXPECT_EQ(current_task(), &other.record);

    // Without the cell the current task has to be found through the main task's record. The
    // setting is synced before make_current, so that the host stores the task where the module
    // will now look.
    host.settings().current_task_cell_present = false;
    host.sync_settings();
    host.make_current(host.main_task());
    EXPECT_EQ(current_task(), &host.main_task().record);
    host.make_current(other);
    EXPECT_EQ(current_task(), &other.record);
}

}  // namespace
}  // namespace tvx::test
