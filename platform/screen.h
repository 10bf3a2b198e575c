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

// Sharp scaling of a frame_width x frame_height picture into a rectangle of
// rect_width x rect_height: each pixel first becomes a block of x by y
// pixels (nearest neighbour), the smallest whole numbers that reach the
// rectangle, and that picture is then filtered linearly down to the
// rectangle. Every picture pixel covers the same area, and an edge between
// two of them blends over at most one screen pixel. Where the rectangle is
// itself a whole multiple, the block is exactly the screen's pixels.
struct ScreenScale {
    int32_t x;
    int32_t y;
};
ScreenScale screen_prescale(int32_t frame_width, int32_t frame_height, int32_t rect_width, int32_t rect_height);

// The size of a window for a frame: the largest whole multiple of 320x240
// (the frame's 4:3 shape) that fits in about 80 % of the screen, at least
// 320x240.
ScreenRect screen_window_size(int32_t screen_width, int32_t screen_height);

// Pictures one refresh of the screen apart, so that the demo runs at the
// screen's pace instead of spinning a core: the milliseconds to wait after
// a flip that came since_last microseconds after the one before, on a
// screen refreshed rate times a second (60 where the rate is unknown or
// implausible). A flip that waited for the refresh itself leaves nothing
// to wait.
uint32_t screen_pace_wait(uint64_t since_last, int32_t rate);
