// Packages and the host's own release of linked entries: an entry of every
// type, holding every block its type may own, must go back whole, and a
// block that does not match its recorded length must show up.
#include <cstring>

#include "host_test_support.h"

namespace tvx::host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing_support::HostTest;

// Builds packages, entries and instance states by hand, lets the host release them, and judges the
// result by the recorded faults and the count of live blocks. A package test takes its blocks from
// the control block's allocator through block and entry, hangs the entry on a package with link,
// and then releases the package or finishes the host. An allocator refuses a block given back with
// the wrong size, so each length set here has to agree with its block. The teardown tests do the
// same for the state a task holds in its instance slot.
class PackagesTest : public HostTest {
protected:
    Allocator &cb() { return *host.control_block().allocator; }

    // The block is exactly as long as the text, plus one byte when nul is set. block("desc") takes
    // 4 bytes and block("inner", true) takes 6, though the length stored with the latter is 5.
    char *block(const std::string &bytes, bool nul = false) {
        auto *p = static_cast<char *>(
            cb().allocate(static_cast<uint32_t>(bytes.size() + (nul ? 1 : 0)), alloc_plain));
        // c_str() ends in a NUL, so copying one byte more than size() brings the terminator along.
        std::memcpy(p, bytes.c_str(), bytes.size() + (nul ? 1 : 0));
        return p;
    }
    // Body must start with a package_entry, since the header is written through a cast. The size
    // comes from the type and not from Body, so the two have to agree. Zeroed memory leaves each
    // pointer the caller does not set null, which the release then has nothing to do for.
    template <typename Body> Body *entry(int32_t type, package *owner) {
        auto *e = static_cast<Body *>(cb().allocate(entry_size_of(type), alloc_zeroed));
        auto *h = reinterpret_cast<package_entry *>(e);
        h->entry_type = type;
        h->header_constant = type == entry_nested_package ? 0 : entry_header_constant;
        h->owner = owner;
        // Each entry made here owns two header texts besides its own block, of 4 and 3 bytes, both
        // without a terminator.
        h->description = block("desc");
        h->description_len = 4;
        h->name_value = block("n=v");
        h->name_value_len = 3;
        return e;
    }
    // The new entry goes to the end of the list. Walking with a pointer to the link, and not to
    // the entry, means an empty list needs no case of its own: the first link is first_entry
    // itself. The entry's own next is null from the zeroed allocation.
    void link(package *p, void *e) {
        package_entry **tail = &p->first_entry;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = static_cast<package_entry *>(e);
    }
    // The record is returned by value, but its name and url are blocks of their own. Whoever
    // stores the result owns them, so it must be stored only once.
    html_file file(const std::string &name, const std::string &url) {
        html_file f{};
        f.name = block(name);
        f.name_len = static_cast<int32_t>(name.size());
        f.form = file_form_name;
        f.url = block(url);
        f.url_len = static_cast<int32_t>(url.size());
        return f;
    }
};

