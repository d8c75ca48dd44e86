// The module's memcpy, memset and memmove (bridge/primitives.h, compiled as
// the module compiles them) beside the C library's: every power of two from
// 16 to 65536 bytes and a size between each two (the odd 3 * 2^k - 1),
// aligned (both pointers on a 64-byte boundary) and misaligned (destination
// 1 byte past one, source 3); memmove in both directions over an overlap
// (`memmove_up`: the destination above the source, copied from the end;
// `memmove_down`: below it, copied from the start). Below 16 bytes the two
// are compared in instructions instead (`--tvx_short_primitives`, counted by
// bench/instruction-counts --short-primitives). Benchmarks only: no time is
// asserted.
#include "bench/primitives.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bridge/primitives.h"

namespace tvx::bench {

namespace {

// Out of line both: each side is a call of a function the compiler cannot see into.
__attribute__((noinline)) void *module_memcpy(void *d, const void *s, size_t n) {
    return primitives::copy(d, s, n);
}
__attribute__((noinline)) void *module_memset(void *d, int c, size_t n) {
    return primitives::fill(d, c, n);
}
__attribute__((noinline)) void *module_memmove(void *d, const void *s, size_t n) {
    return primitives::move(d, s, n);
}

using copy_fn = void *(*)(void *, const void *, size_t);
using fill_fn = void *(*)(void *, int, size_t);

enum class Placement { apart, above, below };

struct Primitive {
    const char *name;
    copy_fn module_copy, libc_copy;
    fill_fn module_fill, libc_fill;
    Placement placement;
};

const Primitive all_primitives[] = {
    {"memcpy", &module_memcpy, &std::memcpy, nullptr, nullptr, Placement::apart},
    {"memset", nullptr, nullptr, &module_memset, &std::memset, Placement::apart},
    {"memmove_up", &module_memmove, &std::memmove, nullptr, nullptr, Placement::above},
    {"memmove_down", &module_memmove, &std::memmove, nullptr, nullptr, Placement::below},
};

// A buffer on a 64-byte boundary: room for source and destination of the
// largest size and their offsets.
unsigned char *buffer() {
    static unsigned char *b = [] {
        void *p = nullptr;
        if (posix_memalign(&p, 64, 2 * 65536 + 8192) != 0) std::abort();
        std::memset(p, 0x5a, 2 * 65536 + 8192);
        return static_cast<unsigned char *>(p);
    }();
    return b;
}

// Source and destination of one cell.
void place(Placement placement, bool misaligned, unsigned char **dst, unsigned char **src) {
    unsigned char *base = buffer() + 128;
    *src = base + (misaligned ? 3 : 0);
    switch (placement) {
    // Apart, the destination lies 2 KiB past the source modulo 4 KiB: a
    // load at the address of an earlier store modulo 4 KiB waits for it on
    // many processors, which would measure the placement, not the copy.
    case Placement::apart: *dst = base + 65536 + 2048 + (misaligned ? 1 : 0); break;
    // Overlapping, 64 bytes apart (aligned) or 1 (misaligned).
    case Placement::above: *dst = *src + (misaligned ? 1 : 64); break;
    case Placement::below: *dst = *src - (misaligned ? 1 : 64); break;
    }
}

void run(benchmark::State &state, copy_fn copy, fill_fn fill, Placement placement) {
    const auto n = static_cast<size_t>(state.range(0));
    unsigned char *dst = nullptr, *src = nullptr;
    place(placement, state.range(1) != 0, &dst, &src);
    // Through a volatile pointer: neither side is inlined or folded away.
    copy_fn volatile copy_at = copy;
    fill_fn volatile fill_at = fill;
    for (auto _ : state) {
        if (fill != nullptr)
            fill_at(dst, 0x20, n);
        else
            copy_at(dst, src, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

}  // namespace

void register_primitives() {
    std::vector<int64_t> sizes;
    for (int64_t n = 16; n <= 65536; n *= 2) {
        sizes.push_back(n);
        if (n < 65536) sizes.push_back(3 * n / 2 - 1);
    }
    for (const Primitive &p : all_primitives) {
        for (const bool module : {true, false}) {
            const std::string name =
                std::string("BM_primitive_") + p.name + (module ? "_module" : "_libc");
            copy_fn copy = module ? p.module_copy : p.libc_copy;
            fill_fn fill = module ? p.module_fill : p.libc_fill;
            const Placement placement = p.placement;
            auto *b =
                benchmark::RegisterBenchmark(name.c_str(), [copy, fill, placement](benchmark::State &s) {
                    run(s, copy, fill, placement);
                });
            b->ArgNames({"bytes", "misaligned"});
            for (int64_t n : sizes)
                for (int64_t misaligned : {0, 1}) b->Args({n, misaligned});
        }
    }
}

// Each primitive on each side, 1 to 15 bytes, aligned and misaligned, a
// function of its own for each (tvx_short_<primitive>_<side>_<bytes>_<m>),
// so that callgrind counts each one's instructions apart.
namespace {

template <int primitive, bool module, int bytes, bool misaligned>
__attribute__((noinline)) void short_cell(int64_t calls) {
    const Primitive &p = all_primitives[primitive];
    unsigned char *dst = nullptr, *src = nullptr;
    place(p.placement, misaligned, &dst, &src);
    copy_fn volatile copy_at = module ? p.module_copy : p.libc_copy;
    fill_fn volatile fill_at = module ? p.module_fill : p.libc_fill;
    volatile size_t n = bytes;
    for (int64_t i = 0; i < calls; ++i) {
        if (primitive == 1)
            fill_at(dst, 0x20, n);
        else
            copy_at(dst, src, n);
    }
}

template <int primitive, bool module, bool misaligned, int... bytes>
void short_row(int64_t calls, std::integer_sequence<int, bytes...>) {
    (short_cell<primitive, module, bytes + 1, misaligned>(calls), ...);
}

template <int primitive> void short_primitive(int64_t calls) {
    using sizes = std::make_integer_sequence<int, 15>;
    short_row<primitive, true, false>(calls, sizes{});
    short_row<primitive, false, false>(calls, sizes{});
    short_row<primitive, true, true>(calls, sizes{});
    short_row<primitive, false, true>(calls, sizes{});
}

}  // namespace

void run_short_primitives(int64_t calls) {
    // The C library's functions are bound on their first call: that is not
    // what a call costs.
    unsigned char *dst = nullptr, *src = nullptr;
    place(Placement::apart, false, &dst, &src);
    for (const Primitive &p : all_primitives) {
        if (p.libc_copy != nullptr) p.libc_copy(dst, src, 1);
        if (p.libc_fill != nullptr) p.libc_fill(dst, 0, 1);
    }
    short_primitive<0>(calls);
    short_primitive<1>(calls);
    short_primitive<2>(calls);
    short_primitive<3>(calls);
}

}  // namespace tvx::bench
