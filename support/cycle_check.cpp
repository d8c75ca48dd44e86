#include "support/cycle_check.h"

#include "bridge/guards.h"
#include "bridge/memory.h"

namespace tvx {

namespace {

// The packages found so far, in the order they were found: the walk takes
// them from the front and appends new ones at the back. An open-addressed
// table of the same packages, twice as large as the list's room, answers
// whether a package was seen. Both live in one block.
struct seen_packages {
    host_allocator *allocator;
    void *block;
    uint32_t room;  // packages the list can hold; a power of two
    uint32_t count;
    const package **order;
    const package **table;  // 2 * room slots, null when free
};

enum : uint32_t { first_room = 16, bytes_per_room = 3 * sizeof(void *) };

uint32_t block_size(uint32_t room) { return room * bytes_per_room; }

uint32_t slot_of(const package *pkg, uint32_t table_size) {
    // Blocks are aligned, so the low bits say nothing; multiplying spreads
    // the rest over the word.
    uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pkg) >> 2) * 2654435769u;
    return h & (table_size - 1u);
}

// Puts a package known to be new into the table.
void enter(seen_packages *seen, const package *pkg) {
    uint32_t size = 2u * seen->room;
    uint32_t i = slot_of(pkg, size);
    while (seen->table[i]) i = (i + 1u) & (size - 1u);
    seen->table[i] = pkg;
}

bool was_seen(const seen_packages *seen, const package *pkg) {
    uint32_t size = 2u * seen->room;
    uint32_t i = slot_of(pkg, size);
    while (seen->table[i]) {
        if (seen->table[i] == pkg) return true;
        i = (i + 1u) & (size - 1u);
    }
    return false;
}

// Gives the list room for `room` packages, keeping those found so far.
status_t make_room(seen_packages *seen, uint32_t room) {
    void *block = allocate_block(seen->allocator, block_size(room), alloc_zeroed);
    if (!block) return status_no_memory;
    void *old_block = seen->block;
    uint32_t old_room = seen->room;
    const package **old_order = seen->order;
    seen->block = block;
    seen->room = room;
    seen->order = static_cast<const package **>(block);
    seen->table = seen->order + room;
    for (uint32_t i = 0; i < seen->count; ++i) {
        seen->order[i] = old_order[i];
        enter(seen, old_order[i]);
    }
    if (old_block) release_block(seen->allocator, old_block, block_size(old_room));
    return status_ok;
}

status_t add(seen_packages *seen, const package *pkg) {
    if (seen->count == seen->room) {
        // Doubling keeps the cost of every copy together linear.
        if (TVX_NEVER(seen->room > 0x7fffffffu / bytes_per_room / 2u)) return status_no_memory;
        status_t status = make_room(seen, seen->room ? 2u * seen->room : first_room);
        if (status) return status;
    }
    seen->order[seen->count++] = pkg;
    enter(seen, pkg);
    return status_ok;
}

}  // namespace

status_t check_nesting_cycle(host_allocator *allocator, const package *containing,
                             const package *nested) {
    seen_packages seen = {allocator, nullptr, 0, 0, nullptr, nullptr};
    status_t status = status_ok;
    const package *current = nested;
    uint32_t next = 1;  // the nested package is the first of the list once there is one
    while (current && status == status_ok) {
        for (const package_entry *entry = current->first_entry; entry; entry = entry->next) {
            if (entry->entry_type != entry_nested_package) continue;
            const package *target =
                reinterpret_cast<const nested_package_entry *>(entry)->nested_package;
            if (!target) continue;
            if (target->id == containing->id) {
                status = status_nesting_cycle;
                break;
            }
            // A package with no nested packages of its own needs no memory
            // at all; the list is made when the walk has somewhere to go.
            if (seen.count == 0) {
                status = add(&seen, nested);
                if (status) break;
            }
            if (was_seen(&seen, target)) continue;
            status = add(&seen, target);
            if (status) break;
        }
        current = next < seen.count ? seen.order[next++] : nullptr;
    }
    if (seen.block) release_block(allocator, seen.block, block_size(seen.room));
    return status;
}

}  // namespace tvx
