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

// The rounded mean of two frame rows, indexed by weight times one row's
// byte plus the rest times the other's plus half the whole: that sum
// divided by the rows' whole. The sums stay below 256 times the whole.
std::array<uint8_t, 256 * FRAME_HEIGHT> RowMean;

void fill_row_means(uint32_t whole)
{
    for (uint32_t sum = 0; sum < 256 * whole; sum++)
        RowMean[sum] = static_cast<uint8_t>(sum / whole);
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
    fill_row_means(Rows.whole);
    uint32_t half = Rows.whole / 2;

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
        uint32_t rest = Rows.whole - tap.weight;
        for (size_t i = 0; i < row_bytes; i++)
            out[i] = RowMean[tap.weight * a[i] + rest * b[i] + half];
    }
}
