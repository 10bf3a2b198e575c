#include <gtest/gtest.h>

#include <random>

#include "demo/camera.h"
#include "demo/mapper.h"
#include "demo/memory.h"

namespace {

std::array<uint8_t, FRAME_PIXELS> frame;

void fill_grid(int32_t u, int32_t v)
{
    UvGrid.u.fill(u);
    UvGrid.v.fill(v);
}

uint8_t pixel(int32_t x, int32_t y) { return frame[y * FRAME_WIDTH + x]; }

// A texture whose texel names its own row and column mix, so that a wrong
// row or column is seen.
std::array<uint8_t, 2 * TEXTURE_SIZE> patterned_texture()
{
    std::array<uint8_t, 2 * TEXTURE_SIZE> texture;
    for (int32_t i = 0; i < 2 * TEXTURE_SIZE; i++)
        texture[i] = static_cast<uint8_t>((i & 0xFF) * 3 + ((i >> 8) & 0xFF) * 7);
    return texture;
}

uint8_t texel(const std::array<uint8_t, 2 * TEXTURE_SIZE>& texture, uint32_t row, uint32_t column)
{
    return texture[(row & 0xFF) * 256 + (column & 0xFF)];
}

TEST(Mapper, ConstantGridFillsTheFrameWithOneTexel)
{
    auto texture = patterned_texture();
    fill_grid(0x1234, 0x7F80);  // column 0x12, row 0x7F
    render_grid(texture.data(), frame.data());
    for (uint8_t p : frame)
        ASSERT_EQ(p, texel(texture, 0x7F, 0x12));
}

TEST(Mapper, URisingOneTexelPerPixelReadsConsecutiveColumns)
{
    auto texture = patterned_texture();
    for (int32_t i = 0; i < GRID_ROWS; i++)
        for (int32_t j = 0; j < GRID_COLUMNS; j++)
            UvGrid.u[i * GRID_COLUMNS + j] = 4096 * j;
    UvGrid.v.fill(5 << 8);
    render_grid(texture.data(), frame.data());
    for (int32_t y : { 0, 1, 199 })
        for (int32_t x = 0; x < FRAME_WIDTH; x++)
            ASSERT_EQ(pixel(x, y), texel(texture, 5, x)) << x << ", " << y;
}

TEST(Mapper, DifferencesAreShiftedBeforeTheyAreCombined)
{
    auto texture = patterned_texture();
    fill_grid(0, 0);
    // Cell (0, 0): v falls by 1/256 across the cell, a per-pixel step of -1
    // (not 0). Its borrow takes 1/256 from u as well, so the second pixel
    // reads the last row and, with u wrapped, the last column.
    UvGrid.v[1] = -1;
    render_grid(texture.data(), frame.data());
    EXPECT_EQ(pixel(0, 0), texel(texture, 0, 0));
    EXPECT_EQ(pixel(1, 0), texel(texture, 255, 255));
    EXPECT_EQ(pixel(15, 0), texel(texture, 255, 255));
}

TEST(Mapper, LastTexelOfTheLastOffsetStaysInsideTheDoubledTexture)
{
    std::array<uint8_t, 2 * TEXTURE_SIZE> texture {};
    texture[2 * TEXTURE_SIZE - 2] = 0xAB;
    fill_grid(0xFF00, 0xFF00);
    render_grid(texture.data() + 65535, frame.data());
    for (uint8_t p : frame)
        ASSERT_EQ(p, 0xAB);
}

// Every pixel of a grid of random 32-bit values against the closed form:
// pixel (x, y) of a cell reads acc + y row_step + x (step + y step_change).
TEST(Mapper, RandomGridMatchesTheClosedForm)
{
    auto texture = patterned_texture();
    std::mt19937 random(7);
    for (int32_t& u : UvGrid.u)
        u = static_cast<int32_t>(random());
    for (int32_t& v : UvGrid.v)
        v = static_cast<int32_t>(random() >> (random() & 31));
    render_grid(texture.data() + 300, frame.data());

    auto pack = [](int64_t u, int64_t v) { return static_cast<uint32_t>(u * 65536 + v); };
    auto floor_div = [](int64_t value, int64_t by) { return (value - ((value % by + by) % by)) / by; };
    const int32_t* u = UvGrid.u.data();
    const int32_t* v = UvGrid.v.data();
    for (int32_t r = 0; r < GRID_ROWS - 1; r++) {
        for (int32_t c = 0; c < GRID_COLUMNS - 1; c++) {
            int32_t k = r * GRID_COLUMNS + c;
            auto diff = [](int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); };
            int64_t dul = floor_div(diff(u[k + 21], u[k]), 2), dvl = floor_div(diff(v[k + 21], v[k]), 2);
            int64_t dur = floor_div(diff(u[k + 22], u[k + 1]), 2), dvr = floor_div(diff(v[k + 22], v[k + 1]), 2);
            uint32_t acc = pack(u[k], v[k]);
            uint32_t step = pack(floor_div(diff(u[k + 1], u[k]), 16), floor_div(diff(v[k + 1], v[k]), 16));
            uint32_t row_step = pack(dul, dvl);
            uint32_t change = pack(floor_div(static_cast<int32_t>(dur - dul), 16), floor_div(static_cast<int32_t>(dvr - dvl), 16));
            for (uint32_t y = 0; y < 2; y++) {
                for (uint32_t x = 0; x < 16; x++) {
                    uint32_t a = acc + y * row_step + x * (step + y * change);
                    uint8_t expected = texture[300 + ((a >> 8) & 0xFF) * 256 + (a >> 24)];
                    ASSERT_EQ(pixel(16 * c + x, 2 * r + y), expected) << "cell " << r << ", " << c;
                }
            }
        }
    }
}

// The vector code against the scalar reference on random grids, from the
// first and the last texture offset.
TEST(Mapper, VectorCodeMatchesTheScalarReference)
{
    auto texture = patterned_texture();
    std::array<uint8_t, FRAME_PIXELS> scalar;
    std::mt19937 random(23);
    for (int32_t offset : { 0, 777, 65535 }) {
        for (int32_t& u : UvGrid.u)
            u = static_cast<int32_t>(random() >> (random() & 31));
        for (int32_t& v : UvGrid.v)
            v = static_cast<int32_t>(random());
        render_grid(texture.data() + offset, frame.data());
        render_grid_scalar(texture.data() + offset, scalar.data());
        ASSERT_EQ(frame, scalar) << "offset " << offset;
    }
}

}  // namespace
