#pragma once

// One frame of the tunnel, from the clock and the song position to the
// finished FrameBuffer: camera and grid, texture mapping, composition.
// The demo and the capture program both draw through it.

#include <cstdint>

#include "common/types.h"

// Needs the tables, the IndexedTexture and the Palette set up. logo may be null.
void render_frame(int32_t demo_time, int32_t order, int32_t row, const Image32* logo);

// How the last frame's rows were shared out, grid rows and cell rows
// together: those the calling thread drew and those the worker drew (none
// when it took no part, or the platform has no worker).
struct FrameRowsDrawn {
    int32_t here;
    int32_t worker;
};
FrameRowsDrawn frame_rows_drawn();
