#pragma once

// The types every subsystem shares, and the integer helpers that give
// 32-bit two's-complement wrap-around without signed overflow.

#include <cstdint>
#include <cstdlib>

// 0x00RRGGBB: what the frame, the final palette and the display converters use.
using Pixel32 = uint32_t;

// What the image decoders deliver: red (or grey) in bits 0-7, green 8-15,
// blue 16-23, alpha or 0 in 24-31. Not the Pixel32 order.
using RgbaPixel = uint32_t;

constexpr int32_t FRAME_WIDTH = 320;
constexpr int32_t FRAME_HEIGHT = 200;
constexpr int32_t FRAME_PIXELS = FRAME_WIDTH * FRAME_HEIGHT;

// A decoded image: the header, then width x height pixels in one block, rows
// from the bottom of the image to its top. Allocated with image32_alloc and
// released with std::free by whoever owns it.
struct Image32 {
    int32_t width;
    int32_t height;

    RgbaPixel* pixels() { return reinterpret_cast<RgbaPixel*>(this + 1); }
    const RgbaPixel* pixels() const { return reinterpret_cast<const RgbaPixel*>(this + 1); }
};
static_assert(sizeof(Image32) == 8);

// Null when the block cannot be had; the pixels are not cleared.
inline Image32* image32_alloc(int32_t width, int32_t height)
{
    size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    auto* image = static_cast<Image32*>(std::malloc(sizeof(Image32) + count * sizeof(RgbaPixel)));
    if (image) {
        image->width = width;
        image->height = height;
    }
    return image;
}

// 32-bit arithmetic modulo 2^32, as the fixed-point code is written.
constexpr int32_t wrap_add(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int32_t wrap_sub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

constexpr int32_t wrap_mul(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
