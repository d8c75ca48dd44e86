// The module's own memcpy, memset and memmove loops, run here under their
// namespace in every build (the sanitized module and these tests otherwise
// use the C library's), and its word-wise scans: each result checked byte for
// byte against a plain loop, with guard bytes around the destination.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/primitives.h"
#include "support/text.h"

#if defined(__unix__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tvx::test {
namespace {

namespace prim = tvx::primitives;

constexpr size_t guard = 16;
constexpr unsigned char guard_byte = 0xee;

const std::vector<size_t> &lengths() {
    static const std::vector<size_t> all = [] {
        std::vector<size_t> v;
        // Every length to 320: the overlapping stores up to 128 bytes, and
        // past it the block loops, 64 bytes a round, with every end a
        // round and an alignment leave.
        for (size_t n = 0; n <= 320; ++n) v.push_back(n);
        // Either side of 2048 (the string instructions) and of 8192 (where
        // a move to a destination below its source takes them), and long copies.
        for (size_t n : {1023u, 1024u, 1025u, 2031u, 2047u, 2048u, 2049u, 2063u, 4099u, 8191u, 8192u,
                         8193u, 65535u, 65536u})
            v.push_back(n);
        return v;
    }();
    return all;
}

// Offsets from a 16-byte boundary: the words', and the SSE2 registers' own.
const std::vector<size_t> &alignments() {
    static const std::vector<size_t> all = {0, 1, 2, 3, 4, 8, 12, 15};
    return all;
}

unsigned char pattern(size_t i) { return static_cast<unsigned char>(i * 7 + 3); }

// A buffer whose usable part starts `align` bytes past a 16-byte boundary,
// with guard bytes on both sides.
struct Buffer {
    std::vector<unsigned char> bytes;
    size_t start;
    size_t length;
    Buffer(size_t n, size_t align) : bytes(n + 2 * guard + 32, guard_byte), length(n) {
        const auto base = reinterpret_cast<uintptr_t>(bytes.data()) + guard;
        start = guard + ((align - base % 16) % 16 + 16) % 16;
        for (size_t i = 0; i < n; ++i) at()[i] = static_cast<unsigned char>(0x40 + i % 50);
    }
    unsigned char *at() { return bytes.data() + start; }
    // Everything outside [start, start + length) still holds the guard byte.
    bool guards_intact() const {
        for (size_t i = 0; i < bytes.size(); ++i)
            if ((i < start || i >= start + length) && bytes[i] != guard_byte) return false;
        return true;
    }
};

TEST(Primitives, CopyAndFillGiveExactlyTheBytesAskedForAtEveryLengthAndAlignment) {
    for (size_t n : lengths()) {
        std::vector<unsigned char> source_bytes(n + 16);
        for (size_t i = 0; i < source_bytes.size(); ++i) source_bytes[i] = pattern(i);
        for (size_t src_align : alignments()) {
            for (size_t dst_align : alignments()) {
                SCOPED_TRACE("n " + std::to_string(n) + ", source +" + std::to_string(src_align) +
                             ", destination +" + std::to_string(dst_align));
                Buffer d(n, dst_align);
                const unsigned char *s = source_bytes.data() + src_align;
                ASSERT_EQ(prim::copy(d.at(), s, n), d.at());
                for (size_t i = 0; i < n; ++i) ASSERT_EQ(d.at()[i], s[i]) << "byte " << i;
                ASSERT_TRUE(d.guards_intact());
                if (src_align != 0) continue;  // a fill has no source
                for (int value : {0, 0x20, 0xff}) {
                    ASSERT_EQ(prim::fill(d.at(), value, n), d.at());
                    for (size_t i = 0; i < n; ++i)
                        ASSERT_EQ(d.at()[i], static_cast<unsigned char>(value)) << "byte " << i;
                    ASSERT_TRUE(d.guards_intact());
                }
            }
        }
    }
}

TEST(Primitives, CopyOntoItselfLeavesTheBytes) {
    for (size_t n : lengths()) {
        Buffer d(n, 1);
        std::vector<unsigned char> before(d.at(), d.at() + n);
        prim::copy(d.at(), d.at(), n);
        ASSERT_EQ(std::vector<unsigned char>(d.at(), d.at() + n), before) << n;
        ASSERT_TRUE(d.guards_intact());
    }
}

TEST(Primitives, MoveGivesWhatACopyThroughASeparateBufferGivesForEveryOverlap) {
    const std::vector<ptrdiff_t> shifts = {-300, -129, -65, -64, -63, -33, -17, -16, -5, -4, -3,  -1, 0,
                                           1,    3,    4,   5,   16,  17,  33,  63,  64, 65, 129, 300};
    for (size_t n : lengths()) {
        for (ptrdiff_t shift : shifts) {
            for (size_t align : alignments()) {
                // The region holds the source and the destination, wherever they lie.
                const size_t pad = 300;
                Buffer region(n + 2 * pad, align);
                unsigned char *src = region.at() + pad;
                unsigned char *dst = src + shift;
                const std::vector<unsigned char> source(src, src + n);
                std::vector<unsigned char> expected(region.at(), region.at() + region.length);
                for (size_t i = 0; i < n; ++i)
                    expected[static_cast<size_t>(pad + shift) + i] = source[i];
                ASSERT_EQ(prim::move(dst, src, n), dst);
                ASSERT_EQ(std::vector<unsigned char>(region.at(), region.at() + region.length), expected)
                    << "n " << n << ", shift " << shift << ", +" << align;
                ASSERT_TRUE(region.guards_intact());
            }
        }
    }
}

int32_t plain_find(const char *p, int32_t n, char byte) {
    for (int32_t i = 0; i < n; ++i)
        if (p[i] == byte) return i;
    return -1;
}

uint32_t plain_strip(const char *p, uint32_t n) {
    while (n > 0 && p[n - 1] == ' ') --n;
    return n;
}

TEST(Scans, FindByteAndWzstripAgreeWithAPlainLoopAtEveryPositionAndAlignment) {
    // Bytes that differ from the target in one bit, or share its low bits,
    // are where a word-wise test can go wrong.
    // The lengths either side of each 16 bytes a vector step takes; a NUL or
    // a blank with its high bit set is no blank.
    for (size_t n : {0u,  1u,  3u,  4u,  5u,  7u,  8u,  9u,  14u, 15u, 16u,
                     17u, 18u, 31u, 32u, 33u, 47u, 48u, 49u, 64u, 257u}) {
        for (size_t align = 0; align < 4; ++align) {
            for (size_t at = 0; at <= n; ++at) {
                for (char filler : {'a', ' ', '\x01', '\x80', ',', '\0', '\xa0'}) {
                    Buffer b(n, align);
                    char *p = reinterpret_cast<char *>(b.at());
                    for (size_t i = 0; i < n; ++i) p[i] = filler;
                    if (at < n) p[at] = (filler == ',') ? '\0' : ',';
                    const auto len = static_cast<int32_t>(n);
                    for (char byte : {',', '\0', ' ', '\x81'})
                        ASSERT_EQ(find_byte(p, len, byte), plain_find(p, len, byte))
                            << "n " << n << ", at " << at << ", filler " << int(filler) << ", byte "
                            << int(byte);
                    // A blank run from `at` to the end behind whatever the filler is.
                    for (size_t i = at; i < n; ++i) p[i] = ' ';
                    ASSERT_EQ(wzstrip(p, static_cast<uint32_t>(n)),
                              plain_strip(p, static_cast<uint32_t>(n)))
                        << "n " << n << ", blanks from " << at << ", filler " << int(filler);
                    ASSERT_TRUE(b.guards_intact());
                }
            }
        }
    }
}

#if defined(__unix__)
TEST(Scans, WzstripReadsNothingOutsideAValueAtEitherEdgeOfAPage) {
    // A page with no access on either side: a value that starts at the page's
    // start or ends at its end faults on any byte read outside it.
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *map = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char *base = static_cast<char *>(map);
    ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);
    char *middle = base + page;
    for (size_t n : {1u, 3u, 4u, 15u, 16u, 17u, 31u, 32u, 33u, 100u}) {
        for (size_t kept : {size_t{0}, size_t{1}, n / 2, n - 1}) {
            for (char *p : {middle, middle + page - n}) {
                __builtin_memset(p, 'x', kept);
                __builtin_memset(p + kept, ' ', n - kept);
                EXPECT_EQ(wzstrip(p, static_cast<uint32_t>(n)), kept) << "n " << n << ", kept " << kept;
            }
        }
    }
    munmap(map, 3 * page);
}
#endif

}  // namespace
}  // namespace tvx::test
