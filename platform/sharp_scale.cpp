#include "platform/sharp_scale.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

namespace {

// What one output pixel takes from the picture along one direction: the
// picture pixel `first` with `weight` parts of the axis's whole, the next
// one with the rest. An output pixel is never longer than a picture pixel,
// so it meets at most these two.
struct Tap {
    int32_t first;
    uint32_t weight;
};

struct Axis {
    std::array<Tap, std::max(SHARP_MAX_WIDTH, SHARP_MAX_HEIGHT)> taps;
    uint32_t whole;
};

// Measured in units in which a picture pixel is `output` long and an output
// pixel `picture` long, output pixel p spans [p * picture, (p + 1) *
// picture) and picture pixel f spans [f * output, (f + 1) * output). Every
// bound is a multiple of their greatest common divisor, which keeps the
// weights small: at a whole multiple the whole is 1.
void axis_taps(int32_t picture, int32_t output, Axis& axis)
{
    int32_t unit = std::gcd(picture, output);
    axis.whole = static_cast<uint32_t>(picture / unit);
    for (int32_t p = 0; p < output; p++) {
        int64_t start = static_cast<int64_t>(p) * picture;
        int64_t end = start + picture;
        auto first = static_cast<int32_t>(start / output);
        int64_t boundary = static_cast<int64_t>(first + 1) * output;
        axis.taps[p] = {first, static_cast<uint32_t>((std::min(end, boundary) - start) / unit)};
    }
}

Axis Columns;
Axis Rows;

// Output row = the rounded mean of two picture rows scaled across, a and b,
// weighted `weight` and `rest` parts of the rows' whole (at most 256): the
// sum n = weight x a + rest x b + half the whole, below 2^16, divided by
// the whole and rounded down. The division is a multiplication's high half
// t and then (t + ((n - t) >> 1)) >> (bits - 1), where 2^bits is the least
// power of two from the whole up: exact for every 16-bit n (Granlund and
// Montgomery), and all in 16-bit lanes, which the compiler runs eight at a
// time.
void blend_rows(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t count, uint16_t weight, uint16_t rest,
                uint16_t whole)
{
    uint16_t bits = 0;
    while ((1u << bits) < whole)
        bits++;
    auto multiplier = static_cast<uint16_t>((uint32_t{1} << 16) * ((1u << bits) - whole) / whole + 1);
    auto first = static_cast<uint16_t>(bits > 0 ? 1 : 0);
    auto second = static_cast<uint16_t>(bits > 0 ? bits - 1 : 0);
    auto half = static_cast<uint16_t>(whole / 2);
    for (size_t i = 0; i < count; i++) {
        auto n = static_cast<uint16_t>(weight * a[i] + rest * b[i] + half);
        auto t = static_cast<uint16_t>(static_cast<uint32_t>(n) * multiplier >> 16);
        auto step = static_cast<uint16_t>(static_cast<uint16_t>(n - t) >> first);
        out[i] = static_cast<uint8_t>(static_cast<uint16_t>(t + step) >> second);
    }
}

// Where red, green and blue go in an output pixel, and its size; a fourth
// byte, if any, stays 0.
struct Placement {
    int32_t bytes;
    std::array<int32_t, 3> offset;  // of red, green, blue
};

template <SharpLayout layout>
constexpr Placement placement = layout == SharpLayout::Rgb24 ? Placement{3, {0, 1, 2}} : Placement{4, {2, 1, 0}};

// One picture row scaled across.
using WideRow = std::array<uint8_t, SHARP_MAX_WIDTH * 4>;
std::array<WideRow, 2> Wide;
std::array<int32_t, 2> WideSource;  // the picture row each holds, -1 for none

uint32_t channel(Pixel32 p, int32_t c)
{
    return p >> (16 - 8 * c) & 0xFF;
}

// One row for each layout, the layout known to the compiler.
template <SharpLayout layout>
void scale_across(const Pixel32* in, int32_t picture_width, int32_t width, uint8_t* out)
{
    constexpr Placement place = placement<layout>;
    if (place.bytes == 4)
        std::memset(out, 0, static_cast<size_t>(width) * 4);
    if (Columns.whole == 1) {
        // A whole multiple: each picture pixel repeated.
        int32_t repeat = width / picture_width;
        for (int32_t x = 0; x < picture_width; x++) {
            std::array<uint8_t, 3> rgb = {static_cast<uint8_t>(channel(in[x], 0)),
                                          static_cast<uint8_t>(channel(in[x], 1)),
                                          static_cast<uint8_t>(channel(in[x], 2))};
            for (int32_t i = 0; i < repeat; i++, out += place.bytes) {
                for (int32_t c = 0; c < 3; c++)
                    out[place.offset[c]] = rgb[c];
            }
        }
        return;
    }
    uint32_t half = Columns.whole / 2;
    for (int32_t x = 0; x < width; x++, out += place.bytes) {
        Tap tap = Columns.taps[x];
        Pixel32 a = in[tap.first];
        Pixel32 b = in[std::min(tap.first + 1, picture_width - 1)];  // weighs nothing at the last column
        for (int32_t c = 0; c < 3; c++)
            out[place.offset[c]] = static_cast<uint8_t>(
                (tap.weight * channel(a, c) + (Columns.whole - tap.weight) * channel(b, c) + half) / Columns.whole);
    }
}

template <SharpLayout layout>
const WideRow& wide_row(SharpPicture picture, int32_t width, int32_t row)
{
    for (int32_t i = 0; i < 2; i++)
        if (WideSource[i] == row)
            return Wide[i];
    // Rows are asked for from the top down: the older of the two goes.
    int32_t slot = WideSource[0] < WideSource[1] ? 0 : 1;
    WideSource[slot] = row;
    const auto* pixels = reinterpret_cast<const uint8_t*>(picture.pixels) + row * picture.pitch;
    scale_across<layout>(reinterpret_cast<const Pixel32*>(pixels), picture.width, width, Wide[slot].data());
    return Wide[slot];
}

template <SharpLayout layout>
void scale_rows(SharpPicture picture, const SharpOutput& output)
{
    auto row_bytes = static_cast<size_t>(output.width) * static_cast<size_t>(placement<layout>.bytes);
    for (int32_t y = 0; y < output.height; y++) {
        uint8_t* out = output.pixels + y * output.pitch;
        Tap tap = Rows.taps[y];
        const WideRow& a = wide_row<layout>(picture, output.width, tap.first);
        if (tap.weight == Rows.whole) {
            std::memcpy(out, a.data(), row_bytes);
            continue;
        }
        const WideRow& b = wide_row<layout>(picture, output.width, tap.first + 1);
        blend_rows(a.data(), b.data(), out, row_bytes, static_cast<uint16_t>(tap.weight),
                   static_cast<uint16_t>(Rows.whole - tap.weight), static_cast<uint16_t>(Rows.whole));
    }
}

}  // namespace

bool sharp_scale_fits(int32_t picture_width, int32_t picture_height, int32_t width, int32_t height)
{
    return picture_width > 0 && picture_height > 0 && picture_height <= SHARP_MAX_PICTURE_HEIGHT
        && width >= picture_width && width <= SHARP_MAX_WIDTH && height >= picture_height
        && height <= SHARP_MAX_HEIGHT;
}

void sharp_scale(SharpPicture picture, const SharpOutput& output)
{
    axis_taps(picture.width, output.width, Columns);
    axis_taps(picture.height, output.height, Rows);
    WideSource = {-1, -1};
    if (output.layout == SharpLayout::Rgb24)
        scale_rows<SharpLayout::Rgb24>(picture, output);
    else
        scale_rows<SharpLayout::Xrgb32>(picture, output);
}