TEST_F(PackagesTest, PackagesAreListedInOrderAndFoundFirstById) {
    package *a = host.add_package(7, "first", "");
    package *b = host.add_package(3, "", "k=v");
    package *c = host.add_package(7, "second");
    EXPECT_EQ(host.control_block().record.packages, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    // Two packages have id 7, and the search must stop at the one added first.
    EXPECT_EQ(host.find_package(7), a);
    EXPECT_EQ(text_of(a->description, a->description_len), "first");
    EXPECT_EQ(a->name_value, nullptr) << "an empty text has no block";
    EXPECT_EQ(text_of(b->name_value, b->name_value_len), "k=v");
    host.release_package(b);
    // Releasing the middle package must join its neighbours, so the first now points to the third.
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(host.find_package(3), nullptr);
}

// The host appends after the package it made last only while that package
// still ends the list: one linked after it by hand, or its release, sends
// the host back to the walk from the head.
TEST_F(PackagesTest, APackageIsAlwaysAppendedAtTheListsEnd) {
    package *a = host.add_package(1);
    package *b = host.add_package(2);
    // This takes away the package made last. The next one must then be hung on a, not on the
    // released record.
    host.release_package(b);
    package *c = host.add_package(3);
    EXPECT_EQ(a->next, c);
    // The host will release this record like one of its own, so it comes from the same allocator
    // at the size of a package. Zeroed, it has no texts and no successor.
    auto *by_hand = static_cast<package *>(
        host.control_block().allocator->allocate_unplanned(sizeof(package), alloc_zeroed));
    by_hand->id = 4;
    c->next = by_hand;
    package *d = host.add_package(5);
    // The package the host made last is c, but it no longer ends the list, so d must follow the
    // hand-made one.
    EXPECT_EQ(by_hand->next, d);
    host.release_package(a);
    host.release_package(c);
    host.release_package(by_hand);
    host.release_package(d);
    EXPECT_EQ(host.control_block().record.packages, nullptr);
    package *e = host.add_package(6);
    // The list has been emptied, so the new package must become its head.
    EXPECT_EQ(host.control_block().record.packages, e);
}

// Every kind of TVX_ENTRY_KINDS, each filling every block that kind may own:
// a kind without its case here fails the build.
class ReleaseEveryTypeTest : public PackagesTest, public ::testing::WithParamInterface<int> {};

TEST_P(ReleaseEveryTypeTest, ReleasesTheEntryWhole) {
    const int32_t type = GetParam();
    package *p = host.add_package(1);
    package *nested = host.add_package(2);
    // Taken with both packages in place and before any entry exists. What is allocated after this
    // line must go again, and p's own record with it, which gives the baseline - 1 expected at the
    // end.
    const size_t baseline = cb().live_count();
    switch (static_cast<entry_type_code>(type)) {
    case entry_nested_package: {
        auto *e = entry<nested_package_entry>(type, p);
        // The entry only points at this package and does not own it. It must still be found after
        // the release.
        e->nested_package = nested;
        e->nested_name = block("inner", true);
        e->nested_name_len = 5;
        link(p, e);
        break;
    }
    case entry_html: {
        auto *e = entry<html_entry>(type, p);
        // An array of one pointer, 4 bytes wide. The array, the file record it points to and that
        // record's two texts are separate blocks, and each has to be released.
        e->main_files = static_cast<html_file **>(cb().allocate(4, alloc_zeroed));
        e->main_files[0] = static_cast<html_file *>(cb().allocate(sizeof(html_file), alloc_zeroed));
        *e->main_files[0] = file("c:\\index.htm", "index.htm");
        e->main_count = 1;
        // Three slots, the last never filled: the host skips null slots.
        e->companions = static_cast<html_companion **>(cb().allocate(12, alloc_zeroed));
        // Three slots of 4 bytes make the 12 bytes above. The loop fills slots 0 and 1, and slot 2
        // stays null from the zeroed allocation.
        e->companion_count = 3;
        for (int i = 0; i < 2; ++i) {
            auto *c = static_cast<html_companion *>(cb().allocate(sizeof(html_companion), alloc_zeroed));
            c->file = file("logo.gif", "logo");
            c->mimetype = block("image/gif");
            c->mimetype_len = 9;
            e->companions[i] = c;
        }
        // These three files lie inside the entry itself, so only their texts are blocks to
        // release, not the records.
        e->second_file = file("two", "2");
        e->third_file = file("three", "3");
        e->fourth_file = file("four", "4");
        e->fourth_file.spare_text = block("spare");
        e->fourth_file.spare_len = 5;
        e->encoding = block("utf-8");
        e->encoding_len = 5;
        e->nested_name = block("nest", true);
        e->nested_name_len = 4;
        e->gpath = block("/g");
        e->gpath_len = 2;
        e->gpath_url = block("http://g");
        e->gpath_url_len = 8;
        link(p, e);
        // A second entry of the same type in its pattern form: it owns a pattern and its url where
        // the first one owns files.
        auto *pattern = entry<html_entry>(type, p);
        pattern->is_pattern = 1;
        pattern->pattern = block("*.htm");
        pattern->pattern_len = 5;
        pattern->pattern_url = block("u");
        pattern->pattern_url_len = 1;
        link(p, pattern);
        break;
    }
    case entry_dataset: {
        auto *e = entry<dataset_entry>(type, p);
        e->dataset_options = block("", true);  // a blank value still has its one byte
        e->dataset_options_len = 0;
        link(p, e);
        break;
    }
    case entry_text_file:
    case entry_binary_file: {
        auto *e = entry<file_entry>(type, p);
        // In the host form the reference is something the host itself hands out and counts in its
        // own allocator. The last check of the test looks there for what was not given back.
        e->form = file_form_host_ref;
        host.fill_file_reference(e->file_reference, "MYREF");
        e->name = block("MYREF");
        e->name_len = 5;
        // path and destination_filename are made with a terminator that their lengths leave out: 1
        // byte with length 0, and 8 bytes with length 7. The name beside them has none, 5 bytes
        // with length 5.
        e->path = block("", true);
        e->path_len = 0;
        e->destination_filename = block("out.txt", true);
        e->destination_filename_len = 7;
        e->spare_text = block("s");
        e->spare_len = 1;
        e->header.mime_type = block("text/plain");
        e->header.mime_type_len = 10;
        link(p, e);
        break;
    }
    case entry_ref: {
        // The text is 8 bytes without a terminator, just as ref_length says.
        auto *e = entry<ref_entry>(type, p);
        e->ref_text = block("http://x");
        e->ref_length = 8;
        link(p, e);
        break;
    }
    case entry_viewer: {
        auto *e = entry<viewer_entry>(type, p);
        e->name = block("/v.htm");
        e->name_len = 6;
        e->encoding = block("latin1");
        e->encoding_len = 6;
        e->spare_text = block("x");
        e->spare_len = 1;
        link(p, e);
        break;
    }
    // Only the header is filled for these kinds, so the plain package_entry serves as Body. The
    // block still gets the full size of its type, because entry takes that from entry_size_of.
    case entry_mddb:
    case entry_dmdb:
    case entry_fdb:
    case entry_sqlview:
    case entry_catalog: link(p, entry<package_entry>(type, p)); break;  // no block in the body
    }
    // Blocks only the host fills, on the first entry.
    package_entry *first = p->first_entry;
    // One property with two values and one with none, so the release also meets an empty list of
    // values.
    host.add_property(first, "PROP", {"one", "two"});
    host.add_property(first, "EMPTY", {});
    // The block holds 5 bytes, four letters and the terminator, and no length is stored beside it
    // here.
    first->terminated_text = block("term", true);
    first->extra_block = cb().allocate(20, alloc_plain);
    first->extra_block_size = 20;

    host.release_package(p);
    EXPECT_THAT(host.faults(), IsEmpty()) << entry_type_name(type);
    EXPECT_EQ(cb().live_count(), baseline - 1) << "only the package record itself is gone too";
    EXPECT_EQ(host.find_package(2), nested) << "a nested package is not owned by the entry";
    EXPECT_EQ(host.allocator().live_count(), 0u) << "file references go back to the host";
}

// Takes the code from each row of TVX_ENTRY_KINDS, so a kind added to that list becomes a test
// case without a change here.
#define TVX_KIND_NUMBER(code, name, body, owns) int{code},
INSTANTIATE_TEST_SUITE_P(Types, ReleaseEveryTypeTest,
                         ::testing::ValuesIn(std::vector<int>{TVX_ENTRY_KINDS(TVX_KIND_NUMBER)}),
                         [](const auto &info) { return std::string(entry_type_name(info.param)); });
#undef TVX_KIND_NUMBER

TEST_F(PackagesTest, ATextWhoseLengthLiesIsRefusedAndLeaks) {
    package *p = host.add_package(1);
    auto *e = entry<member_entry>(entry_mddb, p);
    // The release will offer 5 bytes for a block of 4. The allocator refuses that and the block
    // stays live.
    e->header.description_len = 5;  // the block has 4 bytes
    link(p, e);
    host.release_package(p);
    EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("4-byte block of control block with size 5")));
    // The refused block is still there at the end, so finish reports the same 4 bytes a second
    // time, now as a leak.
    host.finish();
    EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("leak: control block 4 bytes")));
}

