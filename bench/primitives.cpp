// The module's memcpy, memset and memmove (bridge/primitives.h, compiled as
// the module compiles them) beside the C library's, at the sizes the
// routines copy and beyond: 16 to 65536 bytes, aligned (both pointers on a
// 64-byte boundary) and misaligned (destination 1 byte past one, source 3).
// memmove overlaps: its destination lies above its source, so the copy runs
// from the end. Benchmarks only: no time is asserted.
#include "bench/primitives.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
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

struct Primitive {
    const char *name;
    copy_fn module_copy, libc_copy;
    fill_fn module_fill, libc_fill;
};

// A buffer on a 64-byte boundary: room for source and destination of the
// largest size and their offsets.
unsigned char *buffer() {
    static unsigned char *b = [] {
        void *p = nullptr;
        if (posix_memalign(&p, 64, 2 * 65536 + 4096) != 0) std::abort();
        std::memset(p, 0x5a, 2 * 65536 + 4096);
        return static_cast<unsigned char *>(p);
    }();
    return b;
}

void run(benchmark::State &state, copy_fn copy, fill_fn fill, bool overlap) {
    const auto n = static_cast<size_t>(state.range(0));
    const bool misaligned = state.range(1) != 0;
    unsigned char *base = buffer();
    unsigned char *src = base + (misaligned ? 3 : 0);
    // Apart, the destination lies 2 KiB past the source modulo 4 KiB: a
    // load at the address of an earlier store modulo 4 KiB waits for it on
    // many processors, which would measure the placement, not the copy.
    unsigned char *dst =
        overlap ? src + (misaligned ? 1 : 64) : base + 65536 + 2048 + (misaligned ? 1 : 0);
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
    const Primitive all[] = {
        {"memcpy", &module_memcpy, &std::memcpy, nullptr, nullptr},
        {"memset", nullptr, nullptr, &module_memset, &std::memset},
        {"memmove", &module_memmove, &std::memmove, nullptr, nullptr},
    };
    for (const Primitive &p : all) {
        const bool overlap = std::string(p.name) == "memmove";
        for (const bool module : {true, false}) {
            const std::string name =
                std::string("BM_primitive_") + p.name + (module ? "_module" : "_libc");
            copy_fn copy = module ? p.module_copy : p.libc_copy;
            fill_fn fill = module ? p.module_fill : p.libc_fill;
            auto *b =
                benchmark::RegisterBenchmark(name.c_str(), [copy, fill, overlap](benchmark::State &s) {
                    run(s, copy, fill, overlap);
                });
            b->ArgNames({"bytes", "misaligned"});
            for (int64_t n : {16, 64, 256, 4096, 65536})
                for (int64_t misaligned : {0, 1}) b->Args({n, misaligned});
        }
    }
}

}  // namespace tvx::bench
