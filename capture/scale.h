#pragma once

// The capture's pictures: the 320x200 frame as it is, or scaled sharply to
// the 4:3 shape the demo has on screen.
//
// Sharp scaling: each frame pixel first becomes a block of whole picture
// pixels (nearest neighbour, to the smallest multiple that reaches the
// size), and that picture is then filtered down to the exact size with a
// box filter: each picture pixel is the mean of the area it covers, in x
// and in y apart. The multiple drops out of that mean: a picture pixel is
// the frame's pixels weighted by how much of each its own area covers, in
// whole numbers, rounded to the nearest byte once in each direction (once
// in all at the capture's sizes, which are whole multiples across). Every
// frame pixel thus covers exactly width / 320 by height / 200 picture
// pixels, its edges blend over at most one picture pixel each, and where
// the size is a whole multiple of the frame's the picture is exactly
// nearest neighbour. (A linear filter that samples the prescaled picture
// at the picture pixels' centres, as graphics hardware does, leaves the
// frame's rows 3.56 to 3.67 pixels tall at 720 rows: close, not even.)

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