TEST_F(PackagesTest, FileReferencesGoBackOnlyForTheHostForm) {
    package *p = host.add_package(1);
    auto *by_name = entry<file_entry>(entry_text_file, p);
    by_name->form = file_form_name;
    link(p, by_name);
    host.clear_calls();
    // Releases the entry directly and not through its package, so the entry has to take itself out
    // of the package's list.
    host.release_entry(&by_name->header);
    EXPECT_EQ(p->first_entry, nullptr) << "a released entry is unlinked";

    uint8_t ref[28];
    host.fill_file_reference(ref, "R");
    // The service takes the reference together with the release context. The first call succeeds
    // and empties the host's allocator, while the same call again returns nonzero and records a
    // fault.
    EXPECT_EQ(TVX_SERVICE(host, host_release_file)(ref, Host::release_context_value), 0);
    EXPECT_EQ(host.allocator().live_count(), 0u);
    EXPECT_NE(TVX_SERVICE(host, host_release_file)(ref, Host::release_context_value), 0);
    EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("released already")));
    host.fill_file_reference(ref, "R");
    // With 0 as the context the service refuses and the reference stays valid. That is why the
    // last call, with the right value, can still return 0.
    EXPECT_NE(TVX_SERVICE(host, host_release_file)(ref, 0), 0);
    EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("release context")));
    EXPECT_EQ(TVX_SERVICE(host, host_release_file)(ref, Host::release_context_value), 0);
}

