#include "demo/compose.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "demo/memory.h"

// What every row of a frame's composition shares.
struct Composition {
    std::array<Pixel32, 256> colours;  // the Palette brightened and tinted
    const Image32* logo;               // null when the frame has none
    int32_t logo_width;                // the part of it on the picture
    int32_t logo_height;
};

static Composition Compose;

static uint32_t saturate(uint32_t channel) { return std::min(channel, 255u); }

// Brightening and tint depend on nothing but the palette entry and the song
// position, so they are applied once to each of the 256 entries rather than
// to each of the 64000 pixels; every pixel still gets exactly the same value.
static void modulate_palette(int32_t order, int32_t row)
{
    uint32_t red_offset = 16 * (static_cast<uint32_t>(order) & 3);  // cycles with the order
    uint32_t green_offset = saturate(4 * (static_cast<uint32_t>(row) >> 3));  // rises every 8 rows

    for (size_t i = 0; i < Compose.colours.size(); i++) {
        Pixel32 p = Palette[i];
        uint32_t red = saturate(4 * ((p >> 16) & 0xFF) + red_offset);
        uint32_t green = saturate(4 * ((p >> 8) & 0xFF) + green_offset);
        uint32_t blue = saturate(8 * (p & 0xFF));
        Compose.colours[i] = red << 16 | green << 8 | blue;
    }
}

void prepare_composition(int32_t order, int32_t row, const Image32* logo)
{
    // The song never reports a negative position; should one arrive, it
    // counts as the start rather than darkening the green channel.
    order = std::max(order, 0);
    row = std::max(row, 0);
    modulate_palette(order, row);

    // A logo of another size is added where it and the picture overlap, its
    // record row y on picture row y.
    bool overlay = logo && order >= LOGO_FIRST_ORDER && logo->width > 0 && logo->height > 0;
    Compose.logo = overlay ? logo : nullptr;
    Compose.logo_width = overlay ? std::min(logo->width, FRAME_WIDTH) : 0;
    Compose.logo_height = overlay ? std::min(logo->height, FRAME_HEIGHT) : 0;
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

// One picture row, pixel by pixel: the colour of its index, then the logo's
// pixel added where there is one.
static void compose_row_scalar(Pixel32* out, const uint8_t* indices, const RgbaPixel* logo, int32_t logo_width)
{
    for (int32_t x = 0; x < FRAME_WIDTH; x++)
        out[x] = Compose.colours[indices[x]];
    for (int32_t x = 0; x < logo_width; x++)
        out[x] = add_saturated(out[x], logo[x]);
}

#if defined(__SSE2__)
static __m128i colour_of(uint64_t index) { return _mm_cvtsi32_si128(static_cast<int32_t>(Compose.colours[index])); }

static __m128i colours_of_four(uint64_t indices)
{
    __m128i low = _mm_unpacklo_epi32(colour_of(indices & 0xFF), colour_of((indices >> 8) & 0xFF));
    __m128i high = _mm_unpacklo_epi32(colour_of((indices >> 16) & 0xFF), colour_of((indices >> 24) & 0xFF));
    return _mm_unpacklo_epi64(low, high);
}

// Eight pixels at a time, from one read of their indices, each group of
// four gathered into a register and written once: under the logo its four
// pixels are added by SSE2's unsigned saturating byte addition, exactly the
// per-channel sum capped at 255 once the logo's top byte is masked off.
// Where the logo ends inside a group of eight, that group takes the logo
// pixel by pixel.
static void compose_row(Pixel32* out, const uint8_t* indices, const RgbaPixel* logo, int32_t logo_width)
{
    static_assert(FRAME_WIDTH % 8 == 0);
    const __m128i colour_bits = _mm_set1_epi32(0x00FFFFFF);
    auto logo_four = [&](int32_t x) {
        return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(logo + x)), colour_bits);
    };
    auto write_four = [&](int32_t x, __m128i four) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), four); };

    int32_t x = 0;
    for (; x + 8 <= logo_width; x += 8) {
        uint64_t eight;
        std::memcpy(&eight, indices + x, sizeof(eight));
        write_four(x, _mm_adds_epu8(colours_of_four(eight), logo_four(x)));
        write_four(x + 4, _mm_adds_epu8(colours_of_four(eight >> 32), logo_four(x + 4)));
    }
    for (int32_t rest = x; rest < FRAME_WIDTH; rest += 8) {
        uint64_t eight;
        std::memcpy(&eight, indices + rest, sizeof(eight));
        write_four(rest, colours_of_four(eight));
        write_four(rest + 4, colours_of_four(eight >> 32));
    }
    for (; x < logo_width; x++)
        out[x] = add_saturated(out[x], logo[x]);
}
#else
static void compose_row(Pixel32* out, const uint8_t* indices, const RgbaPixel* logo, int32_t logo_width)
{
    compose_row_scalar(out, indices, logo, logo_width);
}
#endif

template <void (*ComposeRow)(Pixel32*, const uint8_t*, const RgbaPixel*, int32_t)>
static void compose_rows_with(int32_t first, int32_t end)
{
    for (int32_t y = first; y < end; y++) {
        const RgbaPixel* logo = nullptr;
        int32_t logo_width = 0;
        if (y < Compose.logo_height) {
            logo = Compose.logo->pixels() + static_cast<size_t>(y) * static_cast<size_t>(Compose.logo->width);
            logo_width = Compose.logo_width;
        }
        ComposeRow(FrameBuffer.data() + y * FRAME_WIDTH, IndexFrame.data() + y * FRAME_WIDTH, logo, logo_width);
    }
}

void compose_rows(int32_t first, int32_t end)
{
    compose_rows_with<compose_row>(first, end);
}

void compose_frame(int32_t order, int32_t row, const Image32* logo)
{
    prepare_composition(order, row, logo);
    compose_rows(0, FRAME_HEIGHT);
}

void compose_frame_scalar(int32_t order, int32_t row, const Image32* logo)
{
    prepare_composition(order, row, logo);
    compose_rows_with<compose_row_scalar>(0, FRAME_HEIGHT);
}
