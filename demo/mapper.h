#pragma once

// Spreads the frame's grid of texture coordinates over the picture: each
// cell of 16 x 2 pixels is interpolated bilinearly by forward differencing,
// one addition and one byte fetch per pixel.

#include <cstdint>

// source: a 256 x 256 index texture (texel at 256 v + u), possibly offset
// into the doubled IndexedTexture; destination: 320 x 200 palette indices.
void render_grid(const uint8_t* source, uint8_t* destination);