TEST_F(PackagesTest, AnEntryNamingAnotherOwnerIsAFault) {
    package *p = host.add_package(1);
    package *q = host.add_package(2);
    // The entry hangs on p but its owner field says q. Releasing p must notice this and report it
    // exactly once.
    link(p, entry<member_entry>(entry_fdb, q));
    host.release_package(p);
    EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("names another package as its owner")));
}

TEST_F(PackagesTest, TheEndReleasesPackagesAndTheScratchBufferAtItsSize) {
    package *p = host.add_package(1, "d");
    // Nothing in this test is released by hand: the package, its entry and the scratch buffer are
    // all left for finish.
    link(p, entry<member_entry>(entry_sqlview, p));
    gcb_dmp &r = host.control_block().record;
    r.scratch = static_cast<char *>(cb().allocate(33, alloc_zeroed));
    // The buffer has no other record of its length here, so scratch_size must equal the 33 bytes
    // allocated or the release would be refused.
    r.scratch_size = 33;
    EXPECT_THAT(host.finish(), IsEmpty());
}

// Fixture for the state a task keeps in its instance slot. The blocks come from that task's own
// allocator, since the task gives them back there when it ends.
class InstanceTeardownTest : public HostTest {
protected:
    // Builds what the module's instance state owns, as the module does.
    instance_state *build(Task &task) {
        Allocator &a = *task.allocator;
        auto *s = static_cast<instance_state *>(a.allocate(sizeof(instance_state), alloc_instance));
        // The slot is what leads the teardown to the state, and the other blocks are reached from
        // the state through its pointers.
        task.slots[instance_slot] = s;
        // The rng block owns six further blocks, which makes 11 in all with the state, the two
        // tables and the message. A new one added here must be known to the teardown too, or it is
        // reported as a leak.
        s->rng = static_cast<rng_block *>(a.allocate(sizeof(rng_block), alloc_registration));
        s->rng->aux80 = static_cast<uint8_t *>(a.allocate(aux80_size, alloc_registration));
        s->rng->aux56 = static_cast<aux56_block *>(a.allocate(56, alloc_registration));
        s->rng->aux68 = static_cast<aux68_block *>(a.allocate(68, alloc_registration));
        s->rng->aux20 = static_cast<aux20_block *>(a.allocate(20, alloc_registration));
        s->rng->aux60 = static_cast<aux60_block *>(a.allocate(60, alloc_registration));
        s->rng->mt = static_cast<mt_state *>(a.allocate(sizeof(mt_state), alloc_registration));
        s->special_chars = static_cast<uint8_t *>(a.allocate(256, alloc_registration));
        s->spare_table = static_cast<uint8_t *>(a.allocate(256, alloc_registration));
        s->message =
            static_cast<message_record *>(a.allocate(sizeof(message_record), alloc_registration));
        return s;
    }
};

TEST_F(InstanceTeardownTest, TheTaskReleasesAFullInstanceState) {
    build(host.main_task());
    Task &other = host.add_task();
    build(other);
    // The added task is ended on its own, while the main task's state is still in place. That one
    // goes back only in finish, so both ways are covered.
    host.end_task(other);
    EXPECT_THAT(host.faults(), IsEmpty());
    EXPECT_THAT(host.finish(), IsEmpty());
}

TEST_F(InstanceTeardownTest, AHalfMadeStateIsReleasedAsFarAsItGoes) {
    instance_state *s = build(host.main_task());
    Allocator &a = *host.main_task().allocator;
    a.release(s->message, sizeof(message_record), 0);
    // The pointer is cleared along with the release. If it stayed, the teardown would give the
    // same block back twice, whereas null says there is nothing to release.
    s->message = nullptr;
    a.release(s->rng->mt, sizeof(mt_state), 0);
    s->rng->mt = nullptr;
    EXPECT_THAT(host.finish(), IsEmpty());
}

TEST_F(InstanceTeardownTest, AStateFromTheWrongAllocatorIsReported) {
    Allocator &a = *host.control_block().allocator;
    // The main task's slot gets a block from the control block's allocator. The teardown reports
    // the slot and cannot return the block, so its 132 bytes also show up as a leak of the control
    // block.
    host.main_task().slots[instance_slot] = a.allocate(sizeof(instance_state), alloc_instance);
    host.finish();
    EXPECT_THAT(take_faults(), ElementsAre(HasSubstr("slot 37 of main task"),
                                           HasSubstr("leak: control block 132 bytes")));
}

}  // namespace
}  // namespace tvx::host
