#include "capture/scale.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "platform/screen.h"

namespace {

// What one picture pixel takes from the frame along one direction: the
// frame pixel `first` with `weight` parts of the axis's whole, the next one
// with the rest. A picture pixel is never longer than a frame pixel, so it
// meets at most these two.
struct Tap {
    int32_t first;
    uint32_t weight;
};

struct Axis {
    std::array<Tap, CAPTURE_MAX_WIDTH> taps;
    uint32_t whole;
};

// Measured in units in which a frame pixel is `picture` long and a picture
// pixel `frame` long, picture pixel p spans [p * frame, (p + 1) * frame)
// and frame pixel f spans [f * picture, (f + 1) * picture). Every bound is
// a multiple of their greatest common divisor, which keeps the weights
// small: at a whole multiple the whole is 1.
void axis_taps(int32_t frame, int32_t picture, Axis& axis)
{
    int32_t unit = std::gcd(frame, picture);
    axis.whole = static_cast<uint32_t>(frame / unit);
    for (int32_t p = 0; p < picture; p++) {
        int64_t start = static_cast<int64_t>(p) * frame;
        int64_t end = start + frame;
        auto first = static_cast<int32_t>(start / picture);
        int64_t boundary = static_cast<int64_t>(first + 1) * picture;
        axis.taps[p] = {first, static_cast<uint32_t>((std::min(end, boundary) - start) / unit)};
    }
}

Axis Columns;
Axis Rows;

// Picture row = the rounded mean of two frame rows scaled across, a and b,
// weighted `weight` and `rest` parts of the rows' whole (at most 200): the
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

// One frame row scaled across, as 8-bit RGB.
using WideRow = std::array<uint8_t, CAPTURE_MAX_WIDTH * 3>;
std::array<WideRow, 2> Wide;
std::array<int32_t, 2> WideSource;  // the frame row each holds, -1 for none

uint32_t channel(Pixel32 p, int32_t c)
{
    return p >> (16 - 8 * c) & 0xFF;
}

void scale_across(const Pixel32* in, int32_t width, uint8_t* out)
{
    if (Columns.whole == 1) {
        // A whole multiple: each frame pixel repeated.
        int32_t repeat = width / FRAME_WIDTH;
        for (int32_t x = 0; x < FRAME_WIDTH; x++) {
            auto r = static_cast<uint8_t>(channel(in[x], 0));
            auto g = static_cast<uint8_t>(channel(in[x], 1));
            auto b = static_cast<uint8_t>(channel(in[x], 2));
            for (int32_t i = 0; i < repeat; i++, out += 3) {
                out[0] = r;
                out[1] = g;
                out[2] = b;
            }
        }
        return;
    }
    uint32_t half = Columns.whole / 2;
    for (int32_t x = 0; x < width; x++) {
        Tap tap = Columns.taps[x];
        Pixel32 a = in[tap.first];
        Pixel32 b = in[std::min(tap.first + 1, FRAME_WIDTH - 1)];  // weighs nothing at the last column
        for (int32_t c = 0; c < 3; c++)
            out[3 * x + c] = static_cast<uint8_t>(
                (tap.weight * channel(a, c) + (Columns.whole - tap.weight) * channel(b, c) + half) / Columns.whole);
    }
}

const WideRow& wide_row(const Pixel32* frame, int32_t width, int32_t row)
{
    for (int32_t i = 0; i < 2; i++)
        if (WideSource[i] == row)
            return Wide[i];
    // Rows are asked for from the top down: the older of the two goes.
    int32_t slot = WideSource[0] < WideSource[1] ? 0 : 1;
    WideSource[slot] = row;
    scale_across(frame + row * FRAME_WIDTH, width, Wide[slot].data());
    return Wide[slot];
}

}  // namespace

CaptureSize capture_picture_size(int32_t scale)
{
    if (scale == 0)
        return {FRAME_WIDTH, FRAME_HEIGHT};
    // The screen's rule for the 4:3 shape: the largest such rectangle in a
    // square of the picture's width is the full width at 3/4 of its height.
    int32_t width = FRAME_WIDTH * scale;
    return {width, screen_letterbox(width, width).height};
}

void capture_scale_frame(const Pixel32* frame, CaptureSize size, uint8_t* rgb)
{
    axis_taps(FRAME_WIDTH, size.width, Columns);
    axis_taps(FRAME_HEIGHT, size.height, Rows);
    WideSource = {-1, -1};

    auto row_bytes = static_cast<size_t>(size.width) * 3;
    for (int32_t y = 0; y < size.height; y++) {
        uint8_t* out = rgb + y * row_bytes;
        Tap tap = Rows.taps[y];
        const WideRow& a = wide_row(frame, size.width, tap.first);
        if (tap.weight == Rows.whole) {
            std::memcpy(out, a.data(), row_bytes);
            continue;
        }
        const WideRow& b = wide_row(frame, size.width, tap.first + 1);
        blend_rows(a.data(), b.data(), out, row_bytes, static_cast<uint16_t>(tap.weight),
                   static_cast<uint16_t>(Rows.whole - tap.weight), static_cast<uint16_t>(Rows.whole));
    }
}
