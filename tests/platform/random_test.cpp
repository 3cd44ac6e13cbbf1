#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace orvex::platform {
namespace {

TEST(RandomBytes, FillsEveryByteOfAnySize) {
    // Sizes around the single-call limits of the kernel source (256 bytes, 32 MiB) included.
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{256}, std::size_t{257}, std::size_t{40} << 20}) {
        SCOPED_TRACE(size);
        // A guard byte after the request shows that nothing beyond it is written.
        std::vector<std::uint8_t> buf(size + 1, 0);
        ASSERT_TRUE(RandomBytes(buf.data(), size));
        EXPECT_EQ(buf.back(), 0);
        if (size >= 256) {
            // Every byte value is as likely: 256 zero bytes in a row at the end would mean the
            // tail was never filled.
            EXPECT_FALSE(
                std::all_of(buf.end() - 257, buf.end() - 1, [](std::uint8_t b) { return b == 0; }));
        }
    }
}

TEST(RandomBytes, TwoDrawsDiffer) {
    std::array<std::uint8_t, 32> a{}, b{};
    ASSERT_TRUE(RandomBytes(a.data(), a.size()));
    ASSERT_TRUE(RandomBytes(b.data(), b.size()));
    EXPECT_NE(a, b);
}

} // namespace
} // namespace orvex::platform
