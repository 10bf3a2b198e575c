#pragma once

// The capture's pictures: the 320x200 frame as it is, or scaled up with
// nearest-neighbour sampling to the 4:3 shape the demo has on screen.

#include <cstdint>

#include "common/types.h"

constexpr int32_t CAPTURE_MAX_SCALE = 8;
constexpr int32_t CAPTURE_MAX_WIDTH = FRAME_WIDTH * CAPTURE_MAX_SCALE;
constexpr int32_t CAPTURE_MAX_HEIGHT = CAPTURE_MAX_WIDTH * 3 / 4;

struct CaptureSize {
    int32_t width;
    int32_t height;
};

// Scale 0: the frame's own 320x200. Scale 1 to CAPTURE_MAX_SCALE: 320 x
// scale wide, in the 4:3 shape (scale 3: 960x720).
CaptureSize capture_picture_size(int32_t scale);

// Fills width x height 8-bit RGB pixels, top row first: the pixel at (x, y)
// is the frame's pixel at (x * 320 / width, y * 200 / height), rounded down.
void capture_scale_frame(const Pixel32* frame, CaptureSize size, uint8_t* rgb);
