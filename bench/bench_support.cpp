/*
 * Measures one call three ways on one shared host: through the loaded module, through a floor, and
 * as a baseline that repeats the call's recorded steps. record_replay makes the call on a separate
 * host and turns its logs of services and allocations into a Replay; run_baseline hands that to
 * BaselineCall, which goes straight to the host's services and allocators. The three run functions
 * share Bench's scratch buffer, transcode mode and package 1, so each sets these up before its
 * loop and leaves a fresh package behind. In a Replay the entry comes first and a block to be
 * resized comes before its result, because the baseline consumes the blocks in that order.
 */
#include "bench/bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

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

// Builds the frame in one block of zeroed words: the call_frame, then one slot per argument. The
// slots hold pointers into numbers_, chars_ and texts_, so all three get their final size before
// any address is taken; growing one later would leave slots dangling.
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
        // frame_slot counts arguments from 1, the vectors from 0.
        arg_slot *slot = frame_slot(frame, static_cast<int32_t>(k + 1));
        if (a.kind == Arg::Kind::chars) {
            texts_[k] = a.text;
            // Pads a value to its declared width: "ab" with width 5 is passed as "ab" and three
            // blanks, length 5. A width below the text's length does not cut it, and a negative
            // one means no padding.
            if (a.width >= 0 && static_cast<size_t>(a.width) > a.text.size())
                texts_[k].resize(static_cast<size_t>(a.width), ' ');
            // The length field has 16 bits, so a padded value has to stay within 65535 bytes.
            chars_[k] = {0, static_cast<uint16_t>(texts_[k].size()), texts_[k].data()};
            *slot = {arg_character, &chars_[k]};
        } else {
            numbers_[k] = a.number;
            *slot = {arg_numeric, &numbers_[k]};
            // The first rc argument is the one rc() reads. The pointer goes to the same number the
            // frame's slot points to, so it sees what a routine writes there.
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

Replay record_replay(const CallCase &c) {
    Host h;
    std::unique_ptr<Module> m = load(h);
    add_standing_packages(h);
    h.add_package(1, "Quarterly report", "owner=finance");
    h.control_block().record.transcode_mode = c.gcb_transcode_mode;
    // The logs are cleared before each round, so what is read below belongs to the second call.
    // Work a first call does once, such as growing the scratch buffer, stays out of the baseline.
    for (int round = 0; round < 2; ++round) {
        h.clear_calls();
        h.clear_allocator_events();
        host::CallResult r = m->call(c.routine, c.args, c.mode);
        if (r.refused || !r.rc || *r.rc != 0)
            fail(c.name + ": the call fails (" + r.refusal + std::to_string(r.rc.value_or(0)) + ")");
    }
    Replay out;
    std::set<uint64_t> released;
    // Blocks allocated in the round and absent from this set are the ones the call kept.
    for (const host::AllocatorEvent &e : h.allocator_events())
        if (e.op == host::AllocatorEvent::Op::release && !e.failed) released.insert(e.number);
    // The one-line texts: each block is the fold of a trimmed argument, or
    // of what the transcoder made of a value.
    std::vector<std::string> sources;
    for (const Arg &a : c.args) {
        if (a.kind != Arg::Kind::chars) continue;
        std::string full = a.text;
        if (a.width >= 0 && static_cast<size_t>(a.width) > full.size())
            full.resize(static_cast<size_t>(a.width), ' ');
        out.character_args.push_back(full);
        // For an all-blank value find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // source is empty.
        sources.push_back(full.substr(0, full.find_last_not_of(' ') + 1));
    }
    for (const host::ServiceCall &s : h.calls())
        if (s.name == "host_transcode") sources.push_back(s.texts.at(1));
    // Read after the calls, so it is the line break in force when the texts were folded.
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
    // Entries are appended, so the last one in the package is the one the second call made.
    const package_entry *tail = pkg->first_entry;
    while (tail->next != nullptr) tail = tail->next;
    // A nested package's entry copies that package's texts as they are, and
    // a data set's keeps the line breaks of its name/value text.
    const bool one_line_texts = tail->entry_type != entry_nested_package;
    const bool one_line_name_value = one_line_texts && tail->entry_type != entry_dataset;
    // A block resized with host_realloc: the resized one is kept, the one it
    // came from (released by the resize) is made and filled first.
    std::map<uint64_t, uint64_t> resized_from;  // number of the new block -> of the old
    for (const host::ServiceCall &s : h.calls()) {
        if (s.name != "host_realloc" || s.result != 0) continue;
        // The resize log gives the old block's address but no block numbers, so these come from
        // the allocator's events by sequence. Addresses can be reused: the latest allocation at
        // that address before the resize is the old block. The first allocation after it is the
        // new one. A number of 0 means not found.
        const void *old_block = reinterpret_cast<const void *>(static_cast<uintptr_t>(s.args.at(1)));
        uint64_t old_number = 0, new_number = 0;
        for (const host::AllocatorEvent &e : h.allocator_events()) {
            if (e.op != host::AllocatorEvent::Op::allocate || e.failed) continue;
            if (e.sequence < s.sequence && e.block == old_block) old_number = e.number;
            if (e.sequence > s.sequence && new_number == 0) new_number = e.number;
        }
        if (old_number == 0 || new_number == 0) fail(c.name + ": a resize without its blocks");
        resized_from[new_number] = old_number;
    }
    std::map<uint64_t, int32_t> slot_of;  // number of an old block -> its slot
    // Slots are numbered from 0 in order of the new blocks: if 7 came from 5 and 9 from 6, then 5
    // gets slot 0 and 6 gets slot 1. The right side of the assignment is evaluated first, so
    // size() does not yet count the key being added. A resize whose result was itself released
    // needs no slot.
    for (const auto &[to, from] : resized_from)
        if (!released.count(to)) slot_of[from] = static_cast<int32_t>(slot_of.size());
    // The baseline holds waiting blocks in an array of this many slots.
    if (slot_of.size() > Replay::resize_slots) fail(c.name + ": too many resized blocks");
    for (const host::AllocatorEvent &e : h.allocator_events()) {
        if (e.op != host::AllocatorEvent::Op::allocate || e.failed) continue;
        const auto source = slot_of.find(e.number);
        // A released block is dropped unless a kept block was resized from it: the baseline has to
        // make that one too, to have something to resize.
        if (released.count(e.number) && source == slot_of.end()) continue;
        Replay::Block b{e.owner == "control block", e.size, e.flag};
        if (source != slot_of.end()) b.resized_into = source->second;
        if (const auto r = resized_from.find(e.number); r != resized_from.end()) {
            // A block can wait in a slot or take from one, not both, because the baseline handles
            // a resized block without filling it or storing it for another resize.
            if (slot_of.count(e.number)) fail(c.name + ": a block resized twice");
            b.resized_from = slot_of.at(r->second);
        }
        // The entry points to the final block of a text, so a block that was resized is compared
        // by the address of its successor.
        const void *block = e.block;
        // A resized text is folded into the block it starts in.
        for (const auto &[to, from] : resized_from)
            if (from == e.number)
                for (const host::AllocatorEvent &n : h.allocator_events())
                    if (n.number == to && n.op == host::AllocatorEvent::Op::allocate) block = n.block;
        if (b.resized_from < 0) {
            if (one_line_texts && block == tail->description)
                b.one_line = one_line_source(tail->description, tail->description_len);
            else if (one_line_name_value && block == tail->name_value)
                b.one_line = one_line_source(tail->name_value, tail->name_value_len);
        }
        // The entry goes to the front whatever its place in allocation order, since the baseline
        // takes the first block as the entry. The others keep their order, which puts a block
        // before the one resized from it.
        if (e.block == tail)
            out.kept.insert(out.kept.begin(), b);
        else
            out.kept.push_back(b);
    }
    if (out.kept.empty() || out.kept.front().size != entry_size_of(tail->entry_type))
        fail(c.name + ": no entry among the blocks the call kept");
    out.entry_type = tail->entry_type;
    for (const host::ServiceCall &s : h.calls()) {
        if (s.name == "host_transcode") out.transcoded.push_back(s.texts.at(0));
        if (s.name == "host_check_name") out.checked_names.push_back(s.texts.at(0));
        if (s.name == "host_memcmp") out.compared.emplace_back(s.texts.at(0), s.texts.at(1));
        if (s.name == "host_names_equal") out.compared_names.emplace_back(s.texts.at(0), s.texts.at(1));
    }
    out.host_calls = h.calls().size();
    if (c.list_arg >= 0) out.property_list = c.args.at(static_cast<size_t>(c.list_arg)).text;
    if (c.pattern_arg >= 0) {
        const std::string &a = c.args.at(static_cast<size_t>(c.pattern_arg)).text;
        // Without a colon find gives npos, npos + 1 is 0, and the whole text is taken.
        // "FILENAME:out*" gives "out*".
        out.pattern_name = a.substr(a.find(':') + 1);
    }
    // A file argument: FILENAME or FILEREF, a colon and a name.
    for (const std::string &a : out.character_args) {
        const size_t colon = a.find(':');
        if (colon == std::string::npos) continue;
        const std::string keyword = a.substr(0, colon);
        // The match is exact, so other values that contain a colon are left out. Each text stored
        // here has a colon, and the baseline relies on that when it splits them.
        if (keyword == "FILENAME" || keyword == "FILEREF") out.file_args.push_back(a);
    }
    return out;
}

void run_module(Runs runs, const CallCase &c, int batch) {
    Bench &b = Bench::get();
    // The host is shared, so the buffer and transcode mode an earlier run left are replaced before
    // anything is measured.
    b.reset_scratch();
    b.gcb().transcode_mode = c.gcb_transcode_mode;
    Frame frame(c.args, &b.host.main_task().record, c.mode);
    routine_fn insert = b.module->entry(b.module->slot_of(c.routine));
    b.fresh_package(1);
    // Each call adds an entry, so the package grows until the refill; the batch size limits how
    // long the list gets while calls are timed.
    runs.each(
        batch, [&] { tvx_measured_module_call(insert, frame.get()); }, [&] { b.fresh_package(1); });
    // One check after the loop, on the value the calls left in the frame. A run with a fixed count
    // has no state to report through.
    if (frame.rc() != 0 && runs.state() != nullptr) runs.state()->SkipWithError("the call failed");
    // Drops the entries of an unfinished batch: 100 calls in batches of 64 leave 36 after the last
    // refill.
    b.fresh_package(1);
}

// Follows run_module step by step, so the two differ in the function called. The floors reach the
// host through the context given to set_floor_host, which has to be called before this.
void run_floor(Runs runs, const CallCase &c, void (*floor)(call_frame *), int batch) {
    Bench &b = Bench::get();
    b.reset_scratch();
    b.gcb().transcode_mode = c.gcb_transcode_mode;
    Frame frame(c.args, &b.host.main_task().record, c.mode);
    b.fresh_package(1);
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

// The baseline's own state for one call: what it allocated, to release.
struct BaselineCall {
    Host &host;
    const Replay &replay;
    int32_t package_id;
    host_find_gcb_fn find_gcb;
    host_check_name_fn check_name;
    host_transcode_fn transcode;
    host_memcmp_fn memcmp_service;
    host_names_equal_fn names_equal;
    host_realloc_fn realloc_service;
    // Blocks to release after the batch, each with its description for the size and allocator. The
    // pointers lead into replay.kept, so the Replay must stay alive and unchanged meanwhile.
    std::vector<std::pair<void *, const Replay::Block *>> blocks;

    void call() {
        void *found = nullptr;
        find_gcb(host.main_task().record.directory->gcb_directory, 2, TVX_GCB_NAME, 8, &found, 0);
        // The walk below ends at a matching identifier, so package_id has to be in the list.
        // Package 1 is added after the standing packages, so reaching it means passing them.
        auto *gcb = static_cast<gcb_dmp *>(found);
        package *pkg = gcb->packages;
        while (pkg->id != package_id) pkg = pkg->next;
        for (const std::string &name : replay.checked_names)
            check_name(0, name.data(), static_cast<int32_t>(name.size()));
        // One length serves both texts, so the second has to be at least as long as the first.
        for (const auto &[a, b] : replay.compared)
            memcmp_service(a.data(), b.data(), static_cast<int32_t>(a.size()));
        for (const auto &[a, b] : replay.compared_names)
            names_equal(a.data(), static_cast<int32_t>(a.size()), b.data(),
                        static_cast<int32_t>(b.size()));
        // Every value's trimmed length: the last byte tells an unpadded one.
        for (const std::string &value : replay.character_args) {
            size_t n = value.size();
            while (n > 0 && value[n - 1] == ' ') --n;
            // Keeps the compiler from removing a computation whose result nothing uses.
            benchmark::DoNotOptimize(n);
        }
        // Each name of the property list, between its commas, without the
        // blanks around it.
        const char *list = replay.property_list.data();
        const char *list_end = list + replay.property_list.size();
        // After the last name `list` stands one past list_end, hence the comparison with < and not
        // !=. An empty list skips the loop.
        while (list < list_end) {
            const auto *comma = static_cast<const char *>(std::memchr(list, ',', list_end - list));
            const char *end = comma != nullptr ? comma : list_end;
            benchmark::DoNotOptimize(trim_blanks(list, end));
            list = end + 1;
        }
        // Each file argument's keyword and name, either side of its colon.
        for (const std::string &file : replay.file_args) {
            const char *text = file.data(), *end = text + file.size();
            const auto *colon = static_cast<const char *>(std::memchr(text, ':', file.size()));
            benchmark::DoNotOptimize(trim_blanks(text, colon));
            benchmark::DoNotOptimize(trim_blanks(colon + 1, end));
        }
        if (!replay.pattern_name.empty())
            benchmark::DoNotOptimize(
                std::memchr(replay.pattern_name.data(), '*', replay.pattern_name.size()));
        // The first transcoding clears the whole buffer, each later one what
        // the one before can have left there.
        size_t dirty = static_cast<size_t>(gcb->scratch_size);
        for (const std::string &value : replay.transcoded) {
            std::memset(gcb->scratch, 0, dirty);
            std::memcpy(gcb->scratch, value.data(), value.size());
            gcb->scratch[value.size()] = 0;
            transcode(gcb->transcoder, gcb->scratch);
            // The longer of the value and its transcoded text, plus the NUL: 10 bytes in and 12
            // out mean the next clearing covers 13. Everything beyond is still zero from the first
            // clearing.
            dirty = std::max(value.size(), std::strlen(gcb->scratch)) + 1;
        }
        auto *entry = static_cast<package_entry *>(nullptr);
        void *resizing[Replay::resize_slots] = {};
        for (const Replay::Block &k : replay.kept) {
            host_allocator *a = k.control_block ? gcb->allocator : host.main_task().record.allocator;
            void *block = nullptr;
            if (k.resized_from >= 0) {
                void *&old = resizing[k.resized_from];
                // The old block's size comes from the entry in `kept` that names the same slot.
                // Just the new block is recorded for release, since the resize releases the old
                // one.
                realloc_service(a, old, replay.kept_size_of(k.resized_from), &block, k.size, k.flag);
                blocks.emplace_back(block, &k);
                continue;
            }
            block = a->allocate(a, k.size, k.flag);
            // The entry is not recorded in `blocks`: it is linked into the package below and goes
            // when the package is replaced.
            if (entry == nullptr) {
                entry = static_cast<package_entry *>(block);
                continue;
            }
            if (k.one_line >= 0) {
                const std::string &text = replay.one_line_sources[static_cast<size_t>(k.one_line)];
                benchmark::DoNotOptimize(fold_line_breaks(text.data(), text.size(), gcb->line_break,
                                                          static_cast<char *>(block)));
            } else {
                // The content does not matter, just the cost of copying this many bytes; k.size
                // must not exceed what source_bytes holds.
                std::memcpy(block, source_bytes(), k.size);
            }
            if (k.resized_into >= 0)
                resizing[k.resized_into] = block;  // released by its resize
            else
                blocks.emplace_back(block, &k);
        }
        // The text blocks are not stored in the entry, which is why `blocks` has to keep track of
        // them. `next` is not written either, so the walk to the end of the list counts on the
        // entry's block arriving zeroed.
        entry->entry_type = replay.entry_type;
        entry->owner = pkg;
        entry->header_constant = entry_header_constant;
        package_entry **link = &pkg->first_entry;
        while (*link != nullptr) link = &(*link)->next;
        *link = entry;
    }

    // Picks the allocator by the same flag as call() and passes the size the block was made with.
    // Clearing the list keeps its capacity for the next batch.
    void release_blocks() {
        for (auto &[block, k] : blocks) {
            host_allocator *a = k->control_block ? host.control_block().record.allocator
                                                 : host.main_task().record.allocator;
            a->release(a, block, k->size, release_plain);
        }
        blocks.clear();
    }
};

}  // namespace tvx::bench

// Takes a void pointer because BaselineCall is defined here and the header that declares this
// function does not know the type.
extern "C" __attribute__((noinline)) void tvx_measured_baseline_call(void *call) {
    static_cast<tvx::bench::BaselineCall *>(call)->call();
}

namespace tvx::bench {

void run_baseline(Runs runs, const CallCase &c, const Replay &r, int batch) {
    Bench &b = Bench::get();
    b.reset_scratch();
    gcb_dmp &g = b.gcb();
    g.transcode_mode = c.gcb_transcode_mode;
    // The buffer as the module leaves it after its first call: long enough.
    size_t longest = 0;
    for (const std::string &v : r.transcoded) longest = std::max(longest, v.size());
    if (r.transcodes()) {
        // One byte more than the longest value, for the NUL: values of 5 and 12 bytes need 13. The
        // baseline does not grow the buffer, so it has to fit them all from the start.
        g.scratch = static_cast<char *>(
            g.allocator->allocate(g.allocator, static_cast<uint32_t>(longest + 1), alloc_zeroed));
        g.scratch_size = static_cast<int32_t>(longest + 1);
    }
    // Filled in the order of the members. The services are looked up here, outside the measured
    // calls.
    BaselineCall call{
        b.host,
        r,
        static_cast<int32_t>(c.args.at(0).number),
        service<host_find_gcb_fn>(b.host, host_find_gcb_component, host_find_gcb_routine),
        service<host_check_name_fn>(b.host, host_check_name_component, host_check_name_routine),
        service<host_transcode_fn>(b.host, host_transcode_component, host_transcode_routine),
        service<host_memcmp_fn>(b.host, host_memcmp_component, host_memcmp_routine),
        service<host_names_equal_fn>(b.host, host_names_equal_component, host_names_equal_routine),
        service<host_realloc_fn>(b.host, host_realloc_component, host_realloc_routine),
        {}};
    // Room for a whole batch up front, so that recording a block does not reallocate the vector
    // inside a measured call.
    call.blocks.reserve(static_cast<size_t>(batch) * (r.kept.size() + 1));
    b.fresh_package(1);
    runs.each(
        batch, [&] { tvx_measured_baseline_call(&call); },
        [&] {
            call.release_blocks();
            b.fresh_package(1);
        });
    // An unfinished batch still has blocks recorded, which no refill has released.
    call.release_blocks();
    b.fresh_package(1);
}

}  // namespace tvx::bench
