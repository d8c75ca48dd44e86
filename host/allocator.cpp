// Host allocators: every block is accounted for, fenced by guard bytes and
// handed back only with its exact size, so that a module that forgets a
// block, frees it twice or frees it short shows up as a recorded fault.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include <malloc.h>
#endif

#include "host/host.h"

namespace tvx::host {

namespace {

// Each strict block is allocated with 16 bytes more than asked for, so a request for 40 bytes
// takes 56 from the system. The caller's pointer is the start of that memory and the guard sits
// right behind the requested size, so it shows writes past the end, not before the start.
constexpr uint32_t guard_size = 16;
constexpr uint8_t guard_byte = 0xfd;
// Blocks not asked zero-filled start with this, so nothing can rely on zeros
// it did not ask for.
constexpr uint8_t fresh_byte = 0xa5;
// Released blocks are overwritten before they go back to the system.
constexpr uint8_t dead_byte = 0xdd;

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

bool guard_intact(const void *block, uint32_t size) {
    const uint8_t *g = static_cast<const uint8_t *>(block) + size;
    for (uint32_t i = 0; i < guard_size; ++i)
        if (g[i] != guard_byte) return false;
    return true;
}

void set_guard(void *block, uint32_t size) {
    std::memset(static_cast<uint8_t *>(block) + size, guard_byte, guard_size);
}

void *TVX_CDECL allocate_op(host_allocator *self, uint32_t size, uint32_t flag) {
    Host *host = Host::active();
    if (host == nullptr) return nullptr;
    host->check_service_alignment("allocate", __builtin_frame_address(0));
    Allocator *a = host->find_allocator(self);
    if (a == nullptr) {
        host->record_fault("allocate through an object that is no allocator of this host");
        return nullptr;
    }
    return a->allocate(size, flag);
}

int32_t TVX_CDECL release_op(host_allocator *self, void *block, uint32_t size, uint32_t flag) {
    Host *host = Host::active();
    if (host == nullptr) return static_cast<int32_t>(host_status_bad_handle);
    host->check_service_alignment("release", __builtin_frame_address(0));
    Allocator *a = host->find_allocator(self);
    if (a == nullptr) {
        host->record_fault("release through an object that is no allocator of this host");
        return static_cast<int32_t>(host_status_bad_handle);
    }
    return a->release(block, size, flag) ? 0 : static_cast<int32_t>(host_status_bad_block);
}

}  // namespace

// ---------------------------------------------------------------- FaultPlan

void FaultPlan::fail_nth(int k) {
    // Clearing restarts the count, so k counts from this call: fail_nth(3) lets two requests pass,
    // fails the third and passes the fourth. A k of 0 or less plans no failure.
    clear();
    first_ = k > 0 ? k : 0;
}

void FaultPlan::fail_from(int k) {
    clear();
    first_ = k > 0 ? k : 0;
    keep_failing_ = first_ != 0;
}

void FaultPlan::clear() {
    requests_ = 0;
    injected_ = 0;
    first_ = 0;
    keep_failing_ = false;
}

bool FaultPlan::next_fails() {
    // Requests are counted even when no failure is planned. After fail_from(3) the requests 3, 4,
    // 5 and on all fail, and injected_ counts each of them.
    ++requests_;
    if (first_ == 0) return false;
    const bool fails = keep_failing_ ? requests_ >= first_ : requests_ == first_;
    if (fails) ++injected_;
    return fails;
}

// ---------------------------------------------------------------- Allocator

AllocatorEvent Allocator::event(AllocatorEvent::Op op, const void *block, uint32_t size, uint32_t flag,
                                bool failed) const {
    AllocatorEvent e;
    e.op = op;
    e.owner = owner_;
    e.block = block;
    e.size = size;
    e.flag = flag;
    e.failed = failed;
    return e;
}

Allocator::Allocator(Host &host, std::string owner) : host_(host), owner_(std::move(owner)) {
    ops_.allocate = &allocate_op;
    ops_.release = &release_op;
}

namespace {

// A lean block, aligned to the host's line; MinGW's C library has no
// aligned_alloc, and its aligned blocks go back through _aligned_free.
void *allocate_aligned(size_t alignment, size_t bytes) {
#ifdef _WIN32
    return _aligned_malloc(bytes, alignment);
#else
    return std::aligned_alloc(alignment, bytes);
#endif
}

void release_aligned(void *block) {
#ifdef _WIN32
    _aligned_free(block);
#else
    std::free(block);
#endif
}

}  // namespace

Allocator::~Allocator() {
    // The host reports leaks before it drops an allocator; whatever is still
    // here only goes back to the system.
    for (auto &[block, info] : live_) free_block(block, info);
    for (std::vector<void *> &blocks : lean_free_)
        for (void *block : blocks) release_aligned(block);
}

Allocator *Allocator::from(host_allocator *ops) {
    // ops_ is the first member, so the object starts where its operations do.
    return reinterpret_cast<Allocator *>(ops);
}

void *Allocator::allocate(uint32_t size, uint32_t flag) {
    // The plan is asked once per request, before any memory is taken. allocate_unplanned skips it,
    // so a block made that way neither fails by plan nor shifts the count.
    if (host_.fault_plan().next_fails()) {
        if (lean_) return nullptr;
        host_.record_allocator_event(event(AllocatorEvent::Op::allocate, nullptr, size, flag, true));
        return nullptr;
    }
    return allocate_unplanned(size, flag);
}

void *Allocator::allocate_unplanned(uint32_t size, uint32_t flag) {
    if (lean_) {
        if (size < lean_sizes && size < lean_free_.size() && !lean_free_[size].empty()) {
            void *block = lean_free_[size].back();
            lean_free_[size].pop_back();
            if ((flag & alloc_zeroed) != 0) std::memset(block, 0, size);
            return block;
        }
        // A request for 0 bytes still gets a block of its own. Every lean
        // block starts a cache line: the C library's and the module's
        // copies and searches take their paths by an address's place in
        // its line, so a block wherever the heap happens to have room would
        // make a call's instructions depend on what the process allocated
        // before (another build's benchmark, another order of runs).
        const size_t bytes =
            (size != 0 ? (size + lean_alignment - 1) / lean_alignment : 1) * lean_alignment;
        void *block = allocate_aligned(lean_alignment, bytes);
        if (block != nullptr && (flag & alloc_zeroed) != 0) std::memset(block, 0, size);
        return block;
    }
    if (size > 0x7fffffffu - guard_size) {
        host_.record_allocator_event(event(AllocatorEvent::Op::allocate, nullptr, size, flag, true));
        return nullptr;
    }
    bool page_fenced = false;
    void *block = place_block(size, &page_fenced);
    if (block == nullptr) return nullptr;
    std::memset(block, (flag & alloc_zeroed) != 0 ? 0 : fresh_byte, size);
    if (!page_fenced) set_guard(block, size);
    const uint64_t number = host_.take_block_number();
    live_[block] = Block{size, flag, ++serial_, number, page_fenced};
    touched_.push_back(block);
    ++allocations_;
    AllocatorEvent e = event(AllocatorEvent::Op::allocate, block, size, flag, false);
    e.number = number;
    host_.record_allocator_event(std::move(e));
    return block;
}

bool Allocator::release(void *block, uint32_t size, uint32_t flag) {
    // Blocks made while the allocator was strict are still in the record.
    if (lean_ && block != nullptr && (live_.empty() || live_.count(block) == 0)) {
        // A property record's size is the host's to find: that one goes back to the system.
        if (flag == release_sized_by_host || size >= lean_sizes) {
            release_aligned(block);
            return true;
        }
        if (lean_free_.empty()) lean_free_.resize(lean_sizes);
        lean_free_[size].push_back(block);
        return true;
    }
    auto refuse = [&](const std::string &why) {
        host_.record_fault(why);
        AllocatorEvent e = event(AllocatorEvent::Op::release, block, size, flag, true);
        if (host_.naming()) e.refused_name = host_.name_of(block);
        host_.record_allocator_event(std::move(e));
        return false;
    };
    if (block == nullptr) return refuse("release of a null block through " + owner_);
    auto it = live_.find(block);
    if (it == live_.end()) {
        for (Allocator *other : host_.allocators())
            if (other != this && other->owns(block))
                return refuse("release through " + owner_ + " of a " +
                              std::to_string(*other->size_of(block)) + "-byte block of " +
                              other->owner());
        return refuse("release through " + owner_ + " of a block it does not hold (size " +
                      std::to_string(size) + "): released twice or never allocated");
    }
    const Block info = it->second;
    // Property records are the one kind whose size the module does not keep:
    // it names none (0), and the host finds it.
    if (flag == release_sized_by_host && size != 0)
        return refuse("release of a " + std::to_string(info.size) + "-byte block of " + owner_ +
                      " with flag " + std::to_string(flag) + " and size " + std::to_string(size) +
                      ", not 0 (serial " + std::to_string(info.serial) + ")");
    if (flag != release_sized_by_host && size != info.size)
        return refuse("release of a " + std::to_string(info.size) + "-byte block of " + owner_ +
                      " with size " + std::to_string(size) + " (serial " + std::to_string(info.serial) +
                      ")");
    if (!info.page_fenced && !guard_intact(block, info.size))
        host_.record_fault("guard overrun behind a " + std::to_string(info.size) + "-byte block of " +
                           owner_ + " (serial " + std::to_string(info.serial) + "), found on release");
    live_.erase(it);
    AllocatorEvent e = event(AllocatorEvent::Op::release, block, info.size, flag, false);
    e.number = info.number;
    host_.record_allocator_event(std::move(e));
    free_block(block, info);
    return true;
}

void *Allocator::place_block(uint32_t size, bool *page_fenced) {
    switch (host_.settings().block_placement) {
    case BlockPlacement::heap: break;
    case BlockPlacement::offset4: {
        void *raw = std::malloc(size + guard_size + 32);
        if (raw == nullptr) return nullptr;
        void *block =
            reinterpret_cast<void *>(((reinterpret_cast<uintptr_t>(raw) + 15) & ~uintptr_t{15}) + 4);
        offset_blocks_[block] = raw;
        return block;
    }
    case BlockPlacement::page_end: {
        PlacedBytes bytes(size, PageEdge::end, owner_ + " block of " + std::to_string(size) + " bytes");
        void *block = bytes.data();
        placed_.emplace(block, std::move(bytes));
        *page_fenced = true;
        return block;
    }
    }
    return std::malloc(size + guard_size);
}

void Allocator::free_block(const void *block, const Block &info) {
    std::memset(const_cast<void *>(block), dead_byte, info.size + (info.page_fenced ? 0 : guard_size));
    if (placed_.erase(block) != 0) return;
    auto offset = offset_blocks_.find(block);
    if (offset != offset_blocks_.end()) {
        std::free(offset->second);
        offset_blocks_.erase(offset);
        return;
    }
    std::free(const_cast<void *>(block));
}

std::optional<uint32_t> Allocator::size_of(const void *block) const {
    auto it = live_.find(block);
    if (it == live_.end()) return std::nullopt;
    return it->second.size;
}

// Finds the block that p points into, not only at its start. upper_bound gives the first block
// above p, so the candidate is the one before it. For a 32-byte block at 0x1000, 0x1020 (one past
// the end) still matches and 0x1021 does not. start is written only on success.
const Allocator::Block *Allocator::block_at(const void *p, const void **start) const {
    auto it = live_.upper_bound(p);
    if (it == live_.begin()) return nullptr;
    --it;
    const auto from = reinterpret_cast<uintptr_t>(it->first);
    if (reinterpret_cast<uintptr_t>(p) - from > it->second.size) return nullptr;
    *start = it->first;
    return &it->second;
}

uint64_t Allocator::live_bytes() const {
    uint64_t total = 0;
    for (const auto &[block, info] : live_) total += info.size;
    return total;
}

void Allocator::check_guard(const void *block, const Block &info) {
    if (info.page_fenced || guard_intact(block, info.size)) return;
    host_.record_fault("guard overrun behind a " + std::to_string(info.size) + "-byte block of " +
                       owner_ + " (serial " + std::to_string(info.serial) + ")");
    // Reported once; mend it so the next check does not report it again.
    set_guard(const_cast<void *>(block), info.size);
}

void Allocator::check_guards() {
    for (auto &[block, info] : live_) check_guard(block, info);
    touched_.clear();
}

// The cheap check: only blocks allocated since the last check_guards or check_touched are looked
// at.
void Allocator::check_touched() {
    for (const void *block : touched_) check_block(block);
    touched_.clear();
}

void Allocator::check_block(const void *block) {
    if (block == nullptr) return;
    auto it = live_.find(block);
    if (it != live_.end()) check_guard(it->first, it->second);
}

void Allocator::release_all_as_leaks() {
    for (auto &[block, info] : live_) {
        host_.record_fault("leak: " + owner_ + " " + std::to_string(info.size) + " bytes, flag " +
                           hex(info.flag) + ", serial " + std::to_string(info.serial));
        free_block(block, info);
    }
    live_.clear();
    touched_.clear();
}

}  // namespace tvx::host
