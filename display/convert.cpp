#include "display/convert.h"

#include <array>
#include <bit>
#include <cstring>

// Components are reduced by dropping low bits: no rounding, no dithering.
// Multi-byte results are stored as little-endian words whatever the host,
// through memcpy, so the destination needs no alignment.

static constexpr uint32_t red_of(Pixel32 p) { return (p >> 16) & 0xFF; }
static constexpr uint32_t green_of(Pixel32 p) { return (p >> 8) & 0xFF; }
static constexpr uint32_t blue_of(Pixel32 p) { return p & 0xFF; }

static inline void store16(uint8_t* destination, uint32_t value)
{
    auto word = static_cast<uint16_t>(value);
    if constexpr (std::endian::native == std::endian::big)
        word = static_cast<uint16_t>(word << 8 | word >> 8);
    std::memcpy(destination, &word, sizeof(word));
}

static inline void store32(uint8_t* destination, uint32_t value)
{
    if constexpr (std::endian::native == std::endian::big)
        value = (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
    std::memcpy(destination, &value, sizeof(value));
}

void convert_row_rgb32(const Pixel32* source, uint8_t* destination, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++, destination += 4)
        store32(destination, source[i]);
}

void convert_row_bgr32(const Pixel32* source, uint8_t* destination, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++, destination += 4) {
        Pixel32 p = source[i];
        store32(destination, blue_of(p) << 16 | green_of(p) << 8 | red_of(p));
    }
}

void convert_row_rgb24(const Pixel32* source, uint8_t* destination, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++, destination += 3) {
        Pixel32 p = source[i];
        destination[0] = static_cast<uint8_t>(blue_of(p));
        destination[1] = static_cast<uint8_t>(green_of(p));
        destination[2] = static_cast<uint8_t>(red_of(p));
    }
}

void convert_row_bgr24(const Pixel32* source, uint8_t* destination, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++, destination += 3) {
        Pixel32 p = source[i];
        destination[0] = static_cast<uint8_t>(red_of(p));
        destination[1] = static_cast<uint8_t>(green_of(p));
        destination[2] = static_cast<uint8_t>(blue_of(p));
    }
}

void convert_row_rgb565(const Pixel32* source, uint8_t* destination, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++, destination += 2) {
        Pixel32 p = source[i];
        store16(destination, (red_of(p) >> 3) << 11 | (green_of(p) >> 2) << 5 | blue_of(p) >> 3);
    }
}

void convert_row_bgr565(const Pixel32* source, uint8_t* destination, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++, destination += 2) {
        Pixel32 p = source[i];
        store16(destination, (blue_of(p) >> 3) << 11 | (green_of(p) >> 2) << 5 | red_of(p) >> 3);
    }
}

void convert_row_rgb555(const Pixel32* source, uint8_t* destination, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++, destination += 2) {
        Pixel32 p = source[i];
        store16(destination, (red_of(p) >> 3) << 10 | (green_of(p) >> 3) << 5 | blue_of(p) >> 3);
    }
}

void convert_row_bgr555(const Pixel32* source, uint8_t* destination, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++, destination += 2) {
        Pixel32 p = source[i];
        store16(destination, (blue_of(p) >> 3) << 10 | (green_of(p) >> 3) << 5 | red_of(p) >> 3);
    }
}

struct PixelLayout {
    uint32_t bits;
    uint32_t red_mask;
    uint32_t green_mask;
    uint32_t blue_mask;
    ConvertRowFn convert;
};

// Tested in order; the first full match wins.
static constexpr std::array<PixelLayout, 8> Layouts = {{
    { 32, 0xFF0000, 0xFF00, 0xFF, convert_row_rgb32 },
    { 32, 0xFF, 0xFF00, 0xFF0000, convert_row_bgr32 },
    { 24, 0xFF0000, 0xFF00, 0xFF, convert_row_rgb24 },
    { 24, 0xFF, 0xFF00, 0xFF0000, convert_row_bgr24 },
    { 16, 0xF800, 0x7E0, 0x1F, convert_row_rgb565 },
    { 16, 0x1F, 0x7E0, 0xF800, convert_row_bgr565 },
    { 16, 0x7C00, 0x3E0, 0x1F, convert_row_rgb555 },
    { 16, 0x1F, 0x3E0, 0x7C00, convert_row_bgr555 },
}};

ConvertRowFn select_converter(uint32_t bits, uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask)
{
    for (const PixelLayout& layout : Layouts) {
        if (layout.bits == bits && layout.red_mask == red_mask && layout.green_mask == green_mask
            && layout.blue_mask == blue_mask)
            return layout.convert;
    }
    return nullptr;
}
