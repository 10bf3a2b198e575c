#pragma once

// The capture's pictures: the 320x200 frame as it is, or scaled sharply to
// the 4:3 shape the demo has on screen.
//
// Sharp scaling as the platform layer does it for screens whose own
// scaling is nearest neighbour (platform/sharp_scale.h): every frame pixel
// covers exactly width / 320 by height / 200 picture pixels, and where the
// size is a whole multiple of the frame's the picture is exactly nearest
// neighbour.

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

// Fills width x height 8-bit RGB pixels, top row first, with the frame
// scaled sharply. The size is from 320x200 to CAPTURE_MAX_WIDTH x
// CAPTURE_MAX_HEIGHT in each direction.
void capture_scale_frame(const Pixel32* frame, CaptureSize size, uint8_t* rgb);
