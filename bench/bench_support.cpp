#include "bench/bench_support.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "tavelnix/keywords.h"

// What callgrind counts (bench/instruction-counts): one call each, kept out of line.
extern "C" __attribute__((noinline)) void tvx_measured_module_call(routine_fn insert,
                                                                   call_frame *frame) {
    insert(frame);
}

// Has the same shape as the module's wrapper, so the extra indirect call weighs the same in both
// measurements.
extern "C" __attribute__((noinline)) void tvx_measured_floor_call(void (*floor)(call_frame *),
                                                                  call_frame *frame) {
    floor(frame);
}

namespace tvx::bench {

using host::Arg;
using host::Host;
using host::Module;

namespace {

// Being noreturn lets callers go on as if the check had passed: load returns a module that is not
// null, and the text lookup in record_replay needs no value after its loop.
[[noreturn]] void fail(const std::string &why) {
    std::fprintf(stderr, "tavelnix-bench: %s\n", why.c_str());
    std::exit(1);
}

std::unique_ptr<Module> load(Host &h) {
    std::string error;
    std::unique_ptr<Module> m = Module::load(h, Module::default_path(), &error);
    if (!m) fail("cannot load the module: " + error);
    return m;
}

// The cast is unchecked: Fn has to be the type that belongs to this component and routine pair.
template <typename Fn> Fn service(Host &h, int component, int routine) {
    return reinterpret_cast<Fn>(h.context()->services[component][routine]);
}

// Bytes the baseline copies from, as long as the longest value.
const char *source_bytes() {
    static std::vector<char> bytes(70000, 'v');
    return bytes.data();
}

void add_standing_packages(Host &h) {
    h.add_package(2, "Appendix", "level=2");
    h.add_package(3, "Sources");
}

}  // namespace

Frame::Frame(const std::vector<Arg> &args, host_task *task, uint8_t mode) {
    const size_t n = args.size();
    numbers_.assign(n, 0);
    chars_.resize(n);
    // Every character value starts a cache line of one buffer that starts
    // one itself: the copies and searches of a value take their paths by
    // its address's place in its line, which must not depend on where the
    // heap had room (see the lean allocator).
    std::vector<std::string> texts(n);
    size_t bytes = 0;
    for (size_t k = 0; k < n; ++k) {
        const Arg &a = args[k];
        if (a.kind != Arg::Kind::chars) continue;
        texts[k] = a.text;
        if (a.width >= 0 && static_cast<size_t>(a.width) > a.text.size())
            texts[k].resize(static_cast<size_t>(a.width), ' ');
        bytes += (texts[k].size() / line + 1) * line;
    }
    texts_.assign(bytes + line, 0);
    char *at = texts_.data() + (line - reinterpret_cast<uintptr_t>(texts_.data()) % line) % line;
    words_.assign((sizeof(call_frame) + sizeof(arg_slot) * n) / 4, 0);
    call_frame *frame = get();
    frame->task = task;
    frame->mode = mode;
    frame->arg_count = static_cast<int32_t>(n);
    for (size_t k = 0; k < n; ++k) {
        const Arg &a = args[k];
        arg_slot *slot = frame_slot(frame, static_cast<int32_t>(k + 1));
        if (a.kind == Arg::Kind::chars) {
            std::memcpy(at, texts[k].data(), texts[k].size());
            chars_[k] = {0, static_cast<uint16_t>(texts[k].size()), at};
            at += (texts[k].size() / line + 1) * line;
            *slot = {arg_character, &chars_[k]};
        } else {
            numbers_[k] = a.number;
            *slot = {arg_numeric, &numbers_[k]};
            if (a.kind == Arg::Kind::rc && rc_ == nullptr) rc_ = &numbers_[k];
        }
    }
}

Bench &Bench::get() {
    static Bench *bench = [] {
        // Allocated once and not deleted, so the host and module stay usable until the process
        // ends, whatever the order of static destruction.
        auto *b = new Bench;
        b->module = load(b->host);
        b->host.set_lean(true);
        add_standing_packages(b->host);
        return b;
    }();
    return *bench;
}

package *Bench::fresh_package(int32_t id) {
    // Releasing the package with this identifier first keeps it unique in the list, and drops the
    // entries earlier calls appended to it.
    if (package *old = host.find_package(id)) host.release_package(old);
    return host.add_package(id, "Quarterly report", "owner=finance");
}

void Bench::reset_scratch() {
    gcb_dmp &g = gcb();
    // The allocator is told the size recorded with the buffer, so pointer and size have to change
    // together. With both cleared, the next run starts as if nothing had been transcoded.
    if (g.scratch != nullptr)
        host.control_block().allocator->release(g.scratch, static_cast<uint32_t>(g.scratch_size),
                                                release_plain);
    g.scratch = nullptr;
    g.scratch_size = 0;
}

void Bench::prepare_scratch(uint32_t size) {
    reset_scratch();
    if (size == 0) return;
    gcb_dmp &g = gcb();
    g.scratch = static_cast<char *>(g.allocator->allocate(g.allocator, size, alloc_zeroed));
    g.scratch_size = static_cast<int32_t>(size);
}

// Works piece by piece: with '\n' as the line break, "a\r\nb" copies "a\r", takes the CR back,
// adds a blank and copies "b", giving "a b" and 3. Each line break read yields at most one blank,
// so the output cannot overtake the input and `length` bytes are enough. `out` must not overlap
// `text`, since the pieces go through memcpy.
size_t fold_line_breaks(const char *text, size_t length, char line_break, char *out) {
    size_t used = 0, from = 0;
    for (;;) {
        const auto *hit = static_cast<const char *>(std::memchr(text + from, line_break, length - from));
        const size_t end = hit != nullptr ? static_cast<size_t>(hit - text) : length;
        std::memcpy(out + used, text + from, end - from);
        used += end - from;
        if (hit == nullptr) break;
        // The test on `from` makes sure the CR belongs to the piece just copied, so `used` is at
        // least 1 here.
        if (end > from && text[end - 1] == '\r') --used;
        // The test against `length` comes first because it guards the read of text[end + 1]. In
        // "a\n\nb" the first break adds a blank and the second finds one already there, so the
        // result is "a b".
        if (end + 1 != length && used > 0 && out[used - 1] != ' ' && text[end + 1] != ' ')
            out[used++] = ' ';
        // After a line break at the very end, `from` equals `length`: the next search covers no
        // bytes, finds nothing and ends the loop.
        from = end + 1;
    }
    while (used > 0 && out[used - 1] == ' ') --used;
    return used;
}

namespace {

// A property's code is the routine's own key: numbered here as a routine
// numbers them, one list after the other.
#define TVX_BENCH_KEY(text, code) code,
enum : int32_t {
    TVX_DATASET_PROPERTIES(TVX_BENCH_KEY) TVX_FILE_PROPERTIES(TVX_BENCH_KEY)
        TVX_HTML_PROPERTIES(TVX_BENCH_KEY) key_viewer_type
};
#undef TVX_BENCH_KEY
#define TVX_BENCH_ROW(text, code) {text, sizeof(text) - 1, static_cast<int32_t>(code)},
#define TVX_BENCH_TABLE(list, routine)                             \
    const KeywordTable::Row list##_rows[] = {list(TVX_BENCH_ROW)}; \
    const KeywordTable list##_table = {#routine, list##_rows,      \
                                       sizeof list##_rows / sizeof list##_rows[0]};
TVX_KEYWORD_LISTS(TVX_BENCH_TABLE)
#undef TVX_BENCH_TABLE
#define TVX_BENCH_TABLE(list, routine) &list##_table,
const KeywordTable *const keyword_tables[] = {TVX_KEYWORD_LISTS(TVX_BENCH_TABLE)};
#undef TVX_BENCH_TABLE
#undef TVX_BENCH_ROW

bool same_ignoring_case(const std::string &a, const char *b, size_t n) {
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// One keyword comparison the module asked the host for, in call order.
struct Comparison {
    bool case_blind;  // host_names_equal, else host_memcmp
    std::string a, b;
};

// The lookups that explain `compared`, in order: at each comparison, the
// first table (the routine's own first) whose rows of the word's length,
// compared in order until one matches, are exactly the comparisons that
// follow. Fails when none does: a comparison the baseline cannot place.
std::vector<Replay::Lookup> lookups_of(const std::string &routine,
                                       const std::vector<Comparison> &compared,
                                       const std::string &case_name) {
    std::vector<const KeywordTable *> tables;
    for (const KeywordTable *t : keyword_tables)
        if (routine == t->name) tables.push_back(t);
    for (const KeywordTable *t : keyword_tables)
        if (routine != t->name) tables.push_back(t);
    using Compare = Replay::Lookup::Compare;
    std::vector<Replay::Lookup> out;
    for (size_t i = 0; i < compared.size();) {
        const Comparison &first = compared[i];
        size_t used = 0;
        for (const KeywordTable *t : tables) {
            for (const Compare how : {Compare::word_first, Compare::row_first}) {
                if (first.case_blind && how == Compare::row_first) continue;
                const std::string &word = how == Compare::word_first ? first.a : first.b;
                size_t j = i;
                bool fits = true, matched = false;
                for (size_t r = 0; r < t->count && fits && !matched; ++r) {
                    const KeywordTable::Row &row = t->rows[r];
                    if (static_cast<size_t>(row.length) != word.size()) continue;
                    const std::string name(row.name, static_cast<size_t>(row.length));
                    fits = j < compared.size() && compared[j].case_blind == first.case_blind &&
                           (how == Compare::word_first ? compared[j].a == word && compared[j].b == name
                                                       : compared[j].a == name && compared[j].b == word);
                    ++j;
                    matched = first.case_blind ? same_ignoring_case(word, row.name, name.size())
                                               : word == name;
                }
                if (fits && j > i) {
                    out.push_back({t, first.case_blind ? Compare::case_blind : how, word});
                    used = j - i;
                    break;
                }
            }
            if (used > 0) break;
        }
        if (used == 0) fail(case_name + ": a keyword comparison no table of keywords explains");
        i += used;
    }
    return out;
}

}  // namespace

Replay record_replay(const CallCase &c) {
    Host h;
    // With the host's collation on, the module asks the host for every
    // comparison without regard to case, so each shows in the record; the
    // lean host's are made through its fold table, and the baseline's too.
    h.settings().collation_active = true;
    std::unique_ptr<Module> m = load(h);
    add_standing_packages(h);
    h.add_package(1, "Quarterly report", "owner=finance");
    h.control_block().record.transcode_mode = c.gcb_transcode_mode;
    for (int round = 0; round < 2; ++round) {
        h.clear_calls();
        h.clear_allocator_events();
        host::CallResult r = m->call(c.routine, c.args, c.mode);
        if (r.refused || !r.rc || *r.rc != 0)
            fail(c.name + ": the call fails (" + r.refusal + std::to_string(r.rc.value_or(0)) + ")");
    }
    Replay out;
    out.scratch_size = static_cast<uint32_t>(h.control_block().record.scratch_size);
    // The one-line texts: each block is the fold of a trimmed argument, or
    // of what the transcoder made of a value.
    std::vector<std::string> sources;
    std::vector<int32_t> source_args;
    std::vector<std::string> trimmed_args(c.args.size() + 1);
    for (size_t k = 0; k < c.args.size(); ++k) {
        const Arg &a = c.args[k];
        if (a.kind != Arg::Kind::chars) continue;
        trimmed_args[k + 1] = a.text.substr(0, a.text.find_last_not_of(' ') + 1);
        if (a.text.find_first_not_of(' ') == std::string::npos) trimmed_args[k + 1].clear();
        sources.push_back(trimmed_args[k + 1]);
        source_args.push_back(static_cast<int32_t>(k + 1));
    }
    for (const host::ServiceCall &s : h.calls())
        if (s.name == "host_transcode") {
            sources.push_back(s.texts.at(1));
            source_args.push_back(0);
        }
    const char line_break = h.control_block().record.line_break;
    auto one_line_source = [&](const char *text, int32_t length) {
        std::vector<char> folded;
        for (size_t i = 0; i < sources.size(); ++i) {
            const std::string &source = sources[i];
            if (source.size() != static_cast<size_t>(length)) continue;
            folded.assign(source.size(), 0);
            const size_t n = fold_line_breaks(source.data(), source.size(), line_break, folded.data());
            if (n == static_cast<size_t>(length) && std::memcmp(folded.data(), text, n) == 0) {
                out.one_line_sources.push_back(source);
                out.one_line_args.push_back(source_args[i]);
                return static_cast<int32_t>(out.one_line_sources.size() - 1);
            }
        }
        fail(c.name + ": a one-line text that no argument folds to");
    };
    const package *pkg = h.find_package(1);
    const package_entry *tail = pkg->first_entry;
    while (tail->next != nullptr) tail = tail->next;
    // A nested package's entry copies that package's texts as they are, and
    // a data set's keeps the line breaks of its name/value text.
    const bool one_line_texts = tail->entry_type != entry_nested_package;
    const bool one_line_name_value = one_line_texts && tail->entry_type != entry_dataset;
    // The blocks in the order the call made them. A resize (host_realloc)
    // makes the new block and releases the old one itself.
    std::map<uint64_t, int32_t> index_of;  // a block's number -> its index in out.blocks
    std::map<uint64_t, const void *> address_of;
    std::set<uint64_t> released_by_resize;
    std::map<uint64_t, uint64_t> resized_from;  // number of the new block -> of the old
    for (const host::ServiceCall &s : h.calls()) {
        if (s.name != "host_realloc" || s.result != 0) continue;
        const void *old_block = reinterpret_cast<const void *>(static_cast<uintptr_t>(s.args.at(1)));
        uint64_t old_number = 0, new_number = 0;
        for (const host::AllocatorEvent &e : h.allocator_events()) {
            if (e.op != host::AllocatorEvent::Op::allocate || e.failed) continue;
            if (e.sequence < s.sequence && e.block == old_block) old_number = e.number;
            if (e.sequence > s.sequence && new_number == 0) new_number = e.number;
        }
        if (old_number == 0 || new_number == 0) fail(c.name + ": a resize without its blocks");
        resized_from[new_number] = old_number;
        released_by_resize.insert(old_number);
    }
    int32_t slots = 0;
    for (const host::AllocatorEvent &e : h.allocator_events()) {
        if (e.failed) continue;
        if (e.op == host::AllocatorEvent::Op::release) {
            if (released_by_resize.count(e.number)) continue;
            const auto made = index_of.find(e.number);
            if (made == index_of.end()) fail(c.name + ": a block released that the call did not make");
            if (out.blocks.empty()) fail(c.name + ": a block released before any was made");
            out.blocks[static_cast<size_t>(made->second)].released_after =
                static_cast<int32_t>(out.blocks.size()) - 1;
            out.blocks.back().releases.push_back(made->second);
            continue;
        }
        Replay::Block b;
        b.control_block = e.owner == "control block";
        b.size = e.size;
        b.flag = e.flag;
        if (const auto r = resized_from.find(e.number); r != resized_from.end()) {
            Replay::Block &old = out.blocks.at(static_cast<size_t>(index_of.at(r->second)));
            if (old.resized_from >= 0) fail(c.name + ": a block resized twice");
            old.resized_into = slots;
            b.resized_from = slots++;
            b.resized_size = old.size;
        }
        if (static_cast<size_t>(slots) > Replay::resize_slots)
            fail(c.name + ": too many resized blocks");
        index_of[e.number] = static_cast<int32_t>(out.blocks.size());
        address_of[e.number] = e.block;
        if (e.block == tail) out.entry = static_cast<int32_t>(out.blocks.size());
        out.blocks.push_back(b);
    }
    if (out.entry < 0 ||
        out.blocks[static_cast<size_t>(out.entry)].size != entry_size_of(tail->entry_type))
        fail(c.name + ": no entry among the blocks the call kept");
    // What each kept block holds: a record's words, a text's length.
    std::map<const void *, int32_t> kept_at;
    for (const auto &[number, index] : index_of) {
        const Replay::Block &b = out.blocks[static_cast<size_t>(index)];
        if (b.released_after < 0 && b.resized_into < 0) kept_at[address_of.at(number)] = index;
    }
    std::map<uintptr_t, int32_t> packages;
    for (const package *p = h.control_block().record.packages; p != nullptr; p = p->next)
        packages[reinterpret_cast<uintptr_t>(p)] = p->id;
    uint32_t names_from = 0, names_to = 0;  // a library member's names, copied from its arguments
    if (tail->entry_type == entry_dataset || tail->entry_type == entry_catalog ||
        (tail->entry_type >= entry_mddb && tail->entry_type <= entry_sqlview)) {
        const bool wide = tail->entry_type >= entry_mddb && tail->entry_type <= entry_sqlview;
        out.libname_at = offsetof(member_entry, libname);
        out.member_length_at = offsetof(member_entry, member_name_length);
        out.member_name_at = offsetof(member_entry, member_name);
        static_assert(offsetof(member_entry, member_name) == offsetof(dataset_entry, member_name));
        static_assert(offsetof(member_entry, member_name) == offsetof(catalog_entry, member_name));
        out.library_arg = 2;
        out.member_arg = 3;
        names_from = static_cast<uint32_t>(out.libname_at);
        names_to = static_cast<uint32_t>(out.member_name_at) +
                   (wide ? library_member_room : tvx_checked_name_room);
        const auto *entry = reinterpret_cast<const member_entry *>(tail);
        std::string libname = trimmed_args[2].substr(0, libname_room);
        libname.resize(libname_room, ' ');
        const std::string &member = trimmed_args[3];
        if (std::memcmp(entry->libname, libname.data(), libname_room) != 0 ||
            entry->member_name_length != static_cast<int16_t>(member.size()) ||
            std::memcmp(entry->member_name, member.data(), member.size()) != 0)
            fail(c.name + ": the entry's names are not its arguments'");
    }
    // In the order the call made them, not by address: what the replay
    // holds must not depend on where the heap put the blocks.
    std::map<int32_t, const void *> kept_in_order;
    for (const auto &[address, index] : kept_at) kept_in_order[index] = address;
    for (const auto &[index, address] : kept_in_order) {
        Replay::Block &b = out.blocks[static_cast<size_t>(index)];
        const auto *bytes = static_cast<const unsigned char *>(address);
        std::vector<Replay::Field> fields;
        bool holds_address = false;
        for (uint32_t at = 0; at + 4 <= b.size; at += 4) {
            if (index == out.entry && at + 4 > names_from && at < names_to) continue;
            uint32_t word = 0;
            std::memcpy(&word, bytes + at, 4);
            const auto *points_to = reinterpret_cast<const void *>(static_cast<uintptr_t>(word));
            if (const auto k = kept_at.find(points_to); word != 0 && k != kept_at.end()) {
                fields.push_back({at, Replay::Field::Kind::block, static_cast<uint32_t>(k->second)});
                holds_address = true;
            } else if (const auto p = packages.find(word); word != 0 && p != packages.end()) {
                fields.push_back({at, Replay::Field::Kind::package, static_cast<uint32_t>(p->second)});
                holds_address = true;
            } else if (word != 0 || (b.flag & alloc_zeroed) == 0) {
                fields.push_back({at, Replay::Field::Kind::constant, word});
            }
        }
        if (index == out.entry || holds_address) {
            if (b.size % 4 != 0) fail(c.name + ": a record of a size the fill does not cover");
            b.record = true;
            b.fields = std::move(fields);
            continue;
        }
        // A NUL-terminated text: copied without its NUL, which a zeroed
        // block has already and a plain one is given after the copy.
        b.copied = b.size > 0 && bytes[b.size - 1] == 0 ? b.size - 1 : b.size;
        // Copied from the argument that holds it, as the routine copies it:
        // the one whose whole value it is, else the first that holds it.
        const std::string text(reinterpret_cast<const char *>(bytes), b.copied);
        for (size_t k = 1; k < trimmed_args.size() && b.source_arg == 0 && !text.empty(); ++k)
            if (trimmed_args[k] == text) b.source_arg = static_cast<int32_t>(k);
        for (size_t k = 1; k < trimmed_args.size() && b.source_arg == 0 && !text.empty(); ++k)
            if (const size_t at = trimmed_args[k].find(text); at != std::string::npos) {
                b.source_arg = static_cast<int32_t>(k);
                b.source_offset = static_cast<uint32_t>(at);
            }
        // A text the call resizes is folded into the block it starts in.
        Replay::Block *first = &b;
        if (b.resized_from >= 0)
            for (Replay::Block &o : out.blocks)
                if (o.resized_into == b.resized_from) first = &o;
        if (one_line_texts && address == tail->description)
            first->one_line = one_line_source(tail->description, tail->description_len);
        else if (one_line_name_value && address == tail->name_value)
            first->one_line = one_line_source(tail->name_value, tail->name_value_len);
    }
    // A resize keeps what the block held: every address in it is of a block made before.
    for (size_t i = 0; i < out.blocks.size(); ++i)
        if (out.blocks[i].resized_from >= 0)
            for (const Replay::Field &f : out.blocks[i].fields)
                if (f.kind != Replay::Field::Kind::block || f.value >= i)
                    fail(c.name + ": a resized block holds more than the addresses of earlier ones");
    // A block made only to be resized or released is a text copied whole
    // (the companion array at its first size is filled as a record instead:
    // its words are the ones its resize keeps).
    for (Replay::Block &b : out.blocks)
        if (b.resized_into < 0 && b.released_after >= 0) b.copied = b.size;
    // A text resized (a one-line text cut to what it kept) is filled at its
    // first size; the resize copies it.
    for (Replay::Block &b : out.blocks)
        if (b.resized_from >= 0 && !b.record) b.copied = 0;
    std::vector<Comparison> compared;
    for (const host::ServiceCall &s : h.calls()) {
        if (s.name == "host_transcode") out.transcoded.push_back(s.texts.at(0));
        if (s.name == "host_check_name") out.checked_names.push_back(s.texts.at(0));
        if (s.name == "host_memcmp") compared.push_back({false, s.texts.at(0), s.texts.at(1)});
        if (s.name == "host_names_equal") compared.push_back({true, s.texts.at(0), s.texts.at(1)});
    }
    out.lookups = lookups_of(c.routine, compared, c.name);
    out.list_arg = c.list_arg + 1;
    out.pattern_arg = c.pattern_arg + 1;
    // A file argument: FILENAME or FILEREF, a colon and a name.
    for (size_t k = 0; k < c.args.size(); ++k) {
        if (c.args[k].kind != Arg::Kind::chars) continue;
        const std::string &a = c.args[k].text;
        const size_t colon = a.find(':');
        if (colon == std::string::npos) continue;
        const std::string keyword = a.substr(0, colon);
        if (keyword == "FILENAME" || keyword == "FILEREF")
            out.file_args.push_back(static_cast<int32_t>(k + 1));
    }
    return out;
}

// One batch of calls outside the measured function, and the package
// refilled: every block a batch makes is then waiting in the lean host for
// its size, whichever side ran before, so each side's first measured batch
// finds the allocator as every later one does.
template <typename Call, typename Refill> void warm_up(int batch, Call call, Refill refill) {
    Bench::get().fresh_package(1);
    for (int i = 0; i < batch; ++i) call();
    refill();
}

void run_module(Runs runs, const CallCase &c, uint32_t scratch_size, int batch) {
    Bench &b = Bench::get();
    b.prepare_scratch(scratch_size);
    b.gcb().transcode_mode = c.gcb_transcode_mode;
    Frame frame(c.args, &b.host.main_task().record, c.mode);
    routine_fn insert = b.module->entry(b.module->slot_of(c.routine));
    warm_up(
        batch, [&] { insert(frame.get()); }, [&] { b.fresh_package(1); });
    runs.each(
        batch, [&] { tvx_measured_module_call(insert, frame.get()); }, [&] { b.fresh_package(1); });
    if (frame.rc() != 0 && runs.state() != nullptr) runs.state()->SkipWithError("the call failed");
    b.fresh_package(1);
}

void run_floor(Runs runs, const CallCase &c, void (*floor)(call_frame *), uint32_t scratch_size,
               int batch) {
    Bench &b = Bench::get();
    b.prepare_scratch(scratch_size);
    b.gcb().transcode_mode = c.gcb_transcode_mode;
    Frame frame(c.args, &b.host.main_task().record, c.mode);
    warm_up(
        batch, [&] { floor(frame.get()); }, [&] { b.fresh_package(1); });
    runs.each(
        batch, [&] { tvx_measured_floor_call(floor, frame.get()); }, [&] { b.fresh_package(1); });
    b.fresh_package(1);
}

// The first byte of [from, end) that is not a blank, and the end of the
// last one: a name without the blanks around it.
std::pair<const char *, const char *> trim_blanks(const char *from, const char *end) {
    while (from < end && *from == ' ') ++from;
    while (end > from && end[-1] == ' ') --end;
    return {from, end};
}

// The baseline of one call: the steps its contract requires, each made
// once, in the order the module makes the ones the host sees. The replay is
// laid out once as flat lists (`Plan`), so that reading it costs a call no
// more than the constants a routine written for the case would have.
struct Plan {
    // A block made: its allocator, size and flag, what fills it as it is
    // made, and the blocks released after it (releases[release_from, release_to)).
    struct Make {
        enum Fill : uint8_t { none, copy, fold, resize } fill;
        bool control_block;
        uint32_t size, flag;
        uint32_t aux;  // copy: bytes; fold: its source; resize: the slot it resizes
        uint32_t resized_size;
        uint16_t release_from, release_to;
        uint32_t slot;       // a block resized later: its slot + 1; else 0
        int32_t source_arg;  // copy: the argument it is copied from (0: any bytes)
        uint32_t source_offset;
    };
    // A word of a record: the record's block, the offset, and the constant
    // or the index of the block whose address goes there.
    struct Word {
        uint32_t block, offset, value;
    };
    struct Lookup {
        const KeywordTable::Row *rows, *rows_end;
        const char *word;
        int32_t length;
    };
    std::vector<Make> makes;
    std::vector<uint32_t> releases;
    // The words of every record, the ones of a block resized first (they go
    // into the block before its resize: resized_words[from, to) for each).
    std::vector<Word> constants, addresses, owners, others, resized_words;
    std::vector<std::pair<uint32_t, uint32_t>> resized_range;  // by make
    std::vector<Lookup> word_first, row_first, case_blind;
    std::vector<std::pair<const char *, int32_t>> checked, transcoded;
    std::vector<const char *> fold_sources;
    std::vector<uint32_t> fold_lengths;
    std::vector<int32_t> fold_args;          // the argument a one-line text is folded from, or 0
    std::vector<const char *> lookup_words;  // each lookup's word, in the replay's order
    static constexpr size_t line = 64;
    std::vector<char> texts;  // what the pointers above point into

