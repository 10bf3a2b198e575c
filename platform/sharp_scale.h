#pragma once

// A low-resolution picture scaled sharply, in software, to any larger size:
// for a video, and for screens whose own scaling is nearest neighbour.
//
// Each picture pixel first becomes a block of whole output pixels (nearest
// neighbour, to the smallest multiple that reaches the size), and that
// block picture is then filtered down to the exact size with a box filter:
// each output pixel is the mean of the area it covers, in x and in y apart.
// The multiple drops out of that mean: an output pixel is the picture's
// pixels weighted by how much of each its own area covers, in whole
// numbers, rounded to the nearest byte once in each direction (once in all
// where the width is a whole multiple). Every picture pixel thus covers
// exactly width / picture width by height / picture height output pixels,
// its edges blend over at most one output pixel each, and where the size is
// a whole multiple of the picture's the output is exactly nearest
// neighbour. (A linear filter that samples the block picture at the output
// pixels' centres, as graphics hardware does, leaves 200 rows 3.56 to 3.67
// pixels tall at 720 rows: close, not even.)

#include <cstddef>
#include <cstdint>

#include "common/types.h"

// The largest output, in each direction, and the tallest picture (its rows
// are blended in 16-bit arithmetic).
constexpr int32_t SHARP_MAX_WIDTH = 8192;
constexpr int32_t SHARP_MAX_HEIGHT = 8192;
constexpr int32_t SHARP_MAX_PICTURE_HEIGHT = 256;

enum class SharpLayout {
    Rgb24,  // bytes R, G, B
    Xrgb32, // Pixel32's own layout: 0x00RRGGBB, little-endian
    Rgba32, // bytes R, G, B, 255: a web canvas's opaque pixels
};

struct SharpPicture {
    const Pixel32* pixels;  // top row first
    ptrdiff_t pitch;        // bytes from one row to the next
    int32_t width;
    int32_t height;
};

struct SharpOutput {
    uint8_t* pixels;  // top row first
    ptrdiff_t pitch;  // bytes from one row to the next
    int32_t width;    // from the picture's width to SHARP_MAX_WIDTH
    int32_t height;   // from the picture's height to SHARP_MAX_HEIGHT
    SharpLayout layout;
};

// Whether sharp_scale can fill an output of width x height from a picture of
// picture_width x picture_height.
bool sharp_scale_fits(int32_t picture_width, int32_t picture_height, int32_t width, int32_t height);

// Fills the output with the picture scaled sharply.
void sharp_scale(SharpPicture picture, const SharpOutput& output);
