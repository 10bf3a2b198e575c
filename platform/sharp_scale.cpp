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

// The rounded mean n / whole of a blend's sum n, as a multiplication by
// 2^40 / whole rounded up and a shift. Exact while n x (the rounding's
// excess, below the whole) stays below 2^40: sums reach 256 wholes, and
// wholes stay below 2^14.
static_assert(SHARP_MAX_WIDTH < 1 << 14 && SHARP_MAX_PICTURE_HEIGHT < 1 << 14);
struct Divisor {
    uint32_t whole;
    uint64_t reciprocal;
};

constexpr Divisor divisor_for(uint32_t whole)
{
    return {whole, ((uint64_t{1} << 40) + whole - 1) / whole};
}

inline uint32_t divide(const Divisor& by, uint32_t n)
{
    return static_cast<uint32_t>(n * by.reciprocal >> 40);
}

struct Axis {
    std::array<Tap, std::max(SHARP_MAX_WIDTH, SHARP_MAX_HEIGHT)> taps;
    Divisor divisor;
};

// Measured in units in which a picture pixel is `output` long and an output
// pixel `picture` long, output pixel p spans [p * picture, (p + 1) *
// picture) and picture pixel f spans [f * output, (f + 1) * output). Every
// bound is a multiple of their greatest common divisor, which keeps the
// weights small: at a whole multiple the whole is 1.
void axis_taps(int32_t picture, int32_t output, Axis& axis)
{
    int32_t unit = std::gcd(picture, output);
    axis.divisor = divisor_for(static_cast<uint32_t>(picture / unit));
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

// A row across, as runs: `length` output pixels that each lie within
// picture pixel `first` (weight: the whole), or a single one across the
// edge between `first` and the next (weight: the first's part). Every row
// of a picture has the same runs.
struct Run {
    int32_t first;
    uint32_t weight;
    int32_t length;
};

std::array<Run, SHARP_MAX_WIDTH> Runs;
int32_t RunCount;

void columns_to_runs(int32_t width)
{
    RunCount = 0;
    for (int32_t x = 0; x < width; x++) {
        Tap tap = Columns.taps[x];
        Run* last = RunCount > 0 ? &Runs[RunCount - 1] : nullptr;
        if (last && tap.weight == Columns.divisor.whole && last->weight == tap.weight && last->first == tap.first)
            last->length++;
        else
            Runs[RunCount++] = {tap.first, tap.weight, 1};
    }
}

uint32_t channel(Pixel32 p, int32_t c)
{
    return p >> (16 - 8 * c) & 0xFF;
}

// The rounded mean of two pixels, channel by channel: `weight` parts of
// the axis's whole of a, the rest of b.
Pixel32 blend(Pixel32 a, Pixel32 b, uint32_t weight, const Divisor& by)
{
    Pixel32 mixed = 0;
    for (int32_t c = 0; c < 3; c++)
        mixed |= divide(by, weight * channel(a, c) + (by.whole - weight) * channel(b, c) + by.whole / 2)
                 << (16 - 8 * c);
    return mixed;
}

template <SharpLayout layout>
constexpr int32_t BYTES = layout == SharpLayout::Rgb24 ? 3 : 4;

template <SharpLayout layout>
void put(uint8_t* out, Pixel32 p)
{
    if constexpr (layout == SharpLayout::Xrgb32) {
        Pixel32 rgb = p & 0xFFFFFF;
        std::memcpy(out, &rgb, 4);
    } else if constexpr (layout == SharpLayout::Rgba32) {
        uint32_t rgba = 0xFF000000 | (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
        std::memcpy(out, &rgba, 4);
    } else {
        for (int32_t c = 0; c < 3; c++)
            out[c] = static_cast<uint8_t>(channel(p, c));
    }
}

// A whole of at most 256 parts, divided by in 16-bit arithmetic: the
// rounded mean n = weight x a + rest x b + half the whole of two bytes is
// then below 2^16, and n / whole rounded down is a multiplication's high
// half t and then (t + ((n - t) >> 1)) >> (bits - 1), where 2^bits is the
// least power of two from the whole up: exact for every 16-bit n (Granlund
// and Montgomery), and all in 16-bit lanes, which the compiler runs eight
// at a time.
constexpr uint32_t SHORT_WHOLE_MAX = 256;

struct ShortDivisor {
    uint16_t whole;
    uint16_t half;
    uint16_t multiplier;
    uint16_t first;
    uint16_t second;
};

ShortDivisor short_divisor(uint32_t whole)
{
    uint16_t bits = 0;
    while ((1u << bits) < whole)
        bits++;
    return {static_cast<uint16_t>(whole), static_cast<uint16_t>(whole / 2),
            static_cast<uint16_t>((uint32_t{1} << 16) * ((1u << bits) - whole) / whole + 1),
            static_cast<uint16_t>(bits > 0 ? 1 : 0), static_cast<uint16_t>(bits > 0 ? bits - 1 : 0)};
}

inline uint8_t short_mean(uint16_t weight, uint8_t a, uint8_t b, const ShortDivisor& by)
{
    auto n = static_cast<uint16_t>(weight * a + (by.whole - weight) * b + by.half);
    auto t = static_cast<uint16_t>(static_cast<uint32_t>(n) * by.multiplier >> 16);
    auto step = static_cast<uint16_t>(static_cast<uint16_t>(n - t) >> by.first);
    return static_cast<uint8_t>(static_cast<uint16_t>(t + step) >> by.second);
}

// The runs across an edge, for a whole that short_mean divides: where each
// is among the runs, and its weight once for each of a pixel's bytes.
std::array<int32_t, SHARP_MAX_WIDTH> EdgeRuns;
std::array<uint16_t, SHARP_MAX_WIDTH * 4> EdgeWeights;
int32_t EdgeCount;
ShortDivisor ColumnDivisor;
ShortDivisor RowDivisor;  // the rows' whole: a picture is at most 256 tall

void runs_to_edges()
{
    EdgeCount = 0;
    if (Columns.divisor.whole > SHORT_WHOLE_MAX)
        return;
    ColumnDivisor = short_divisor(Columns.divisor.whole);
    for (int32_t i = 0; i < RunCount; i++) {
        if (Runs[i].weight == Columns.divisor.whole)
            continue;
        EdgeRuns[EdgeCount] = i;
        for (int32_t c = 0; c < 4; c++)
            EdgeWeights[EdgeCount * 4 + c] = static_cast<uint16_t>(Runs[i].weight);
        EdgeCount++;
    }
}

// A picture row across: each run's pixel, or the blend across its edge.
// Rows are asked for from the top down, at most two at a time.
using RunRow = std::array<Pixel32, SHARP_MAX_WIDTH>;
std::array<RunRow, 2> Across;
std::array<int32_t, 2> AcrossSource;  // the picture row each holds, -1 for none
RunRow Between;                       // two of them blended
RunRow EdgeLeft;                      // the pixels on each side of the edges
RunRow EdgeRight;

const RunRow& across(SharpPicture picture, int32_t row)
{
    for (int32_t i = 0; i < 2; i++)
        if (AcrossSource[i] == row)
            return Across[i];
    int32_t slot = AcrossSource[0] < AcrossSource[1] ? 0 : 1;
    AcrossSource[slot] = row;
    const auto* in = reinterpret_cast<const Pixel32*>(reinterpret_cast<const uint8_t*>(picture.pixels) + row * picture.pitch);
    RunRow& out = Across[slot];
    if (Columns.divisor.whole > SHORT_WHOLE_MAX) {
        for (int32_t i = 0; i < RunCount; i++) {
            Run run = Runs[i];
            out[i] = run.weight == Columns.divisor.whole
                ? in[run.first] : blend(in[run.first], in[run.first + 1], run.weight, Columns.divisor);
        }
        return out;
    }
    // Every run's first pixel, then the edges' blends all together, byte by
    // byte, put in place over theirs.
    for (int32_t i = 0; i < RunCount; i++)
        out[i] = in[Runs[i].first];
    for (int32_t k = 0; k < EdgeCount; k++) {
        int32_t first = Runs[EdgeRuns[k]].first;
        EdgeLeft[k] = in[first];
        EdgeRight[k] = in[first + 1];
    }
    const auto* x = reinterpret_cast<const uint8_t*>(EdgeLeft.data());
    const auto* y = reinterpret_cast<const uint8_t*>(EdgeRight.data());
    auto* mixed = reinterpret_cast<uint8_t*>(EdgeLeft.data());
    for (size_t i = 0; i < static_cast<size_t>(EdgeCount) * 4; i++)
        mixed[i] = short_mean(EdgeWeights[i], x[i], y[i], ColumnDivisor);
    for (int32_t k = 0; k < EdgeCount; k++)
        out[EdgeRuns[k]] = EdgeLeft[k];
    return out;
}

// Two run rows blended byte by byte, `weight` parts of the rows' whole of
// a (at most 256 parts: a picture is at most that tall).
void blend_rows(const RunRow& a, const RunRow& b, uint32_t weight, RunRow& out)
{
    auto w = static_cast<uint16_t>(weight);
    const auto* x = reinterpret_cast<const uint8_t*>(a.data());
    const auto* y = reinterpret_cast<const uint8_t*>(b.data());
    auto* mixed = reinterpret_cast<uint8_t*>(out.data());
    for (size_t i = 0; i < static_cast<size_t>(RunCount) * 4; i++)
        mixed[i] = short_mean(w, x[i], y[i], RowDivisor);
}

// One output row: each run's pixel repeated.
template <SharpLayout layout>
void expand(const RunRow& runs, uint8_t* out)
{
    for (int32_t i = 0; i < RunCount; i++) {
        Pixel32 p = runs[i];
        for (int32_t k = 0; k < Runs[i].length; k++, out += BYTES<layout>)
            put<layout>(out, p);
    }
}

// Output rows within one picture row are all alike: made once, here, and
// copied (reading the output back could be slow: it may be the screen's).
std::array<uint8_t, SHARP_MAX_WIDTH * 4> Repeated;

template <SharpLayout layout>
void scale_rows(SharpPicture picture, const SharpOutput& output)
{
    auto row_bytes = static_cast<size_t>(output.width) * BYTES<layout>;
    int32_t repeated = -1;  // the picture row in Repeated
    for (int32_t y = 0; y < output.height; y++) {
        uint8_t* out = output.pixels + y * output.pitch;
        Tap tap = Rows.taps[y];
        if (tap.weight != Rows.divisor.whole) {
            const RunRow& a = across(picture, tap.first);
            blend_rows(a, across(picture, tap.first + 1), tap.weight, Between);
            expand<layout>(Between, out);
            continue;
        }
        if (tap.first != repeated) {
            expand<layout>(across(picture, tap.first), Repeated.data());
            repeated = tap.first;
        }
        std::memcpy(out, Repeated.data(), row_bytes);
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
    columns_to_runs(output.width);
    runs_to_edges();
    RowDivisor = short_divisor(Rows.divisor.whole);
    AcrossSource = {-1, -1};
    switch (output.layout) {
    case SharpLayout::Rgb24:
        scale_rows<SharpLayout::Rgb24>(picture, output);
        break;
    case SharpLayout::Xrgb32:
        scale_rows<SharpLayout::Xrgb32>(picture, output);
        break;
    case SharpLayout::Rgba32:
        scale_rows<SharpLayout::Rgba32>(picture, output);
        break;
    }
}
