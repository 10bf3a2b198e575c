#pragma once

// Turns the IndexFrame into the finished FrameBuffer: palette expansion,
// the colour pulse of the song's position, and the logo from order 14 on.

#include <cstdint>

#include "common/types.h"

constexpr int32_t LOGO_FIRST_ORDER = 14;

// logo may be null. A logo of another size than 320 x 200 is added where
// the two overlap, its record row y on picture row y.
void compose_frame(int32_t order, int32_t row, const Image32* logo);

// compose_frame in two steps, for callers that share the picture between
// threads: the frame's colours and logo first, then picture rows first to
// end - 1, each row once and in any order.
void prepare_composition(int32_t order, int32_t row, const Image32* logo);
void compose_rows(int32_t first, int32_t end);

// compose_frame one pixel at a time: what targets without SSE2 run, and the
// reference the vector code is tested against.
void compose_frame_scalar(int32_t order, int32_t row, const Image32* logo);
