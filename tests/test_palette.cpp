// The median-cut palette on images small enough to reason about, and the
// cached nearest-colour mapping against the plain exhaustive search.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "demo/texture_stream.h"
#include "image/jpeg_decoder.h"
#include "quantize/palette.h"
#include "support/palette_reference.h"

namespace {

using Image = std::vector<uint32_t>;

// A pixel whose 6-bit colour is (h, m, l), with the two low bits of each
// byte set so that only the top six count.
uint32_t pixel(uint32_t h, uint32_t m, uint32_t l)
{
    return h << 18 | m << 10 | l << 2 | 0x030303;
}

uint32_t entry(uint32_t h, uint32_t m, uint32_t l)
{
    return h << 18 | m << 10 | l << 2;
}

struct Quantised {
    std::vector<uint32_t> palette;  // as build_palette returns it
    std::vector<uint32_t> rewritten;  // after map_to_palette
    std::vector<uint8_t> indices;
    int32_t entries;
};

Quantised quantise(const Image& image, int32_t width, int32_t height)
{
    Quantised q;
    uint32_t* palette = build_palette(image.data(), width, height);
    EXPECT_NE(palette, nullptr);
    q.entries = palette_entry_count;
    q.palette.assign(palette, palette + PALETTE_ENTRIES);
    uint8_t* indices = map_to_palette(image.data(), width, height, palette);
    EXPECT_NE(indices, nullptr);
    q.rewritten.assign(palette, palette + PALETTE_ENTRIES);
    q.indices.assign(indices, indices + static_cast<size_t>(width) * height);
    std::free(palette);
    std::free(indices);
    return q;
}

TEST(Palette, SingleColour)
{
    Image image(12, pixel(33, 2, 61));
    Quantised q = quantise(image, 4, 3);
    EXPECT_EQ(q.entries, 1);
    EXPECT_EQ(q.palette[0], entry(33, 2, 61));
    for (int32_t j = 1; j < PALETTE_ENTRIES; j++)
        EXPECT_EQ(q.palette[j], 0u) << j;
    EXPECT_EQ(q.indices, std::vector<uint8_t>(12, 0));
    // Low and high byte exchanged: l << 18 | m << 10 | h << 2.
    EXPECT_EQ(q.rewritten[0], entry(61, 2, 33));
}

TEST(Palette, NoPixels)
{
    // Every box is empty and writes a black entry, down to depth 7.
    Quantised q = quantise({}, 0, 0);
    EXPECT_EQ(q.entries, 255);
    EXPECT_EQ(q.palette, std::vector<uint32_t>(PALETTE_ENTRIES, 0));
    EXPECT_TRUE(q.indices.empty());
}

TEST(Palette, TwoColoursApartOnTheHighAxis)
{
    // The median is the lower colour's coordinate, so the lower half of
    // every cut is empty and the upper one repeats the box: the first colour
    // comes back at the first entry of each depth's upper chain.
    Image image = {pixel(10, 20, 30), pixel(40, 20, 30), pixel(10, 20, 30)};
    Quantised q = quantise(image, 3, 1);
    for (int32_t j = 0; j < PALETTE_ENTRIES; j++) {
        bool first_colour = j == 0 || j == 128 || j == 192 || j == 224 || j == 240 || j == 248 || j == 252 || j == 254;
        EXPECT_EQ(q.palette[j], first_colour ? entry(10, 20, 30) : 0u) << j;
    }
    EXPECT_EQ(q.indices, (std::vector<uint8_t>{0, 0, 0}));
}

TEST(Palette, MedianOfTheHighAxis)
{
    // The high axis has the largest extent, and three of the four cells sit
    // at 63, so its median is 63: [0, 63) holds (0, 0, 0) alone, a leaf, and
    // [63, 64) the three others, which never split apart.
    Image image = {pixel(63, 0, 0), pixel(63, 0, 5), pixel(63, 0, 9), pixel(0, 0, 0)};
    Quantised q = quantise(image, 2, 2);
    EXPECT_EQ(q.palette[0], entry(63, 0, 0));
    EXPECT_EQ(q.palette[1], entry(0, 0, 0));
    EXPECT_EQ(q.palette[2], entry(63, 0, 0));
    for (int32_t j = 3; j < PALETTE_ENTRIES; j++)
        EXPECT_TRUE(q.palette[j] == 0 || q.palette[j] == entry(63, 0, 0)) << j;
    EXPECT_EQ(q.indices, (std::vector<uint8_t>{0, 0, 0, 1}));
}

TEST(Palette, SplitAxisOnEqualExtents)
{
    // Four cells whose two widest axes tie at extent 10, with the median 5
    // on both: the cut goes high before middle before low, and the lower
    // half's single cell, entry 1, shows which axis it took.
    struct Case {
        const char* name;
        Image image;
        uint32_t lower_leaf;
    };
    const Case cases[] = {
        {"high over middle", {pixel(0, 5, 5), pixel(5, 0, 5), pixel(8, 8, 5), pixel(10, 10, 5)}, entry(0, 5, 5)},
        {"high over low", {pixel(0, 5, 5), pixel(5, 5, 0), pixel(8, 5, 8), pixel(10, 5, 10)}, entry(0, 5, 5)},
        {"middle over low", {pixel(5, 0, 5), pixel(5, 5, 0), pixel(5, 8, 8), pixel(5, 10, 10)}, entry(5, 0, 5)},
    };
    for (const Case& c : cases) {
        Quantised q = quantise(c.image, 4, 1);
        EXPECT_EQ(q.palette[1], c.lower_leaf) << c.name;
    }
}

TEST(Palette, TopByteIsIgnored)
{
    Image plain = {pixel(1, 2, 3), pixel(50, 40, 30), pixel(7, 7, 7), pixel(20, 0, 63)};
    Image with_alpha = plain;
    for (uint32_t& p : with_alpha)
        p |= 0xAB000000;
    Quantised a = quantise(plain, 2, 2);
    Quantised b = quantise(with_alpha, 2, 2);
    EXPECT_EQ(a.palette, b.palette);
    EXPECT_EQ(a.indices, b.indices);
}

TEST(Palette, NearestEntryTakesTheLowestIndexOfATie)
{
    // Entries 5 and 9 in a palette of (40, 40, 40) everywhere else.
    struct Case {
        uint32_t at5, at9, pixel;
        uint8_t expected;
    };
    const Case cases[] = {
        {entry(10, 10, 10), entry(10, 10, 14), pixel(10, 10, 12), 5},  // exactly between
        {entry(10, 10, 14), entry(10, 10, 10), pixel(10, 10, 12), 5},
        {entry(10, 10, 10), entry(10, 10, 14), pixel(10, 10, 13), 9},
        {entry(10, 14, 10), entry(12, 10, 10), pixel(11, 12, 10), 5},  // 1 + 2 against 1 + 2
        {entry(10, 10, 10), entry(10, 10, 14), pixel(40, 40, 41), 0},  // the first of 254 equal entries
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> palette(PALETTE_ENTRIES, entry(40, 40, 40));
        palette[5] = c.at5;
        palette[9] = c.at9;
        std::vector<uint32_t> reference = palette;
        Image image = {c.pixel};
        uint8_t* fast = map_to_palette(image.data(), 1, 1, palette.data());
        std::vector<uint8_t> exhaustive = map_to_palette_exhaustive(image.data(), 1, 1, reference.data());
        EXPECT_EQ(fast[0], c.expected);
        EXPECT_EQ(exhaustive[0], c.expected);
        std::free(fast);
    }
}

std::vector<uint32_t> decoded_texture()
{
    RgbaPixel* pixels = jpeg_decode(TextureStream.data(), TEXTURE_STREAM_SIZE);
    std::vector<uint32_t> texture(pixels, pixels + 65536);
    std::free(pixels);
    return texture;
}

// The cached search must give the exhaustive one's every index, also for
// palettes made from another image, where pixels sit far from any entry.
TEST(Palette, CachedMappingMatchesExhaustiveSearch)
{
    std::mt19937 random(7);
    Image noise(256 * 256);
    for (uint32_t& p : noise)
        p = random();
    Image gradient(256 * 256);
    for (uint32_t i = 0; i < gradient.size(); i++)
        gradient[i] = (i & 255) | (i >> 8) << 8 | ((i * 7) & 255) << 16;
    Image few(256 * 256);
    for (uint32_t& p : few)
        p = pixel(random() % 4 * 20, random() % 3 * 30, random() % 2 * 60);
    Image texture = decoded_texture();
    ASSERT_EQ(texture.size(), 65536u);

    const Image* images[] = {&texture, &noise, &gradient, &few};
    for (const Image* source : images) {
        for (const Image* target : images) {
            uint32_t* palette = build_palette(source->data(), 256, 256);
            std::vector<uint32_t> reference(palette, palette + PALETTE_ENTRIES);
            uint8_t* fast = map_to_palette(target->data(), 256, 256, palette);
            std::vector<uint8_t> exhaustive = map_to_palette_exhaustive(target->data(), 256, 256, reference.data());
            EXPECT_TRUE(std::equal(fast, fast + 65536, exhaustive.begin()));
            EXPECT_TRUE(std::equal(palette, palette + PALETTE_ENTRIES, reference.begin()));
            EXPECT_EQ(palette[255], 0u);
            std::free(palette);
            std::free(fast);
        }
    }
}

}  // namespace
