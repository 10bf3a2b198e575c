#pragma once

// Spreads the frame's grid of texture coordinates over the picture: each
// cell of 16 x 2 pixels is interpolated bilinearly by forward differencing,
// one addition and one byte fetch per pixel.

#include <cstdint>

#include "demo/tables.h"

// Cell row r covers picture rows 2r and 2r + 1 and reads grid rows r and r + 1.
constexpr int32_t CELL_ROWS = GRID_ROWS - 1;
constexpr int32_t CELL_HEIGHT = 2;

// source: a 256 x 256 index texture (texel at 256 v + u), possibly offset
// into the doubled IndexedTexture; destination: 320 x 200 palette indices.
void render_grid(const uint8_t* source, uint8_t* destination);

// Cell rows first to end - 1 only, for callers that share the picture
// between threads.
void render_grid_rows(const uint8_t* source, uint8_t* destination, int32_t first, int32_t end);

// render_grid one pixel at a time: what targets without SSE2 run, and the
// reference the vector code is tested against.
void render_grid_scalar(const uint8_t* source, uint8_t* destination);
