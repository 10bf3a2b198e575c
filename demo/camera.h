#pragma once

// Once per frame: a camera that turns with time, one ray per grid point,
// each stretched by wobbles that follow the song and mapped onto a tunnel
// around the z axis, giving the texture coordinates of 101 x 21 points.

#include <array>
#include <cstdint>

#include "demo/tables.h"

constexpr int32_t GRID_POINTS = GRID_ROWS * GRID_COLUMNS;

struct Vector3 {
    int32_t x;
    int32_t y;
    int32_t z;
};

// The rotation's three axes in 1.15 fixed point (32768 is 1.0).
struct CameraBasis {
    Vector3 right;    // increasing grid column
    Vector3 down;     // increasing grid row, down the picture
    Vector3 forward;  // the view; the camera plane lies 32768 units along it
};

// 8.8 texture coordinates of grid point (row I, column j) at entry 21 I + j:
// bits 8-15 of u give the texture column, bits 8-15 of v the texture row.
struct UvPlanes {
    std::array<int32_t, GRID_POINTS> u;
    std::array<int32_t, GRID_POINTS> v;
};

extern UvPlanes UvGrid;
extern std::array<Vector3, GRID_COLUMNS> ColumnVectors;

CameraBasis compute_camera(int32_t demo_time);
void compute_uv_grid(const CameraBasis& camera, int32_t demo_time, int32_t order, int32_t row);

// compute_uv_grid in two steps, for callers that share the rows between
// threads: the frame's ColumnVectors and common values first, then grid
// rows first to end - 1, each row exactly once and in any order.
void prepare_uv_grid(const CameraBasis& camera, int32_t demo_time, int32_t order, int32_t row);
void compute_uv_rows(int32_t first, int32_t end);
