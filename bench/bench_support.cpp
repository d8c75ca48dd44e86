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

extern "C" __attribute__((noinline)) void tvx_measured_floor_call(void (*floor)(call_frame *),
                                                                  call_frame *frame) {
    floor(frame);
}

namespace tvx::bench {

using host::Arg;
using host::Host;
using host::Module;

namespace {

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
    texts_.resize(n);
    chars_.resize(n);
    words_.assign((sizeof(call_frame) + sizeof(arg_slot) * n) / 4, 0);
    call_frame *frame = get();
    frame->task = task;
    frame->mode = mode;
    frame->arg_count = static_cast<int32_t>(n);
    for (size_t k = 0; k < n; ++k) {
        const Arg &a = args[k];
        arg_slot *slot = frame_slot(frame, static_cast<int32_t>(k + 1));
        if (a.kind == Arg::Kind::chars) {
            texts_[k] = a.text;
            if (a.width >= 0 && static_cast<size_t>(a.width) > a.text.size())
                texts_[k].resize(static_cast<size_t>(a.width), ' ');
            chars_[k] = {0, static_cast<uint16_t>(texts_[k].size()), texts_[k].data()};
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
        auto *b = new Bench;
        b->module = load(b->host);
        b->host.set_lean(true);
        add_standing_packages(b->host);
        return b;
    }();
    return *bench;
}

package *Bench::fresh_package(int32_t id) {
    if (package *old = host.find_package(id)) host.release_package(old);
    return host.add_package(id, "Quarterly report", "owner=finance");
}

void Bench::reset_scratch() {
    gcb_dmp &g = gcb();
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

size_t fold_line_breaks(const char *text, size_t length, char line_break, char *out) {
    size_t used = 0, from = 0;
    for (;;) {
        const auto *hit = static_cast<const char *>(std::memchr(text + from, line_break, length - from));
        const size_t end = hit != nullptr ? static_cast<size_t>(hit - text) : length;
        std::memcpy(out + used, text + from, end - from);
        used += end - from;
        if (hit == nullptr) break;
        if (end > from && text[end - 1] == '\r') --used;
        if (end + 1 != length && used > 0 && out[used - 1] != ' ' && text[end + 1] != ' ')
            out[used++] = ' ';
        from = end + 1;
    }
    while (used > 0 && out[used - 1] == ' ') --used;
    return used;
}

namespace {

#define TVX_BENCH_ROW(text, code) {text, sizeof(text) - 1},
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
    std::vector<std::string> trimmed_args(c.args.size() + 1);
    for (size_t k = 0; k < c.args.size(); ++k) {
        const Arg &a = c.args[k];
        if (a.kind != Arg::Kind::chars) continue;
        trimmed_args[k + 1] = a.text.substr(0, a.text.find_last_not_of(' ') + 1);
        if (a.text.find_first_not_of(' ') == std::string::npos) trimmed_args[k + 1].clear();
        sources.push_back(trimmed_args[k + 1]);
    }
    for (const host::ServiceCall &s : h.calls())
        if (s.name == "host_transcode") sources.push_back(s.texts.at(1));
    const char line_break = h.control_block().record.line_break;
    auto one_line_source = [&](const char *text, int32_t length) {
        std::vector<char> folded;
        for (const std::string &source : sources) {
            if (source.size() != static_cast<size_t>(length)) continue;
            folded.assign(source.size(), 0);
            const size_t n = fold_line_breaks(source.data(), source.size(), line_break, folded.data());
            if (n == static_cast<size_t>(length) && std::memcmp(folded.data(), text, n) == 0) {
                out.one_line_sources.push_back(source);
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
    for (const auto &[address, index] : kept_at) {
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
        // A NUL-terminated text in a zeroed block has its NUL already.
        b.copied =
            b.size > 0 && (b.flag & alloc_zeroed) != 0 && bytes[b.size - 1] == 0 ? b.size - 1 : b.size;
        // Copied from the argument that holds it, as the routine copies it.
        const std::string text(reinterpret_cast<const char *>(bytes), b.copied);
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
        for (const Replay::Lookup &l : r.lookups) {
            const Lookup p{l.table->rows, l.table->rows + l.table->count, l.word.data(),
                           static_cast<int32_t>(l.word.size())};
            (l.compare == Replay::Lookup::Compare::word_first  ? word_first
             : l.compare == Replay::Lookup::Compare::row_first ? row_first
                                                               : case_blind)
                .push_back(p);
        }
        for (const std::string &n : r.checked_names)
            checked.emplace_back(n.data(), static_cast<int32_t>(n.size()));
        for (const std::string &v : r.transcoded)
            transcoded.emplace_back(v.data(), static_cast<int32_t>(v.size()));
        for (const std::string &t : r.one_line_sources) {
            fold_sources.push_back(t.data());
            fold_lengths.push_back(static_cast<uint32_t>(t.size()));
        }
    }
};

struct BaselineCall {
    Host &host;
    const Replay &replay;
    const Plan &plan;
    host_find_gcb_fn find_gcb;
    host_check_name_fn check_name;
    host_transcode_fn transcode;
    host_memcmp_fn memcmp_service;
    host_names_equal_fn names_equal;
    host_realloc_fn realloc_service;
    void **made;                          // this call's blocks, by their index in replay.blocks
    const char *source = source_bytes();  // the bytes of a text no argument holds

    static void put(void *block, uint32_t offset, uint32_t word) {
        *reinterpret_cast<uint32_t *>(static_cast<unsigned char *>(block) + offset) = word;
    }

    void call(call_frame *frame) {
        host_context *context = host.context();
        // The control block is the current task's: the host's current task
        // cell names it, or the main task's record when there is no cell.
        const uintptr_t cell = context->current_task_cell != nullptr ? *context->current_task_cell
                                                                     : context->main_task->current_task;
        host_task *task =
            cell == current_task_is_main ? context->main_task : reinterpret_cast<host_task *>(cell);
        void *found = nullptr;
        find_gcb(task->directory->gcb_directory, 2, TVX_GCB_NAME, 8, &found, 0);
        auto *gcb = static_cast<gcb_dmp *>(found);
        // Each argument as the host passes it, slot by slot: its type word,
        // then a number, or a character value's length and bytes, which a
        // routine uses without their trailing blanks (an all-blank value is
        // not given). The return code is the last numeric argument, set to 0
        // on success; the package is the one the first argument names.
        const int32_t count = frame->arg_count;
        const char *data[64];
        int32_t length[64];
        double *rc = nullptr;
        if (count >= 64) std::abort();
        for (int32_t k = 1; k <= count; ++k) {
            const arg_slot *slot = frame_slot(frame, k);
            if (slot->type == arg_character) {
                const auto *value = static_cast<const char_arg *>(slot->value);
                const char *bytes = value->data;
                int32_t n = value->length;
                while (n > 0 && bytes[n - 1] == ' ') --n;
                data[k] = bytes;
                length[k] = n;
            } else {
                rc = static_cast<double *>(slot->value);
                data[k] = reinterpret_cast<const char *>(rc);
            }
        }
        *rc = 0;
        const auto package_id = static_cast<int32_t>(*reinterpret_cast<const double *>(data[1]));
        package *pkg = gcb->packages;
        while (pkg->id != package_id) pkg = pkg->next;
        for (const auto &[name, n] : plan.checked) check_name(0, name, n);
        // Each name of the property list, between its commas, without the
        // blanks around it.
        if (replay.list_arg > 0) {
            const char *list = data[replay.list_arg];
            const char *list_end = list + length[replay.list_arg];
            while (list < list_end) {
                const auto *comma = static_cast<const char *>(std::memchr(list, ',', list_end - list));
                const char *end = comma != nullptr ? comma : list_end;
                benchmark::DoNotOptimize(trim_blanks(list, end));
                list = end + 1;
            }
        }
        // Each file argument's keyword and name, either side of its colon.
        for (const int32_t k : replay.file_args) {
            const char *text = data[k], *end = text + length[k];
            const auto *colon =
                static_cast<const char *>(std::memchr(text, ':', static_cast<size_t>(length[k])));
            benchmark::DoNotOptimize(trim_blanks(text, colon));
            benchmark::DoNotOptimize(trim_blanks(colon + 1, end));
        }
        if (replay.pattern_arg > 0) {
            const char *text = data[replay.pattern_arg], *end = text + length[replay.pattern_arg];
            const char *name =
                static_cast<const char *>(std::memchr(text, ':', static_cast<size_t>(end - text))) + 1;
            benchmark::DoNotOptimize(std::memchr(name, '*', static_cast<size_t>(end - name)));
        }
        // Every keyword is looked up in its table: the rows of the word's
        // length compared in the table's order until one matches, by the
        // host, or without regard to case through the host's fold table
        // unless the host's collation asks for its own comparison.
        for (const Plan::Lookup &l : plan.word_first) {
            const KeywordTable::Row *row = l.rows, *rows_end = l.rows_end;
            const char *word = l.word;
            const int32_t n = l.length;
            while (row != rows_end && (row->length != n || memcmp_service(word, row->name, n) != 0))
                ++row;
            benchmark::DoNotOptimize(row);
        }
        for (const Plan::Lookup &l : plan.row_first) {
            const KeywordTable::Row *row = l.rows, *rows_end = l.rows_end;
            const char *word = l.word;
            const int32_t n = l.length;
            while (row != rows_end && (row->length != n || memcmp_service(row->name, word, n) != 0))
                ++row;
            benchmark::DoNotOptimize(row);
        }
        if (!plan.case_blind.empty()) {
            const collation_object *collation =
                context->collation != nullptr ? context->collation->current : nullptr;
            const bool host_collates = collation != nullptr && collation->flags != 0;
            const uint8_t *fold = context->case_fold;
            for (const Plan::Lookup &l : plan.case_blind) {
                const KeywordTable::Row *row = l.rows;
                for (; row != l.rows_end; ++row) {
                    if (row->length != l.length) continue;
                    if (host_collates) {
                        if (names_equal(l.word, l.length, row->name, row->length) != 0) break;
                        continue;
                    }
                    int32_t i = 0;
                    while (i < l.length && fold[static_cast<uint8_t>(l.word[i])] ==
                                               fold[static_cast<uint8_t>(row->name[i])])
                        ++i;
                    if (i == l.length) break;
                }
                benchmark::DoNotOptimize(row);
            }
        }
        // The first transcoding clears the whole buffer, each later one what
        // the one before can have left there.
        size_t dirty = static_cast<size_t>(gcb->scratch_size);
        for (const auto &[value, n] : plan.transcoded) {
            char *scratch = gcb->scratch;
            std::memset(scratch, 0, dirty);
            std::memcpy(scratch, value, static_cast<size_t>(n));
            scratch[n] = 0;
            transcode(gcb->transcoder, scratch);
            dirty = std::max(static_cast<size_t>(n), std::strlen(scratch)) + 1;
        }
        // Every block the call makes, in its order, from the same allocator
        // with the same size and flag; a text filled as it is made, a block
        // the call uses only inside itself released where it is.
        void *resizing[Replay::resize_slots + 1] = {};
        void **made_blocks = made;
        const Plan::Make *make = plan.makes.data();
        const uint32_t *releases = plan.releases.data();
        const size_t blocks = plan.makes.size();
        host_allocator *const control_block_allocator = gcb->allocator, *const task_allocator =
                                                                            task->allocator;
        for (size_t i = 0; i < blocks; ++i, ++make) {
            host_allocator *a = make->control_block ? control_block_allocator : task_allocator;
            void *block = nullptr;
            switch (make->fill) {
            case Plan::Make::resize: {
                // What the resize keeps is in the block before it is resized.
                void *old = resizing[make->aux + 1];
                const auto [from, to] = plan.resized_range[i];
                for (uint32_t w = from; w < to; ++w) {
                    const Plan::Word &word = plan.resized_words[w];
                    put(old, word.offset,
                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(made_blocks[word.value])));
                }
                realloc_service(a, old, make->resized_size, &block, make->size, make->flag);
                break;
            }
            case Plan::Make::fold:
                block = a->allocate(a, make->size, make->flag);
                benchmark::DoNotOptimize(fold_line_breaks(plan.fold_sources[make->aux],
                                                          plan.fold_lengths[make->aux], gcb->line_break,
                                                          static_cast<char *>(block)));
                break;
            case Plan::Make::copy:
                block = a->allocate(a, make->size, make->flag);
                std::memcpy(block,
                            make->source_arg > 0 ? data[make->source_arg] + make->source_offset : source,
                            make->aux);
                break;
            case Plan::Make::none: block = a->allocate(a, make->size, make->flag); break;
            }
            resizing[make->slot] = block;
            made_blocks[i] = block;
            for (uint32_t j = make->release_from; j < make->release_to; ++j) {
                const Plan::Make &r = plan.makes[releases[j]];
                host_allocator *owner = r.control_block ? control_block_allocator : task_allocator;
                owner->release(owner, made_blocks[releases[j]], r.size, release_plain);
            }
        }
        // Every record filled: the entry and what it points to, each word
        // the call leaves in it (its scalars, the addresses and lengths of
        // its blocks, its owner); a library member's names copied from their
        // arguments, the library name padded with blanks.
        for (const Plan::Word &w : plan.constants) put(made_blocks[w.block], w.offset, w.value);
        for (const Plan::Word &w : plan.addresses)
            put(made_blocks[w.block], w.offset,
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(made_blocks[w.value])));
        for (const Plan::Word &w : plan.owners)
            put(made_blocks[w.block], w.offset, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pkg)));
        for (const Plan::Word &w : plan.others) {
            // A nested package, found in the control block's list.
            const package *p = gcb->packages;
            while (p->id != static_cast<int32_t>(w.value)) p = p->next;
            put(made_blocks[w.block], w.offset, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
        }
        auto *entry = static_cast<package_entry *>(made_blocks[replay.entry]);
        if (replay.libname_at >= 0) {
            char *bytes = reinterpret_cast<char *>(entry);
            const int32_t library = length[replay.library_arg];
            std::memset(bytes + replay.libname_at, ' ', libname_room);
            std::memcpy(bytes + replay.libname_at, data[replay.library_arg],
                        static_cast<size_t>(std::min<int32_t>(library, libname_room)));
            const int32_t member = length[replay.member_arg];
            *reinterpret_cast<int16_t *>(bytes + replay.member_length_at) = static_cast<int16_t>(member);
            std::memcpy(bytes + replay.member_name_at, data[replay.member_arg],
                        static_cast<size_t>(member));
        }
        package_entry **link = &pkg->first_entry;
        while (*link != nullptr) link = &(*link)->next;
        *link = entry;
    }
};

}  // namespace tvx::bench

extern "C" __attribute__((noinline)) void tvx_measured_baseline_call(void *call, call_frame *frame) {
    static_cast<tvx::bench::BaselineCall *>(call)->call(frame);
}

namespace tvx::bench {

void run_baseline(Runs runs, const CallCase &c, const Replay &r, int batch) {
    Bench &b = Bench::get();
    b.prepare_scratch(r.scratch_size);
    b.gcb().transcode_mode = c.gcb_transcode_mode;
    Frame frame(c.args, &b.host.main_task().record, c.mode);
    const Plan plan(r);
    std::vector<void *> made(r.blocks.size());
    BaselineCall call{
        b.host,
        r,
        plan,
        service<host_find_gcb_fn>(b.host, host_find_gcb_component, host_find_gcb_routine),
        service<host_check_name_fn>(b.host, host_check_name_component, host_check_name_routine),
        service<host_transcode_fn>(b.host, host_transcode_component, host_transcode_routine),
        service<host_memcmp_fn>(b.host, host_memcmp_component, host_memcmp_routine),
        service<host_names_equal_fn>(b.host, host_names_equal_component, host_names_equal_routine),
        service<host_realloc_fn>(b.host, host_realloc_component, host_realloc_routine),
        made.data()};
    warm_up(
        batch, [&] { call.call(frame.get()); }, [&] { b.fresh_package(1); });
    runs.each(
        batch, [&] { tvx_measured_baseline_call(&call, frame.get()); }, [&] { b.fresh_package(1); });
    // The last entry is the module's, word for word, but for the addresses
    // of the blocks it owns, and the host releases it as it would the
    // module's. One call more, outside the measured function: the loop may
    // have ended on a refill.
    call.call(frame.get());
    const package *pkg = b.host.find_package(1);
    const package_entry *tail = pkg->first_entry;
    while (tail != nullptr && tail->next != nullptr) tail = tail->next;
    if (tail == nullptr) fail(c.name + ": the baseline linked no entry");
    const Replay::Block &e = r.blocks[static_cast<size_t>(r.entry)];
    for (const Replay::Field &f : e.fields) {
        uint32_t word = 0;
        std::memcpy(&word, reinterpret_cast<const unsigned char *>(tail) + f.offset, 4);
        if (f.kind == Replay::Field::Kind::constant ? word != f.value : word == 0)
            fail(c.name + ": the baseline's entry differs from the module's at byte " +
                 std::to_string(f.offset));
    }
    b.fresh_package(1);
}

}  // namespace tvx::bench
