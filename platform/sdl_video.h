#pragma once

// How the SDL implementation shows a picture. There is no real mode switch:
// the window covers the desktop and the picture is scaled into it.
//
// TUNNEL_PIXEL_LAYOUT picks the pixel layout the device reports and
// accepts: rgb32 (the default), bgr32, rgb24, bgr24, rgb565, bgr565, rgb555
// or bgr555. Display modes of any other depth are refused.

#include <cstdint>

struct ScreenRect {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// The largest rectangle of 4:3 shape, the shape a low-resolution picture
// had on the screens of its time, centred in an output of the given size.
ScreenRect sdl_letterbox(int32_t output_width, int32_t output_height);
