#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "demo/compose.h"
#include "demo/memory.h"

namespace {

struct FreeImage {
    void operator()(Image32* image) const { std::free(image); }
};
using ImagePtr = std::unique_ptr<Image32, FreeImage>;

ImagePtr make_logo(int32_t width, int32_t height, RgbaPixel fill)
{
    ImagePtr logo(image32_alloc(width, height));
    std::fill_n(logo->pixels(), static_cast<size_t>(width) * height, fill);
    return logo;
}

class Compose : public ::testing::Test {
protected:
    std::array<Pixel32, 256> palette {};

    void SetUp() override
    {
        Palette = palette.data();
        IndexFrame.fill(0);
    }
    void TearDown() override { Palette = nullptr; }

    // Composes a frame whose every pixel has palette entry 0 = colour.
    Pixel32 compose_one(Pixel32 colour, int32_t order, int32_t row, const Image32* logo = nullptr)
    {
        palette[0] = colour;
        compose_frame(order, row, logo);
        return FrameBuffer[0];
    }
};

TEST_F(Compose, BrightensAndTintsBySongPosition)
{
    struct Case {
        Pixel32 colour;
        int32_t order, row;
        Pixel32 expected;
    };
    const Case cases[] = {
        { 0x00102030, 0, 0, 0x004080FF },   // blue 8 * 48 saturates
        { 0x00000000, 3, 63, 0x00301C00 },  // black shows the tint alone
        { 0x00000000, 5, 7, 0x00100000 },   // order AND 3, rows 0-7 add no green
        { 0x00404020, 0, 0, 0x00FFFFFF },   // 64, 64 and 32 saturate
        { 0x003C3C1C, 3, 63, 0x00FFFFE0 },  // 240 + 48 and 240 + 28 saturate
        { 0x00000000, -2, -9, 0x00000000 }, // a negative position counts as the start
    };
    for (const Case& c : cases)
        EXPECT_EQ(compose_one(c.colour, c.order, c.row), c.expected) << std::hex << c.colour << " " << c.order << " " << c.row;
}

TEST_F(Compose, LogoFromOrderFourteenOn)
{
    auto logo = make_logo(FRAME_WIDTH, FRAME_HEIGHT, 0x00010203);
    EXPECT_EQ(compose_one(0, 12, 0, logo.get()), 0x00000000u);  // tint 0 at order 12
    EXPECT_EQ(compose_one(0, 13, 0, logo.get()), 0x00100000u);
    EXPECT_EQ(compose_one(0, 14, 0, logo.get()), 0x00210203u);  // red 32 + 1
    EXPECT_EQ(compose_one(0, 99, 0, logo.get()), 0x00310203u);
}

TEST_F(Compose, LogoAddsPerChannelWithSaturation)
{
    // Frame 0x3C3C1E modulates to 0xF0F0F0 at order 16, row 0.
    auto bright = make_logo(FRAME_WIDTH, FRAME_HEIGHT, 0x00202020);
    EXPECT_EQ(compose_one(0x003C3C1E, 16, 0, bright.get()), 0x00FFFFFFu);
    auto alpha_only = make_logo(FRAME_WIDTH, FRAME_HEIGHT, 0xFF000000);
    EXPECT_EQ(compose_one(0x003C3C1E, 16, 0, alpha_only.get()), 0x00F0F0F0u);
    auto blue_full = make_logo(FRAME_WIDTH, FRAME_HEIGHT, 0x000000FF);
    EXPECT_EQ(compose_one(0x00010101, 16, 0, blue_full.get()), 0x000404FFu);
}

TEST_F(Compose, LogoOfAnotherSizeCoversOnlyTheSharedRegion)
{
    palette[0] = 0;
    auto small = make_logo(10, 5, 0x00000001);
    compose_frame(16, 0, small.get());
    for (int32_t y = 0; y < FRAME_HEIGHT; y++)
        for (int32_t x = 0; x < FRAME_WIDTH; x++)
            ASSERT_EQ(FrameBuffer[y * FRAME_WIDTH + x], (x < 10 && y < 5) ? 1u : 0u) << x << ", " << y;

    // A wider logo is read at its own stride: record row y, column x.
    ImagePtr wide(image32_alloc(400, 300));
    for (int32_t y = 0; y < 300; y++)
        for (int32_t x = 0; x < 400; x++)
            wide->pixels()[y * 400 + x] = static_cast<RgbaPixel>((y & 0x7F) << 8 | (x & 0x7F));
    compose_frame(16, 0, wide.get());
    for (int32_t y = 0; y < FRAME_HEIGHT; y++)
        for (int32_t x = 0; x < FRAME_WIDTH; x++)
            ASSERT_EQ(FrameBuffer[y * FRAME_WIDTH + x], static_cast<Pixel32>((y & 0x7F) << 8 | (x & 0x7F)));
}

// Random palettes, index frames and logos against the three passes written
// out one pixel at a time with a branch per channel. The logo is two pixels
// narrower than the picture, so that rows end on a partial group.
TEST_F(Compose, MatchesThePlainThreePasses)
{
    constexpr int32_t logo_width = FRAME_WIDTH - 2;
    std::mt19937 random(11);
    ImagePtr logo(image32_alloc(logo_width, FRAME_HEIGHT));
    for (int round = 0; round < 4; round++) {
        for (Pixel32& p : palette)
            p = (random() & 0xFCFCFC) >> (random() % 3);
        for (uint8_t& i : IndexFrame)
            i = static_cast<uint8_t>(random());
        for (int32_t i = 0; i < logo_width * FRAME_HEIGHT; i++)
            logo->pixels()[i] = random() >> (random() % 9);
        int32_t order = static_cast<int32_t>(random() % 24), row = static_cast<int32_t>(random() % 64);
        compose_frame(order, row, logo.get());

        for (int32_t i = 0; i < FRAME_PIXELS; i++) {
            Pixel32 p = palette[IndexFrame[i]];
            uint32_t r = std::min(255u, 4 * (p >> 16 & 0xFF) + 16 * (order & 3));
            uint32_t g = std::min(255u, 4 * (p >> 8 & 0xFF) + 4 * (row >> 3));
            uint32_t b = std::min(255u, 8 * (p & 0xFF));
            int32_t x = i % FRAME_WIDTH, y = i / FRAME_WIDTH;
            if (order >= 14 && x < logo_width) {
                RgbaPixel l = logo->pixels()[y * logo_width + x];
                r = std::min(255u, r + (l >> 16 & 0xFF));
                g = std::min(255u, g + (l >> 8 & 0xFF));
                b = std::min(255u, b + (l & 0xFF));
            }
            ASSERT_EQ(FrameBuffer[i], r << 16 | g << 8 | b) << "pixel " << i << " round " << round;
        }
    }
}

// The vector code against the scalar reference: no logo, and logos that
// end inside a group of four or eight, on one, at the picture's edge and
// past it.
TEST_F(Compose, VectorCodeMatchesTheScalarReference)
{
    std::mt19937 random(29);
    for (int32_t width : { 0, 1, 3, 4, 5, 7, 8, 9, 12, 15, 317, 320, 400 }) {
        for (Pixel32& p : palette)
            p = random() & 0xFCFCFC;
        for (uint8_t& i : IndexFrame)
            i = static_cast<uint8_t>(random());
        ImagePtr logo;
        if (width > 0) {
            logo = make_logo(width, FRAME_HEIGHT + 1, 0);
            for (int32_t i = 0; i < width * (FRAME_HEIGHT + 1); i++)
                logo->pixels()[i] = random();
        }
        int32_t order = 14 + static_cast<int32_t>(random() % 4), row = static_cast<int32_t>(random() % 64);
        compose_frame(order, row, logo.get());
        std::array<Pixel32, FRAME_PIXELS> vector = FrameBuffer;
        compose_frame_scalar(order, row, logo.get());
        ASSERT_EQ(vector, FrameBuffer) << "logo width " << width;
    }
}

}  // namespace
