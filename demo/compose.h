#pragma once

// Turns the IndexFrame into the finished FrameBuffer: palette expansion,
// the colour pulse of the song's position, and the logo from order 14 on.

#include <cstdint>

#include "common/types.h"

constexpr int32_t LOGO_FIRST_ORDER = 14;

// logo may be null. A logo of another size than 320 x 200 is added where
// the two overlap, its record row y on picture row y.
void compose_frame(int32_t order, int32_t row, const Image32* logo);