    explicit Plan(const Replay &r) {
        for (size_t i = 0; i < r.blocks.size(); ++i) {
            const Replay::Block &b = r.blocks[i];
            Make m{Make::none, b.control_block, b.size,         b.flag, 0, b.resized_size, 0, 0,
                   0,          b.source_arg,    b.source_offset};
            if (b.resized_from >= 0) {
                m.fill = Make::resize;
                m.aux = static_cast<uint32_t>(b.resized_from);
            } else if (b.one_line >= 0) {
                m.fill = Make::fold;
                m.aux = static_cast<uint32_t>(b.one_line);
            } else if (b.copied > 0) {
                m.fill = Make::copy;
                m.aux = b.copied;
            }
            if (b.resized_into >= 0) m.slot = static_cast<uint32_t>(b.resized_into) + 1;
            m.release_from = static_cast<uint16_t>(releases.size());
            for (const int32_t j : b.releases) releases.push_back(static_cast<uint32_t>(j));
            m.release_to = static_cast<uint16_t>(releases.size());
            makes.push_back(m);
            const auto from = static_cast<uint32_t>(resized_words.size());
            for (const Replay::Field &f : b.fields) {
                const Word w{static_cast<uint32_t>(i), f.offset, f.value};
                if (b.resized_from >= 0)
                    resized_words.push_back(w);
                else if (f.kind == Replay::Field::Kind::constant)
                    constants.push_back(w);
                else if (f.kind == Replay::Field::Kind::block)
                    addresses.push_back(w);
                else if (static_cast<int32_t>(f.value) == 1)
                    owners.push_back(w);
                else
                    others.push_back(w);
            }
            resized_range.emplace_back(from, static_cast<uint32_t>(resized_words.size()));
        }
        // The texts the replay holds, each at the start of a cache line of
        // one buffer, as the frame's values are: where a copy or search
        // reads from decides its path, which must not depend on the heap.
        size_t bytes = line;
        auto room = [](const std::string &t) { return (t.size() / line + 1) * line; };
        for (const Replay::Lookup &l : r.lookups) bytes += room(l.word);
        for (const std::string &t : r.checked_names) bytes += room(t);
        for (const std::string &t : r.transcoded) bytes += room(t);
        for (const std::string &t : r.one_line_sources) bytes += room(t);
        texts.assign(bytes, 0);
        char *at = texts.data() + (line - reinterpret_cast<uintptr_t>(texts.data()) % line) % line;
        auto place = [&at, &room](const std::string &t) {
            const char *placed = static_cast<const char *>(std::memcpy(at, t.data(), t.size()));
            at += room(t);
            return placed;
        };
        for (const Replay::Lookup &l : r.lookups) {
            lookup_words.push_back(place(l.word));
            const Lookup p{l.table->rows, l.table->rows + l.table->count, lookup_words.back(),
                           static_cast<int32_t>(l.word.size())};
            (l.compare == Replay::Lookup::Compare::word_first  ? word_first
             : l.compare == Replay::Lookup::Compare::row_first ? row_first
                                                               : case_blind)
                .push_back(p);
        }
        for (const std::string &n : r.checked_names)
            checked.emplace_back(place(n), static_cast<int32_t>(n.size()));
        for (const std::string &v : r.transcoded)
            transcoded.emplace_back(place(v), static_cast<int32_t>(v.size()));
        for (size_t i = 0; i < r.one_line_sources.size(); ++i) {
            const std::string &t = r.one_line_sources[i];
            fold_sources.push_back(place(t));
            fold_lengths.push_back(static_cast<uint32_t>(t.size()));
            fold_args.push_back(r.one_line_args[i]);
        }
    }
};

struct BaselineCall;
using compiled_fn = void (*)(const BaselineCall &, call_frame *);

// What a compiled baseline reads besides the frame: the host's services,
// the replay's texts no argument holds, and the bytes of a text no argument
// holds either.
struct BaselineCall {
    Host &host;
    const Plan &plan;
    host_find_gcb_fn find_gcb;
    host_check_name_fn check_name;
    host_transcode_fn transcode;
    host_memcmp_fn memcmp_service;
    host_names_equal_fn names_equal;
    host_realloc_fn realloc_service;
    compiled_fn compiled;
    const char *source = source_bytes();

