// The module's own C library functions (bridge/freestanding.cpp), compiled
// with the module's flags under other names so that they run beside the
// test program's C library: the compiler's calls in the shipped module
// reach these and no other.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

extern "C" {
void *tvx_own_memcpy(void *dst, const void *src, size_t n);
void *tvx_own_memmove(void *dst, const void *src, size_t n);
void *tvx_own_memset(void *dst, int value, size_t n);
size_t tvx_own_strlen(const char *s);
}

namespace tvx::test {
namespace {

// Every length up to a few blocks, from every offset a word can have; a
// byte past the NUL that is not NUL must not be counted.
TEST(FreestandingStrlen, CountsToTheFirstNulFromAnyOffset) {
    std::vector<char> buffer(400);
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t length = 0; length < 300; length += (length < 40 ? 1 : 37)) {
            std::fill(buffer.begin(), buffer.end(), 'x');
            char *s = buffer.data() + offset;
            for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>(1 + (i * 7) % 255);
            s[length] = 0;
            ASSERT_EQ(tvx_own_strlen(s), length) << "offset " << offset;
        }
    }
    EXPECT_EQ(tvx_own_strlen("\x80\xff"), 2u) << "bytes above 127 are not the end";
}

// The wrappers hand their arguments on in order and return the
// destination, as the C library's do, at lengths each way of the
// primitives takes: the short stores, the block loops and the string
// instructions, a move to either side of an overlapping source.
TEST(FreestandingPrimitives, CopyMoveAndFillAsTheCLibraryDoes) {
    for (size_t length : {size_t{0}, size_t{1}, size_t{60}, size_t{128}, size_t{129}, size_t{300},
                          size_t{5000}, size_t{9000}}) {
        SCOPED_TRACE(length);
        const size_t room = length + 16;
        std::string src(room, 0);
        std::iota(src.begin(), src.end(), 'A' - 10);
        std::string dst(room, '.');
        EXPECT_EQ(tvx_own_memcpy(dst.data() + 1, src.data(), length), dst.data() + 1);
        EXPECT_EQ(dst, "." + src.substr(0, length) + std::string(room - length - 1, '.'));

        std::string expected = src;
        std::memmove(expected.data() + 3, expected.data(), length);
        EXPECT_EQ(tvx_own_memmove(src.data() + 3, src.data(), length), src.data() + 3);
        EXPECT_EQ(src, expected) << "up over its own source";
        std::memmove(expected.data(), expected.data() + 5, length);
        EXPECT_EQ(tvx_own_memmove(src.data(), src.data() + 5, length), src.data());
        EXPECT_EQ(src, expected) << "down over its own source";

        const std::string before = dst;
        EXPECT_EQ(tvx_own_memset(dst.data() + 1, 0x1ab, length), dst.data() + 1);
        EXPECT_EQ(dst, before.substr(0, 1) + std::string(length, '\xab') + before.substr(length + 1))
            << "the value as an unsigned char, only where asked";
    }
}

}  // namespace
}  // namespace tvx::test
