/*
 * Checks which row converter is selected for a bit depth and channel masks, and which bytes each
 * converter writes. The tests share one table of layouts: a single pixel goes through a layout's
 * function into a byte vector, which is compared directly or folded into a number. Fixed colours
 * pin down the single-pixel results, and those then serve as the reference for longer rows.
 */
#include <gtest/gtest.h>

#include <vector>

#include "display/convert.h"

namespace {

struct Layout {
    const char* name;
    uint32_t bits, red, green, blue;
    ConvertRowFn convert;
    uint32_t bytes;
};

// The order matters: KnownColours pairs its expected rows with these by index, and some tests pick
// entries 0 to 3 directly. A new layout needs an expected row at the same position.
const Layout layouts[] = {
    { "rgb32", 32, 0xFF0000, 0xFF00, 0xFF, convert_row_rgb32, 4 },
    { "bgr32", 32, 0xFF, 0xFF00, 0xFF0000, convert_row_bgr32, 4 },
    { "rgb24", 24, 0xFF0000, 0xFF00, 0xFF, convert_row_rgb24, 3 },
    { "bgr24", 24, 0xFF, 0xFF00, 0xFF0000, convert_row_bgr24, 3 },
    { "rgb565", 16, 0xF800, 0x7E0, 0x1F, convert_row_rgb565, 2 },
    { "bgr565", 16, 0x1F, 0x7E0, 0xF800, convert_row_bgr565, 2 },
    { "rgb555", 16, 0x7C00, 0x3E0, 0x1F, convert_row_rgb555, 2 },
    { "bgr555", 16, 0x1F, 0x3E0, 0x7C00, convert_row_bgr555, 2 },
};

// The bytes one pixel becomes, in memory order.
std::vector<uint8_t> convert_one(const Layout& layout, Pixel32 p)
{
    std::vector<uint8_t> out(layout.bytes);
    layout.convert(&p, out.data(), 1);
    return out;
}

// Reads the bytes lowest first, so 0x00, 0xF8 gives 0xF800. It holds at most four bytes, the
// widest layout here.
uint32_t as_value(const std::vector<uint8_t>& bytes)
{
    uint32_t value = 0;
    for (size_t i = 0; i < bytes.size(); i++)
        value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return value;
}

TEST(Convert, SelectionIsExactAndInTableOrder)
{
    for (const Layout& layout : layouts)
        EXPECT_EQ(select_converter(layout.bits, layout.red, layout.green, layout.blue), layout.convert) << layout.name;
    EXPECT_EQ(select_converter(15, 0x7C00, 0x3E0, 0x1F), nullptr);
    // Near misses must fail too: here only the blue mask differs from 565, by one extra bit.
    EXPECT_EQ(select_converter(16, 0xF800, 0x7E0, 0x3F), nullptr);
    EXPECT_EQ(select_converter(32, 0xFF000000, 0xFF0000, 0xFF00), nullptr);
    EXPECT_EQ(select_converter(8, 0, 0, 0), nullptr);
    EXPECT_EQ(select_converter(24, 0x7C00, 0x3E0, 0x1F), nullptr);
}

TEST(Convert, KnownColours)
{
    // White, black, pure red and a dim grey below every 16-bit threshold but green's.
    struct Expected {
        uint32_t white, black, red, dim;
    };
    // Channels are cut, not rounded. For the dim grey, 6 >> 3 is 0 in a five-bit channel, but
    // 565's six-bit green keeps 6 >> 2 = 1, which lands at bit 5 as 0x0020.
    const Expected expected[] = {
        { 0xFFFFFF, 0, 0xFF0000, 0x060606 },
        { 0xFFFFFF, 0, 0x0000FF, 0x060606 },
        { 0xFFFFFF, 0, 0xFF0000, 0x060606 },
        { 0xFFFFFF, 0, 0x0000FF, 0x060606 },
        { 0xFFFF, 0, 0xF800, 0x0020 },
        { 0xFFFF, 0, 0x001F, 0x0020 },
        { 0x7FFF, 0, 0x7C00, 0x0000 },
        { 0x7FFF, 0, 0x001F, 0x0000 },
    };
    for (size_t i = 0; i < std::size(layouts); i++) {
        const Layout& layout = layouts[i];
        SCOPED_TRACE(layout.name);
        EXPECT_EQ(as_value(convert_one(layout, 0xFFFFFF)), expected[i].white);
        EXPECT_EQ(as_value(convert_one(layout, 0)), expected[i].black);
        EXPECT_EQ(as_value(convert_one(layout, 0xFF0000)), expected[i].red);
        EXPECT_EQ(as_value(convert_one(layout, 0x060606)), expected[i].dim);
    }
    EXPECT_EQ(convert_one(layouts[2], 0xFF0000), (std::vector<uint8_t> { 0x00, 0x00, 0xFF }));
    EXPECT_EQ(convert_one(layouts[3], 0xFF0000), (std::vector<uint8_t> { 0xFF, 0x00, 0x00 }));
}

TEST(Convert, RowIsPackedPixelByPixelAndCountIsHonoured)
{
    const Pixel32 row[3] = { 0x123456, 0xABCDEF, 0x80FF01 };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // Room for four pixels while three are converted, so the filler in the last one reveals an
        // overrun.
        std::vector<uint8_t> out(4 * layout.bytes, 0xEE);
        layout.convert(row, out.data(), 3);
        for (int i = 0; i < 3; i++) {
            std::vector<uint8_t> alone = convert_one(layout, row[i]);
            EXPECT_TRUE(std::equal(alone.begin(), alone.end(), out.begin() + i * layout.bytes)) << "pixel " << i;
        }
        for (uint32_t i = 3 * layout.bytes; i < out.size(); i++)
            EXPECT_EQ(out[i], 0xEE) << "written past the row";

        std::vector<uint8_t> untouched(4, 0xEE);
        // With a count of zero the source must not be read, hence the null pointer.
        layout.convert(nullptr, untouched.data(), 0);
        EXPECT_EQ(untouched, std::vector<uint8_t>(4, 0xEE));
    }
}

// Long rows take the eight-at-a-time path where there is one; every pixel
// must still come out as it does alone.
TEST(Convert, LongRowsMatchPixelByPixel)
{
    // 333 is 41 groups of eight plus 5, so the leftover pixels after the last full group are
    // covered as well.
    std::vector<Pixel32> row(333);
    uint32_t state = 12345;
    for (Pixel32& p : row) {
        state = state * 1664525u + 1013904223u;
        // The shift leaves the top byte zero and drops the generator's low bits, which repeat
        // soonest.
        p = state >> 8;
    }
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        std::vector<uint8_t> out(row.size() * layout.bytes);
        layout.convert(row.data(), out.data(), static_cast<uint32_t>(row.size()));
        for (size_t i = 0; i < row.size(); i++) {
            std::vector<uint8_t> alone = convert_one(layout, row[i]);
            ASSERT_TRUE(std::equal(alone.begin(), alone.end(), out.begin() + i * layout.bytes)) << "pixel " << i;
        }
    }
}

TEST(Convert, ThirtyTwoBitResultsKeepTheTopByteZero)
{
    // All four bytes are folded in, so a stray top byte would change the value.
    EXPECT_EQ(as_value(convert_one(layouts[1], 0x123456)), 0x563412u);
    EXPECT_EQ(as_value(convert_one(layouts[0], 0x123456)), 0x123456u);
}

}  // namespace
