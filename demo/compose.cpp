#include "demo/compose.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "demo/memory.h"

static uint32_t saturate(uint32_t channel) { return std::min(channel, 255u); }

// Brightening and tint depend on nothing but the palette entry and the song
// position, so they are applied once to each of the 256 entries rather than
// to each of the 64000 pixels; every pixel still gets exactly the same value.
static std::array<Pixel32, 256> modulated_palette(int32_t order, int32_t row)
{
    uint32_t red_offset = 16 * (static_cast<uint32_t>(order) & 3);  // cycles with the order
    uint32_t green_offset = saturate(4 * (static_cast<uint32_t>(row) >> 3));  // rises every 8 rows

    std::array<Pixel32, 256> colours;
    for (size_t i = 0; i < colours.size(); i++) {
        Pixel32 p = Palette[i];
        uint32_t red = saturate(4 * ((p >> 16) & 0xFF) + red_offset);
        uint32_t green = saturate(4 * ((p >> 8) & 0xFF) + green_offset);
        uint32_t blue = saturate(8 * (p & 0xFF));
        colours[i] = red << 16 | green << 8 | blue;
    }
    return colours;
}

// Adds the three low bytes of a and b, each saturating at 255, without
// letting a carry reach the neighbouring channel; bits 24-31 of b are ignored.
static Pixel32 add_saturated(Pixel32 a, uint32_t b)
{
    uint32_t outer = (a & 0xFF00FF) + (b & 0xFF00FF);
    uint32_t middle = (a & 0x00FF00) + (b & 0x00FF00);
    uint32_t outer_carry = outer & 0x1000100;
    uint32_t middle_carry = middle & 0x0010000;
    outer = (outer | (outer_carry - (outer_carry >> 8))) & 0xFF00FF;
    middle = (middle | (middle_carry - (middle_carry >> 8))) & 0x00FF00;
    return outer | middle;
}

// Where SSE2 is there, four pixels at a time: its unsigned saturating byte
// addition is exactly the per-channel sum capped at 255, once the logo's top
// byte is masked off. The rest, and other machines, take add_saturated.
static void add_logo_row(Pixel32* out, const RgbaPixel* logo, int32_t count)
{
    int32_t x = 0;
#if defined(__SSE2__)
    const __m128i colour_bits = _mm_set1_epi32(0x00FFFFFF);
    for (; x + 4 <= count; x += 4) {
        __m128i frame = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x));
        __m128i added = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(logo + x)), colour_bits);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_adds_epu8(frame, added));
    }
#endif
    for (; x < count; x++)
        out[x] = add_saturated(out[x], logo[x]);
}

void compose_frame(int32_t order, int32_t row, const Image32* logo)
{
    // The song never reports a negative position; should one arrive, it
    // counts as the start rather than darkening the green channel.
    order = std::max(order, 0);
    row = std::max(row, 0);

    std::array<Pixel32, 256> colours = modulated_palette(order, row);

    // A logo of another size is added where it and the picture overlap, its
    // record row y on picture row y.
    bool overlay = logo && order >= LOGO_FIRST_ORDER && logo->width > 0 && logo->height > 0;
    int32_t logo_width = overlay ? std::min(logo->width, FRAME_WIDTH) : 0;
    int32_t logo_height = overlay ? std::min(logo->height, FRAME_HEIGHT) : 0;

    // Row by row, so that the overlay finds its row still in the cache.
    for (int32_t y = 0; y < FRAME_HEIGHT; y++) {
        Pixel32* out = FrameBuffer.data() + y * FRAME_WIDTH;
        const uint8_t* indices = IndexFrame.data() + y * FRAME_WIDTH;
        for (int32_t x = 0; x < FRAME_WIDTH; x++)
            out[x] = colours[indices[x]];
        if (y < logo_height)
            add_logo_row(out, logo->pixels() + static_cast<size_t>(y) * static_cast<size_t>(logo->width), logo_width);
    }
}
