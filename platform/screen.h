#pragma once

// Where a low-resolution picture goes on a screen of any size: the shape it
// had on the screens of its time, and the whole-number scales that keep its
// pixels even. Pure arithmetic, the same on every platform.

#include <cstdint>

struct ScreenRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// The largest rectangle of 4:3 shape centred in an output of the given size.
ScreenRect screen_letterbox(int32_t output_width, int32_t output_height);
