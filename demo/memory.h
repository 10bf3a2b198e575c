#pragma once

// The demo's working memory: process-wide, fixed in size, zero at start.

#include <array>
#include <cstdint>

#include "common/types.h"

constexpr int32_t TEXTURE_SIZE = 256 * 256;

// The finished picture, 0x00RRGGBB, top row first.
extern std::array<Pixel32, FRAME_PIXELS> FrameBuffer;

// The picture as palette indices, before composition.
extern std::array<uint8_t, FRAME_PIXELS> IndexFrame;

// The 256 x 256 index texture twice over, so that any start offset below
// 65536 plus any texel index below 65536 stays inside.
extern std::array<uint8_t, 2 * TEXTURE_SIZE> IndexedTexture;

// 256 Pixel32 entries, each channel a multiple of 4; null until set up.
extern const Pixel32* Palette;
