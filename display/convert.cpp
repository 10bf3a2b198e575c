#include "display/convert.h"

#include <array>
#include <bit>
#include <cstring>

#include "platform/video.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Components are reduced by dropping low bits: no rounding, no dithering.
// Each layout is a few shifts and masks straight on the packed pixel
// (0x00RRGGBB), so the loops vectorise. Multi-byte results are stored as
// little-endian words whatever the host, through memcpy, so the destination
// needs no alignment.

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
    for (size_t i = 0; i < count; i++)
        store32(destination + 4 * i, source[i]);
}

void convert_row_bgr32(const Pixel32* source, uint8_t* destination, uint32_t count)
{
    for (size_t i = 0; i < count; i++) {
        Pixel32 p = source[i];
        store32(destination + 4 * i, (p & 0xFF) << 16 | (p & 0xFF00) | ((p >> 16) & 0xFF));
    }
}

// Memory order B, G, R.
void convert_row_rgb24(const Pixel32* source, uint8_t* destination, uint32_t count)
{
    for (size_t i = 0; i < count; i++) {
        Pixel32 p = source[i];
        destination[3 * i] = static_cast<uint8_t>(p);
        destination[3 * i + 1] = static_cast<uint8_t>(p >> 8);
        destination[3 * i + 2] = static_cast<uint8_t>(p >> 16);
    }
}

// Memory order R, G, B.
void convert_row_bgr24(const Pixel32* source, uint8_t* destination, uint32_t count)
{
    for (size_t i = 0; i < count; i++) {
        Pixel32 p = source[i];
        destination[3 * i] = static_cast<uint8_t>(p >> 16);
        destination[3 * i + 1] = static_cast<uint8_t>(p >> 8);
        destination[3 * i + 2] = static_cast<uint8_t>(p);
    }
}

// Runs a 16-bit layout's formula over a row. Where SSE2 is there, eight
// pixels go at a time: the formula is the same expression on four 32-bit
// lanes, and the words are narrowed with a signed pack around a bias of
// 0x8000, SSE2 having no unsigned one. Both paths give the same bytes.
template <typename Formula>
static void convert_row_16(const Pixel32* source, uint8_t* destination, uint32_t count, Formula formula)
{
    size_t i = 0;
#if defined(__SSE2__)
    using Lanes = uint32_t __attribute__((vector_size(16)));
    const __m128i lane_bias = _mm_set1_epi32(0x8000);
    const __m128i word_bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    for (; i + 8 <= count; i += 8) {
        Lanes low, high;
        std::memcpy(&low, source + i, sizeof(low));
        std::memcpy(&high, source + i + 4, sizeof(high));
        __m128i low_words = _mm_sub_epi32(reinterpret_cast<__m128i>(formula(low)), lane_bias);
        __m128i high_words = _mm_sub_epi32(reinterpret_cast<__m128i>(formula(high)), lane_bias);
        __m128i words = _mm_xor_si128(_mm_packs_epi32(low_words, high_words), word_bias);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 2 * i), words);
    }
#endif
    for (; i < count; i++)
        store16(destination + 2 * i, formula(source[i]));
}

// Red's top 5 bits to 11-15, green's top 6 to 5-10, blue's top 5 to 0-4.
void convert_row_rgb565(const Pixel32* source, uint8_t* destination, uint32_t count)
{
    convert_row_16(source, destination, count,
        [](auto p) { return ((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x001F); });
}

void convert_row_bgr565(const Pixel32* source, uint8_t* destination, uint32_t count)
{
    convert_row_16(source, destination, count,
        [](auto p) { return ((p << 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 19) & 0x001F); });
}

// Five bits each, bit 15 clear.
void convert_row_rgb555(const Pixel32* source, uint8_t* destination, uint32_t count)
{
    convert_row_16(source, destination, count,
        [](auto p) { return ((p >> 9) & 0x7C00) | ((p >> 6) & 0x03E0) | ((p >> 3) & 0x001F); });
}

void convert_row_bgr555(const Pixel32* source, uint8_t* destination, uint32_t count)
{
    convert_row_16(source, destination, count,
        [](auto p) { return ((p << 7) & 0x7C00) | ((p >> 6) & 0x03E0) | ((p >> 19) & 0x001F); });
}

// A converter for each of the layouts, in their order.
static constexpr std::array<ConvertRowFn, PixelLayouts.size()> Converters = {
    convert_row_rgb32, convert_row_bgr32, convert_row_rgb24, convert_row_bgr24,
    convert_row_rgb565, convert_row_bgr565, convert_row_rgb555, convert_row_bgr555,
};

ConvertRowFn select_converter(uint32_t bits, uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask)
{
    for (size_t i = 0; i < PixelLayouts.size(); i++) {
        const PixelFormat& layout = PixelLayouts[i].format;
        if (layout.rgb_bit_count == bits && layout.red_mask == red_mask && layout.green_mask == green_mask
            && layout.blue_mask == blue_mask)
            return Converters[i];
    }
    return nullptr;
}
