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

// A blend of two picture pixels or rows a and b, weighted `weight` and
// `rest` parts of their axis's whole (at most 256), is the rounded mean
// n = weight x a + rest x b + half the whole, below 2^16, divided by the
// whole and rounded down. The division is a multiplication's high half t
// and then (t + ((n - t) >> 1)) >> (bits - 1), where 2^bits is the least
// power of two from the whole up: exact for every 16-bit n (Granlund and
// Montgomery), and all in 16-bit lanes, which the compiler runs eight at a
// time.
struct Divider {
    uint16_t whole;
    uint16_t half;
    uint16_t multiplier;
    uint16_t first;
    uint16_t second;
};

Divider divider_for(uint32_t whole)
{
    uint16_t bits = 0;
    while ((1u << bits) < whole)
        bits++;
    return {static_cast<uint16_t>(whole), static_cast<uint16_t>(whole / 2),
            static_cast<uint16_t>((uint32_t{1} << 16) * ((1u << bits) - whole) / whole + 1),
            static_cast<uint16_t>(bits > 0 ? 1 : 0), static_cast<uint16_t>(bits > 0 ? bits - 1 : 0)};
}

inline uint8_t blend(const Divider& divide, uint8_t a, uint8_t b, uint16_t weight)
{
    auto n = static_cast<uint16_t>(weight * a + (divide.whole - weight) * b + divide.half);
    auto t = static_cast<uint16_t>(static_cast<uint32_t>(n) * divide.multiplier >> 16);
    auto step = static_cast<uint16_t>(static_cast<uint16_t>(n - t) >> divide.first);
    return static_cast<uint8_t>(static_cast<uint16_t>(t + step) >> divide.second);
}

// Output row = two picture rows scaled across, blended.
void blend_rows(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t count, uint16_t weight,
                const Divider& divide)
{
    for (size_t i = 0; i < count; i++)
        out[i] = blend(divide, a[i], b[i], weight);
}

// Output pixels = the two picture pixels each covers, gathered byte by byte
// into a and b, blended by the weight of each byte's pixel. Past a whole of
// 256 (an output width that shares no factor with the picture's, such as
// an odd window's) the sums outgrow 16 bits, and are divided plainly.
void blend_columns(const uint8_t* a, const uint8_t* b, const uint16_t* weights, uint8_t* out, size_t count,
                   uint32_t whole)
{
    if (whole > 256) {
        for (size_t i = 0; i < count; i++)
            out[i] = static_cast<uint8_t>((weights[i] * a[i] + (whole - weights[i]) * b[i] + whole / 2) / whole);
        return;
    }
    Divider divide = divider_for(whole);
    for (size_t i = 0; i < count; i++)
        out[i] = blend(divide, a[i], b[i], weights[i]);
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

// Where columns blend: the two picture pixels of each output pixel, in the
// output's layout, and the first one's weight for each of its bytes.
std::array<WideRow, 2> Gathered;
std::array<uint16_t, SHARP_MAX_WIDTH * 4> ByteWeights;

uint32_t channel(Pixel32 p, int32_t c)
{
    return p >> (16 - 8 * c) & 0xFF;
}

template <SharpLayout layout>
void put(uint8_t* out, Pixel32 p)
{
    constexpr Placement place = placement<layout>;
    if constexpr (place.bytes == 4) {
        Pixel32 rgb = p & 0xFFFFFF;
        std::memcpy(out, &rgb, 4);
    } else {
        for (int32_t c = 0; c < 3; c++)
            out[place.offset[c]] = static_cast<uint8_t>(channel(p, c));
    }
}

template <SharpLayout layout>
void weigh_columns(int32_t width)
{
    constexpr int32_t bytes = placement<layout>.bytes;
    for (int32_t x = 0; x < width; x++)
        for (int32_t i = 0; i < bytes; i++)
            ByteWeights[static_cast<size_t>(x * bytes + i)] = static_cast<uint16_t>(Columns.taps[x].weight);
}

// One row for each layout, the layout known to the compiler.
template <SharpLayout layout>
void scale_across(const Pixel32* in, int32_t picture_width, int32_t width, uint8_t* out)
{
    constexpr int32_t bytes = placement<layout>.bytes;
    if (Columns.whole == 1) {
        // A whole multiple: each picture pixel repeated.
        int32_t repeat = width / picture_width;
        for (int32_t x = 0; x < picture_width; x++)
            for (int32_t i = 0; i < repeat; i++, out += bytes)
                put<layout>(out, in[x]);
        return;
    }
    for (int32_t x = 0; x < width; x++) {
        Tap tap = Columns.taps[x];
        put<layout>(&Gathered[0][static_cast<size_t>(x * bytes)], in[tap.first]);
        // The next pixel weighs nothing at the last column.
        put<layout>(&Gathered[1][static_cast<size_t>(x * bytes)], in[std::min(tap.first + 1, picture_width - 1)]);
    }
    blend_columns(Gathered[0].data(), Gathered[1].data(), ByteWeights.data(), out,
                  static_cast<size_t>(width) * bytes, Columns.whole);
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
    Divider rows = divider_for(Rows.whole);
    weigh_columns<layout>(output.width);
    for (int32_t y = 0; y < output.height; y++) {
        uint8_t* out = output.pixels + y * output.pitch;
        Tap tap = Rows.taps[y];
        const WideRow& a = wide_row<layout>(picture, output.width, tap.first);
        if (tap.weight == Rows.whole) {
            std::memcpy(out, a.data(), row_bytes);
            continue;
        }
        const WideRow& b = wide_row<layout>(picture, output.width, tap.first + 1);
        blend_rows(a.data(), b.data(), out, row_bytes, static_cast<uint16_t>(tap.weight), rows);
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