    static void put(void *block, uint32_t offset, uint32_t word) {
        *reinterpret_cast<uint32_t *>(static_cast<unsigned char *>(block) + offset) = word;
    }
    static uint32_t address(const void *p) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    }
};

// A compiled baseline: the case's steps written out as a routine written
// for the case would make them, from the replay (`compiled_source`), so
// that the baseline pays for the steps and not for reading a plan of them.
struct CompiledBaseline {
    const char *name;
    uint64_t fingerprint;  // of the source it was compiled from
    compiled_fn fn;
};

// A decision a routine makes on what the call passes it: made, and nothing
// about the value is learnt from it, as a routine written for every call
// learns nothing (a branch to a step the replay did not take would let the
// compiler assume the outcome).
[[gnu::always_inline]] inline void decided(bool outcome) { asm volatile("" : : "r"(outcome)); }

#include "bench/baselines.inc"

namespace {

uint64_t fingerprint_of(const std::string &text) {
    uint64_t h = 14695981039346656037ull;
    for (const char ch : text) h = (h ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
    return h;
}

std::string trimmed_text(const std::string &t) {
    const size_t last = t.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : t.substr(0, last + 1);
}

// The body of the case's compiled baseline: each step of the replay once,
// in the order the interpreter of the replay made them, with the replay's
// sizes, flags, offsets and constants written in. Every value the call
// takes from its arguments is read from the frame as the routine reads it.
std::string compiled_source(const CallCase &c, const Replay &r) {
    const Plan plan(r);
    std::string o;
    auto say = [&o](const std::string &line) { o += line + "\n"; };
    auto n = [](auto v) { return std::to_string(v); };
    std::vector<std::string> trimmed(c.args.size() + 1);
    std::vector<bool> is_text(c.args.size() + 1, false);
    for (size_t k = 0; k < c.args.size(); ++k) {
        if (c.args[k].kind != Arg::Kind::chars) continue;
        is_text[k + 1] = true;
        trimmed[k + 1] = trimmed_text(c.args[k].text);
    }
    // The argument whose trimmed value is exactly `t`, or 0.
    auto argument_holding = [&](const std::string &t) {
        for (size_t k = 1; k < trimmed.size(); ++k)
            if (is_text[k] && !t.empty() && trimmed[k] == t) return static_cast<int32_t>(k);
        return 0;
    };
    say("[](const BaselineCall &s, call_frame *frame) {");
    // The control block is the current task's: the host's current task cell
    // names it, or the main task's record when there is no cell.
    say("host_context *context = s.host.context();");
    // Each service the call uses, read from the host's vectors by the call:
    // everything a routine asks of the host comes through them.
    bool compares = false, compares_blind = false, resizes = false;
    for (const Replay::Lookup &l : r.lookups)
        (l.compare == Replay::Lookup::Compare::case_blind ? compares_blind : compares) = true;
    for (const Plan::Make &m : plan.makes)
        resizes |= m.fill == Plan::Make::resize || m.fill == Plan::Make::fold;
    auto service = [&](bool used, const std::string &name) {
        if (used)
            say("const auto " + name + " = reinterpret_cast<host_" + name +
                "_fn>(reinterpret_cast<void *>("
                "context->services[host_" +
                name + "_component][host_" + name + "_routine]));");
    };
    service(true, "find_gcb");
    service(!r.checked_names.empty(), "check_name");
    service(compares, "memcmp");
    service(compares_blind, "names_equal");
    service(!r.transcoded.empty(), "transcode");
    service(resizes || !r.transcoded.empty(), "realloc");
    say("const uintptr_t cell = context->current_task_cell != nullptr ? *context->current_task_cell : "
        "context->main_task->current_task;");
    say("host_task *task = cell == current_task_is_main ? context->main_task : "
        "reinterpret_cast<host_task *>(cell);");
    say("void *found = nullptr;");
    say("find_gcb(task->directory->gcb_directory, 2, TVX_GCB_NAME, 8, &found, 0);");
    say("auto *gcb = static_cast<gcb_dmp *>(found);");
    // The type words a routine tests itself: INSERT_HTML's rc numeric and
    // arguments 10, 11 and 13 on character, before anything else;
    // INSERT_PACKAGE's from 4 on; and where a value may arrive numeric
    // (INSERT_DATASET from 11 on, INSERT_VIEWER from 8 on), the test that
    // keeps a number from being read as a character value.
    {
        size_t from = c.args.size() + 1;
        if (c.routine == "INSERT_HTML") {
            say("decided((frame_slot(frame, 12)->type & 0xffu) != arg_numeric);");
            say("decided((frame_slot(frame, 10)->type & arg_character) == 0);");
            say("decided((frame_slot(frame, 11)->type & arg_character) == 0);");
            from = 13;
        } else if (c.routine == "INSERT_PACKAGE") {
            from = 4;
        } else if (c.routine == "INSERT_DATASET") {
            from = 11;
        } else if (c.routine == "INSERT_VIEWER") {
            from = 8;
        }
        for (size_t k = from; k <= c.args.size(); ++k)
            say("decided((frame_slot(frame, " + n(k) + ")->type & arg_character) == 0);");
    }
    // Each argument as the host passes it: a character value's length and
    // bytes, used without their trailing blanks (an all-blank value is not
    // given, a decision the routine makes for every value); the return
    // code, the last numeric argument, set to 0 on success.
    size_t rc = 0;
    for (size_t k = 1; k <= c.args.size(); ++k) {
        const std::string v = "v" + n(k), d = "d" + n(k), len = "n" + n(k);
        if (!is_text[k]) {
            rc = k;
            continue;
        }
        say("const auto *" + v + " = static_cast<const char_arg *>(frame_slot(frame, " + n(k) +
            ")->value);");
        say("[[maybe_unused]] const char *" + d + " = " + v + "->data;");
        say("int32_t " + len + " = " + v + "->length;");
        say("while (" + len + " > 0 && " + d + "[" + len + " - 1] == ' ') --" + len + ";");
        say("benchmark::DoNotOptimize(" + len + ");");
    }
    say("*static_cast<double *>(frame_slot(frame, " + n(rc) + ")->value) = 0;");
    // The package the first argument names.
    say("const auto package_id = static_cast<int32_t>(*static_cast<const double *>(frame_slot(frame, "
        "1)->value));");
    say("package *pkg = gcb->packages;");
    say("while (pkg->id != package_id) pkg = pkg->next;");
    // The names the host checks.
    for (size_t i = 0; i < r.checked_names.size(); ++i) {
        const int32_t k = argument_holding(r.checked_names[i]);
        say(k > 0 ? "check_name(0, d" + n(k) + ", n" + n(k) + ");"
                  : "check_name(0, s.plan.checked[" + n(i) + "].first, " + n(r.checked_names[i].size()) +
                        ");");
    }
    // Each name of the property list, between its commas, without the
    // blanks around it, kept for its lookup.
    std::vector<std::string> list_names;
    if (r.list_arg > 0) {
        const std::string list = trimmed[static_cast<size_t>(r.list_arg)];
        for (size_t from = 0; from < list.size();) {
            size_t comma = list.find(',', from);
            if (comma == std::string::npos) comma = list.size();
            const std::string field = list.substr(from, comma - from);
            const size_t first = field.find_first_not_of(' ');
            list_names.push_back(first == std::string::npos
                                     ? std::string()
                                     : field.substr(first, field.find_last_not_of(' ') + 1 - first));
            from = comma + 1;
        }
        const std::string k = n(r.list_arg);
        say("std::pair<const char *, const char *> names[" + n(std::max<size_t>(list_names.size(), 1)) +
            "];");
        say("int32_t name_count = 0;");
        say("for (const char *list = d" + k + ", *list_end = d" + k + " + n" + k +
            "; list < list_end;) {");
        say("const auto *comma = static_cast<const char *>(std::memchr(list, ',', list_end - list));");
        say("const char *end = comma != nullptr ? comma : list_end;");
        say("names[name_count++] = trim_blanks(list, end);");
        say("list = end + 1;");
        say("}");
    }
    // Each file argument's keyword and name, either side of its colon, kept
    // for the keyword's lookup and the name's copy.
    std::vector<std::string> file_keys(c.args.size() + 1), file_names(c.args.size() + 1);
    std::vector<size_t> file_name_at(c.args.size() + 1, 0);
    for (const int32_t file : r.file_args) {
        const std::string &t = trimmed[static_cast<size_t>(file)];
        const size_t colon = t.find(':');
        if (colon == std::string::npos) fail(c.name + ": a file argument without its colon");
        auto around = [](const std::string &f, size_t &at) {
            const size_t first = f.find_first_not_of(' ');
            if (first == std::string::npos) return std::string();
            at += first;
            return f.substr(first, f.find_last_not_of(' ') + 1 - first);
        };
        size_t key_at = 0, name_at = colon + 1;
        file_keys[static_cast<size_t>(file)] = around(t.substr(0, colon), key_at);
        file_names[static_cast<size_t>(file)] = around(t.substr(colon + 1), name_at);
        file_name_at[static_cast<size_t>(file)] = name_at;
        const std::string k = n(file);
        say("const auto *colon" + k + " = static_cast<const char *>(std::memchr(d" + k + ", ':', n" + k +
            "));");
        say("const auto key" + k + " = trim_blanks(d" + k + ", colon" + k + ");");
        say("const auto name" + k + " = trim_blanks(colon" + k + " + 1, d" + k + " + n" + k + ");");
        say("[[maybe_unused]] int32_t form" + k + " = 0;");
        say("benchmark::DoNotOptimize(key" + k + ".second);");
        say("benchmark::DoNotOptimize(name" + k + ".second);");
    }
    // A file argument whose value is blank is not given: the test skips it.
    for (const int32_t file : c.file_positions) {
        const auto k = static_cast<size_t>(file + 1);
        if (is_text[k] && trimmed[k].empty()) say("decided(n" + n(k) + " > 0);");
    }
    // A main file whose name holds a '*' is a pattern.
    if (r.pattern_arg > 0) {
        const std::string k = n(r.pattern_arg);
        if (file_names[static_cast<size_t>(r.pattern_arg)].empty())
            fail(c.name + ": a pattern's argument that is not a file argument");
        say("decided(std::memchr(name" + k + ".first, '*', name" + k + ".second - name" + k +
            ".first) != nullptr);");
    }
    // Every keyword looked up in its table: the rows of the word's length
    // compared in the table's order until one matches, by the host, or
    // without regard to case through the host's fold table unless the
    // host's collation asks for its own comparison.
    for (const Replay::Lookup &l : r.lookups)
        if (l.compare == Replay::Lookup::Compare::case_blind) {
            say("const collation_object *collation = context->collation != nullptr ? "
                "context->collation->current : nullptr;");
            say("const bool host_collates = collation != nullptr && collation->flags != 0;");
            say("const uint8_t *fold = context->case_fold;");
            break;
        }
    size_t next_name = 0;
    std::vector<bool> key_used(c.args.size() + 1, false);
    // What a data set's handlers store from their values, kept until the
    // entry is made: the row's code, the flag bits accumulated, the
    // separator's first byte.
    std::map<uint32_t, std::string> handled;  // entry offset -> the value stored there
    std::string handler;                      // the property whose value is looked up next
    const bool dataset = c.routine == "INSERT_DATASET" && r.list_arg > 0;
    // INSERT_HTML counts the companions it stores: the array is cut to them.
    const bool html = c.routine == "INSERT_HTML" && r.list_arg > 0;
    if (html) say("uint32_t companions_stored = 0;");
    if (dataset) {
        say("int32_t transformation_type = 0;");
        say("uint32_t csv_flags = 0, protection_flags = 0;");
        say("char csv_separator = 0;");
    }
    for (size_t i = 0; i < r.lookups.size(); ++i) {
        const Replay::Lookup &l = r.lookups[i];
        size_t table = 0;
        while (keyword_tables[table] != l.table) ++table;
        // The word as the call has it: the list's next name, an argument's
        // value, a file argument's keyword, or the replay's (a value the
        // transcoder rewrote).
        std::string word, len;
        bool property = false;
        int32_t file_key = 0;
        const std::string value_arg = n(r.list_arg + 1 + static_cast<int32_t>(next_name));
        if (next_name < list_names.size() && list_names[next_name] == l.word) {
            const std::string j = n(next_name++);
            word = "names[" + j + "].first";
            len = "static_cast<int32_t>(names[" + j + "].second - names[" + j + "].first)";
            property = true;
        } else if (const int32_t k = argument_holding(l.word); k > 0) {
            word = "d" + n(k);
            len = "n" + n(k);
        } else {
            for (const int32_t file : r.file_args)
                if (word.empty() && !key_used[static_cast<size_t>(file)] &&
                    file_keys[static_cast<size_t>(file)] == l.word) {
                    key_used[static_cast<size_t>(file)] = true;
                    const std::string f = n(file);
                    word = "key" + f + ".first";
                    len = "static_cast<int32_t>(key" + f + ".second - key" + f + ".first)";
                    file_key = file;
                }
            if (word.empty()) {
                word = "s.plan.lookup_words[" + n(i) + "]";
                len = n(l.word.size());
            }
        }
        say("{");
        say("const KeywordTable::Row *row = keyword_tables[" + n(table) + "]->rows, *rows_end = row + " +
            n(l.table->count) + ";");
        if (l.compare == Replay::Lookup::Compare::case_blind) {
            say("for (; row != rows_end; ++row) {");
            say("if (row->length != " + len + ") continue;");
            say("if (host_collates) {");
            say("if (names_equal(" + word + ", " + len + ", row->name, row->length) != 0) break;");
            say("continue;");
            say("}");
            say("int32_t i = 0;");
            say("while (i < " + len + " && fold[static_cast<uint8_t>(" + word +
                "[i])] == fold[static_cast<uint8_t>(row->name[i])]) ++i;");
            say("if (i == " + len + ") break;");
            say("}");
        } else {
            const bool word_first = l.compare == Replay::Lookup::Compare::word_first;
            say("while (row != rows_end && (row->length != " + len + " || memcmp(" +
                (word_first ? word + ", row->name" : "row->name, " + word) + ", " + len +
                ") != 0)) ++row;");
        }
        say("benchmark::DoNotOptimize(row);");
        // A property's handler is chosen by the row that matched.
        if (property) {
            size_t matched = 0;
            while (matched < l.table->count &&
                   (static_cast<size_t>(l.table->rows[matched].length) != l.word.size() ||
                    l.word.compare(0, l.word.size(), l.table->rows[matched].name, l.word.size()) != 0))
                ++matched;
            if (matched == l.table->count) fail(c.name + ": a property that matches no row");
            say("decided(row - keyword_tables[" + n(table) + "]->rows == " + n(matched) + ");");
            handler = l.word;
            if (html && handler == "COMPANION_FILE") say("++companions_stored;");
            if (dataset && handler == "CSV_SEPARATOR") {
                say("csv_separator = n" + value_arg + " > 0 ? d" + value_arg + "[0] : ' ';");
                handled[offsetof(dataset_entry, csv_separator)] = "static_cast<uint8_t>(csv_separator)";
            }
        } else if (file_key > 0) {
            // The file's form is the code of the keyword that matched.
            say("form" + n(file_key) + " = row->code;");
        } else if (dataset && handler == "TRANSFORMATION_TYPE") {
            say("transformation_type = row->code;");
            handled[offsetof(dataset_entry, transformation_type)] =
                "static_cast<uint32_t>(transformation_type)";
        } else if (dataset && handler == "CSV_FLAG") {
            say("csv_flags |= static_cast<uint32_t>(row->code);");
            handled[offsetof(dataset_entry, csv_flags)] = "csv_flags";
        } else if (dataset && handler == "ALLOW_READ_PROTECTED_MEMBER") {
            say("protection_flags = row->code != 0 ? protection_flags | TVX_PROTECTION_READ_PROTECTED : "
                "protection_flags & ~uint32_t{TVX_PROTECTION_READ_PROTECTED};");
            handled[offsetof(dataset_entry, protection_flags)] = "protection_flags";
        }
        say("}");
    }
    // The first transcoding clears the whole buffer, each later one what
    // the one before can have left there.
    if (!r.transcoded.empty()) say("size_t dirty = static_cast<size_t>(gcb->scratch_size);");
    // Each transcoded value read from its argument: the first not yet
    // transcoded whose value it is, a blank one too.
    std::vector<bool> transcoded_arg(c.args.size() + 1, false);
    for (size_t i = 0; i < r.transcoded.size(); ++i) {
        int32_t k = 0;
        for (size_t a = 1; a < trimmed.size() && k == 0; ++a)
            if (is_text[a] && !transcoded_arg[a] && trimmed[a] == r.transcoded[i]) {
                k = static_cast<int32_t>(a);
                transcoded_arg[a] = true;
            }
        const std::string value = k > 0 ? "d" + n(k) : "s.plan.transcoded[" + n(i) + "].first";
        const std::string len =
            k > 0 ? "static_cast<size_t>(n" + n(k) + ")" : n(r.transcoded[i].size()) + "u";
        // The buffer must hold the value and its NUL: one that does not is
        // grown with host_realloc. The routine goes on with its own bytes
        // when the transcoder reports no change, else with the buffer's.
        say("{");
        say("std::memset(gcb->scratch, 0, dirty);");
        say("if (" + len + " >= static_cast<size_t>(gcb->scratch_size)) {");
        say("void *grown = nullptr;");
        say("realloc(gcb->allocator, gcb->scratch, static_cast<uint32_t>(gcb->scratch_size), &grown, "
            "static_cast<uint32_t>(" +
            len + " + 1), alloc_zeroed);");
        say("gcb->scratch = static_cast<char *>(grown);");
        say("gcb->scratch_size = static_cast<int32_t>(" + len + " + 1);");
        say("}");
        say("char *scratch = gcb->scratch;");
        say("std::memcpy(scratch, " + value + ", " + len + ");");
        say("scratch[" + len + "] = 0;");
        say("const int32_t changed = transcode(gcb->transcoder, scratch);");
        say("const size_t now = std::strlen(scratch);");
        say("dirty = std::max<size_t>(" + len + ", now) + 1;");
        say("benchmark::DoNotOptimize(changed != 0 ? scratch : " + value + ");");
        // The list a transcoding rewrote is kept in a private copy.
        if (k > 0 && k == r.list_arg) say("decided(changed != 0);");
        say("benchmark::DoNotOptimize(changed != 0 ? now : " + len + ");");
        say("}");
    }
    // Every block the call makes, in its order, from the same allocator
    // with the same size and flag; a text filled as it is made, a block the
    // call uses only inside itself released where it is.
    say("[[maybe_unused]] host_allocator *const ca = gcb->allocator, *const ta = task->allocator;");
    size_t skip_resize = SIZE_MAX;
    // The length of each text block as the call has it at run time, for the
    // record word that holds it.
    std::vector<std::string> length_of(plan.makes.size());
    // The form word of a file record, beside its name: the file argument's.
    std::map<std::pair<uint32_t, uint32_t>, int32_t> form_word;
    size_t companion_array = SIZE_MAX;
    const std::string companion_slots = "4u * static_cast<uint32_t>(frame->arg_count - 12)";
    for (size_t i = 0; i < plan.makes.size(); ++i) {
        const Plan::Make &m = plan.makes[i];
        const std::string b = "b" + n(i), a = m.control_block ? "ca" : "ta";
        const Replay::Block &rb = r.blocks[i];
        switch (m.fill) {
        case Plan::Make::resize: {
            if (i == skip_resize) break;  // the cut of the one-line text made just before
            // What the resize keeps is in the block before it is resized.
            size_t old = 0;
            while (r.blocks[old].resized_into != rb.resized_from) ++old;
            const auto [from, to] = plan.resized_range[i];
            for (uint32_t w = from; w < to; ++w)
                say("BaselineCall::put(b" + n(old) + ", " + n(plan.resized_words[w].offset) +
                    ", BaselineCall::address(b" + n(plan.resized_words[w].value) + "));");
            say("void *" + b + " = nullptr;");
            if (html && old == companion_array) {
                if (m.size % 4 != 0) fail(c.name + ": a companion array not of whole slots");
                say("realloc(" + a + ", b" + n(old) + ", " + companion_slots + ", &" + b +
                    ", 4u * companions_stored, " + n(m.flag) + ");");
                handled[offsetof(html_entry, companion_count)] = "companions_stored";
                break;
            }
            say("realloc(" + a + ", b" + n(old) + ", " + n(m.resized_size) + ", &" + b + ", " +
                n(m.size) + ", " + n(m.flag) + ");");
            break;
        }
        case Plan::Make::fold: {
            // Folded from the argument that holds the text, as the routine
            // reads it (a transcoded value from the replay): a control
            // block whose line break is not yet set gets a line feed for
            // good first; an all-blank value is not given and makes no
            // block; a text that came out shorter than its value is cut to
            // what it kept with host_realloc.
            const int32_t k = plan.fold_args[m.aux];
            const std::string from = k > 0 ? "d" + n(k) : "s.plan.fold_sources[" + n(m.aux) + "]";
            const std::string len = k > 0 ? "n" + n(k) : n(plan.fold_lengths[m.aux]);
            const bool cut = rb.resized_into >= 0 && i + 1 < plan.makes.size() &&
                             plan.makes[i + 1].fill == Plan::Make::resize &&
                             r.blocks[i + 1].resized_from == rb.resized_into;
            if (k > 0 && m.size != plan.fold_lengths[m.aux])
                fail(c.name + ": a one-line text in a block not of its value's length");
            const std::string kept = cut ? "b" + n(i + 1) : b, kept_length = "kept" + n(i);
            say("if (gcb->line_break == 0) gcb->line_break = '\\n';");
            say("[[maybe_unused]] void *" + b + " = nullptr;");
            if (cut) say("void *" + kept + " = nullptr;");
            say("size_t " + kept_length + " = 0;");
            say("if (" + len + " > 0) {");
            say(b + " = " + a + "->allocate(" + a + ", static_cast<uint32_t>(" + len + "), " +
                n(m.flag) + ");");
            say(kept_length + " = fold_line_breaks(" + from + ", static_cast<size_t>(" + len +
                "), gcb->line_break, static_cast<char *>(" + b + "));");
            if (cut) say(kept + " = " + b + ";");
            say("if (" + kept_length + " < static_cast<size_t>(" + len + ")) realloc(" + a + ", " + b +
                ", static_cast<uint32_t>(" + len + "), &" + kept + ", static_cast<uint32_t>(" +
                kept_length + "), " + n(cut ? plan.makes[i + 1].flag : 0u) + ");");
            say("}");
            length_of[i] = kept_length;
            if (cut) {
                skip_resize = i + 1;
                length_of[i + 1] = kept_length;
            }
            break;
        }
        case Plan::Make::copy: {
            // Copied from the argument whose value holds it; a value that is
            // the whole of an argument's, in a block of its length, makes
            // none when it is all blanks (it is not given).
            const int32_t k = m.source_arg;
            const bool whole =
                k > 0 && m.source_offset == 0 && trimmed[static_cast<size_t>(k)].size() == m.aux;
            const std::string from =
                k > 0 ? "d" + n(k) + (m.source_offset > 0 ? " + " + n(m.source_offset) : "")
                      : "s.source";
            // A property's value replaces an earlier one in its slot, whose
            // block is released with its length: the slot is tested first.
            if (r.list_arg > 0 && k > r.list_arg)
                for (const Plan::Word &p : plan.addresses) {
                    if (p.value != i || p.block + 1 >= i) continue;  // not a record made for it
                    for (const Plan::Word &w : plan.constants)
                        if (w.block == p.block &&
                            (w.offset == p.offset + 4 || w.offset + 4 == p.offset) && w.value == m.aux) {
                            const std::string slot =
                                "static_cast<char *>(b" + n(p.block) + ") + " + n(p.offset);
                            say("if (void *earlier = *reinterpret_cast<void **>(" + slot +
                                "); earlier != nullptr) " + a + "->release(" + a + ", earlier, " +
                                "*reinterpret_cast<uint32_t *>(static_cast<char *>(b" + n(p.block) +
                                ") + " + n(w.offset) + "), release_plain);");
                            break;
                        }
                }
            if (whole && m.size == m.aux) {
                const std::string len = "n" + n(k);
                say("[[maybe_unused]] void *" + b + " = nullptr;");
                say("if (" + len + " > 0) {");
                say(b + " = " + a + "->allocate(" + a + ", static_cast<uint32_t>(" + len + "), " +
                    n(m.flag) + ");");
                say("std::memcpy(" + b + ", " + from + ", static_cast<size_t>(" + len + "));");
                say("}");
                length_of[i] = len;
                break;
            }
            // A file's name, as its argument's parse found it.
            const bool file_name = k > 0 && !file_names[static_cast<size_t>(k)].empty() &&
                                   m.source_offset == file_name_at[static_cast<size_t>(k)] &&
                                   m.aux == file_names[static_cast<size_t>(k)].size();
            std::string len = whole ? "static_cast<size_t>(n" + n(k) + ")" : n(m.aux) + "u",
                        source = from;
            if (file_name) {
                len = "static_cast<size_t>(name" + n(k) + ".second - name" + n(k) + ".first)";
                source = "name" + n(k) + ".first";
            }
            const bool variable = whole || file_name;
            const std::string size = !variable             ? n(m.size)
                                     : m.size == m.aux     ? "static_cast<uint32_t>(" + len + ")"
                                     : m.size == m.aux + 1 ? "static_cast<uint32_t>(" + len + ") + 1"
                                                           : n(m.size);
            if (file_name && m.size == m.aux) {
                // A file whose name is blank is not given: no block.
                say("[[maybe_unused]] void *" + b + " = nullptr;");
                say("if (" + len + " > 0) {");
                say(b + " = " + a + "->allocate(" + a + ", " + size + ", " + n(m.flag) + ");");
                say("std::memcpy(" + b + ", " + source + ", " + len + ");");
                say("}");
            } else {
                say("[[maybe_unused]] void *" + b + " = " + a + "->allocate(" + a + ", " + size + ", " +
                    n(m.flag) + ");");
                say("std::memcpy(" + b + ", " + source + ", " + len + ");");
            }
            if ((m.flag & alloc_zeroed) == 0 && m.size == m.aux + 1)
                say("static_cast<char *>(" + b + ")[" + len + "] = 0;");
            if (variable) length_of[i] = len;
            if (file_name)
                for (const Plan::Word &p : plan.addresses)
                    if (p.value == i)
                        for (const Plan::Word &w : plan.constants)
                            if (w.block == p.block &&
                                (w.offset == p.offset + 4 || w.offset + 4 == p.offset))
                                form_word[{p.block, std::max(p.offset, w.offset) + 4}] = k;
            break;
        }
        case Plan::Make::none:
            if (html && rb.resized_into >= 0 && companion_array == SIZE_MAX) {
                // The companion array, one slot for every argument after rc.
                if (m.size != 4 * (c.args.size() - 12))
                    fail(c.name + ": a companion array not of one slot an argument after rc");
                companion_array = i;
                say("[[maybe_unused]] void *" + b + " = " + a + "->allocate(" + a + ", " +
                    companion_slots + ", " + n(m.flag) + ");");
                break;
            }
            say("[[maybe_unused]] void *" + b + " = " + a + "->allocate(" + a + ", " + n(m.size) + ", " +
                n(m.flag) + ");");
            break;
        }
        for (uint32_t j = m.release_from; j < m.release_to; ++j) {
            const Plan::Make &gone = plan.makes[plan.releases[j]];
            const std::string owner = gone.control_block ? "ca" : "ta";
            say(owner + "->release(" + owner + ", b" + n(plan.releases[j]) + ", " + n(gone.size) +
                ", release_plain);");
        }
    }
    // Every record filled: the entry and what it points to, each word the
    // call leaves in it (its scalars, the addresses and lengths of its
    // blocks, its owner); a library member's names copied from their
    // arguments, the library name padded with blanks.
    // A length word beside the address of its block is that block's length
    // as the call found it; every other word is the replay's.
    for (const Plan::Word &w : plan.constants) {
        std::string value = n(w.value) + "u";
        if (const auto h = handled.find(w.offset);
            h != handled.end() && w.block == static_cast<uint32_t>(r.entry))
            value = h->second;
        if (const auto f = form_word.find({w.block, w.offset}); f != form_word.end()) {
            const std::string &key = file_keys[static_cast<size_t>(f->second)];
            for (const KeywordTable *t : keyword_tables)
                for (size_t row = 0; row < t->count; ++row)
                    if (key == t->rows[row].name && std::string(t->name) == "INSERT_FILE" &&
                        static_cast<uint32_t>(t->rows[row].code) == w.value)
                        value = "static_cast<uint32_t>(form" + n(f->second) + ")";
        }
        for (const Plan::Word &p : plan.addresses)
            if (p.block == w.block && (p.offset == w.offset + 4 || p.offset + 4 == w.offset) &&
                !length_of[p.value].empty() && plan.makes[p.value].fill != Plan::Make::none) {
                const Plan::Make &m = plan.makes[p.value];
                const uint32_t kept = m.fill == Plan::Make::copy ? r.blocks[p.value].copied : m.size;
                if (kept == w.value) value = "static_cast<uint32_t>(" + length_of[p.value] + ")";
            }
        say("BaselineCall::put(b" + n(w.block) + ", " + n(w.offset) + ", " + value + ");");
    }
    for (const Plan::Word &w : plan.addresses)
        say("BaselineCall::put(b" + n(w.block) + ", " + n(w.offset) + ", BaselineCall::address(b" +
            n(w.value) + "));");
    for (const Plan::Word &w : plan.owners)
        say("BaselineCall::put(b" + n(w.block) + ", " + n(w.offset) + ", BaselineCall::address(pkg));");
    for (const Plan::Word &w : plan.others) {
        // A nested package, found in the control block's list.
        say("{");
        say("const package *p = gcb->packages;");
        say("while (p->id != " + n(static_cast<int32_t>(w.value)) + ") p = p->next;");
        say("BaselineCall::put(b" + n(w.block) + ", " + n(w.offset) + ", BaselineCall::address(p));");
        say("}");
    }
    const std::string entry = "b" + n(r.entry);
    if (r.libname_at >= 0) {
        const std::string lib = n(r.library_arg), mem = n(r.member_arg);
        say("{");
        say("char *bytes = static_cast<char *>(" + entry + ");");
        say("std::memset(bytes + " + n(r.libname_at) + ", ' ', libname_room);");
        say("std::memcpy(bytes + " + n(r.libname_at) + ", d" + lib +
            ", static_cast<size_t>(std::min<int32_t>(n" + lib + ", libname_room)));");
        say("*reinterpret_cast<int16_t *>(bytes + " + n(r.member_length_at) +
            ") = static_cast<int16_t>(n" + mem + ");");
        say("std::memcpy(bytes + " + n(r.member_name_at) + ", d" + mem + ", static_cast<size_t>(n" +
            mem + "));");
        say("}");
    }
    // The entry at the end of the package's list.
    say("package_entry **link = &pkg->first_entry;");
    say("while (*link != nullptr) link = &(*link)->next;");
    say("*link = static_cast<package_entry *>(" + entry + ");");
    say("}");
    return o;
}

}  // namespace

void emit_compiled_baseline(const CallCase &c, const Replay &r) {
    const std::string source = compiled_source(c, r);
    std::printf("{\"%s\", %lluull,\n%s},\n", c.name.c_str(),
                static_cast<unsigned long long>(fingerprint_of(source)), source.c_str());
}

}  // namespace tvx::bench

extern "C" __attribute__((noinline)) void tvx_measured_baseline_call(void *call, call_frame *frame) {
    const auto *baseline = static_cast<const tvx::bench::BaselineCall *>(call);
    baseline->compiled(*baseline, frame);
}

namespace tvx::bench {

void run_baseline(Runs runs, const CallCase &c, const Replay &r, int batch) {
    Bench &b = Bench::get();
    b.prepare_scratch(r.scratch_size);
    b.gcb().transcode_mode = c.gcb_transcode_mode;
    Frame frame(c.args, &b.host.main_task().record, c.mode);
    const Plan plan(r);
    // The case's compiled baseline, made from this very replay: a baseline
    // made from another build's replay would make other steps.
    const CompiledBaseline *compiled = nullptr;
    for (const CompiledBaseline &cb : compiled_baselines)
        if (cb.name != nullptr && c.name == cb.name) compiled = &cb;
    if (compiled == nullptr || compiled->fingerprint != fingerprint_of(compiled_source(c, r)))
        fail(c.name + ": bench/baselines.inc does not hold this replay's baseline; make it again with "
                      "tavelnix-bench --tvx_emit_baselines > bench/baselines.inc");
    BaselineCall call{
        b.host,
        plan,
        service<host_find_gcb_fn>(b.host, host_find_gcb_component, host_find_gcb_routine),
        service<host_check_name_fn>(b.host, host_check_name_component, host_check_name_routine),
        service<host_transcode_fn>(b.host, host_transcode_component, host_transcode_routine),
        service<host_memcmp_fn>(b.host, host_memcmp_component, host_memcmp_routine),
        service<host_names_equal_fn>(b.host, host_names_equal_component, host_names_equal_routine),
        service<host_realloc_fn>(b.host, host_realloc_component, host_realloc_routine),
        compiled->fn};
    warm_up(
        batch, [&] { call.compiled(call, frame.get()); }, [&] { b.fresh_package(1); });
    runs.each(
        batch, [&] { tvx_measured_baseline_call(&call, frame.get()); }, [&] { b.fresh_package(1); });
    // The last entry is the module's, word for word, but for the addresses
    // of the blocks it owns, and the host releases it as it would the
    // module's. One call more, outside the measured function: the loop may
    // have ended on a refill.
    call.compiled(call, frame.get());
    const package *pkg = b.host.find_package(1);
    const package_entry *tail = pkg->first_entry;
    while (tail != nullptr && tail->next != nullptr) tail = tail->next;
    if (tail == nullptr) fail(c.name + ": the baseline linked no entry");
    // So is every record it points to (a file record, a companion, an
    // array of their addresses), each followed from the word that holds it.
    std::vector<std::pair<const unsigned char *, size_t>> records{
        {reinterpret_cast<const unsigned char *>(tail), static_cast<size_t>(r.entry)}};
    while (!records.empty()) {
        const auto [at, index] = records.back();
        records.pop_back();
        for (const Replay::Field &f : r.blocks[index].fields) {
            uint32_t word = 0;
            std::memcpy(&word, at + f.offset, 4);
            if (f.kind == Replay::Field::Kind::constant ? word != f.value : word == 0)
                fail(c.name + ": the baseline's " +
                     (index == static_cast<size_t>(r.entry) ? "entry" : "record") +
                     " differs from the module's at byte " + std::to_string(f.offset));
            if (f.kind == Replay::Field::Kind::block && r.blocks[f.value].record && f.value != index)
                records.emplace_back(
                    reinterpret_cast<const unsigned char *>(static_cast<uintptr_t>(word)),
                    static_cast<size_t>(f.value));
        }
    }
    b.fresh_package(1);
}

}  // namespace tvx::bench
