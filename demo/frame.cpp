#include "demo/frame.h"

#include <array>
#include <atomic>

#include "demo/camera.h"
#include "demo/compose.h"
#include "demo/mapper.h"
#include "demo/memory.h"
#include "platform/worker.h"

// The picture is drawn by this thread, working down from the top, and the
// worker, working up from the bottom, each taking half of the rows left
// between them, again and again, until they meet: large pieces while
// there is much to do, single rows at the end. Where they meet follows
// their speeds, so a core that something else slows down leaves rows to
// the other. First the grid rows, all of them, since a cell row reads two;
// then the cell rows, each with its picture rows.

// The rows of the step being drawn that neither side has taken yet, from
// the low half (the first) up to the high half (the one past the last).
static std::atomic<uint32_t> RowsLeft;

static uint32_t rows_between(int32_t first, int32_t end)
{
    return static_cast<uint32_t>(first) | static_cast<uint32_t>(end) << 16;
}

// The texture's start for the frame being drawn.
static const uint8_t* FrameSource;

// This thread takes rows from the top, the worker from the bottom.
enum End : int32_t { FROM_TOP, FROM_BOTTOM };

// The rows each end drew in the frame being drawn.
static std::array<int32_t, 2> RowsDrawn;

// Takes half of the rows left, rounded up, from one end: false when none are.
template <End end>
static bool take_rows(int32_t& first, int32_t& last)
{
    uint32_t left = RowsLeft.load(std::memory_order_relaxed);
    for (;;) {
        int32_t top = static_cast<int32_t>(left & 0xFFFF);
        int32_t bottom = static_cast<int32_t>(left >> 16);
        if (top >= bottom)
            return false;
        int32_t half = (bottom - top + 1) / 2;
        first = end == FROM_TOP ? top : bottom - half;
        last = first + half;
        uint32_t rest = end == FROM_TOP ? rows_between(last, bottom) : rows_between(top, first);
        if (RowsLeft.compare_exchange_weak(left, rest, std::memory_order_relaxed)) {
            RowsDrawn[end] += half;
            return true;
        }
    }
}

template <End end>
static void draw_grid_rows()
{
    for (int32_t first, last; take_rows<end>(first, last);)
        compute_uv_rows(first, last);
}

template <End end>
static void draw_cell_rows()
{
    for (int32_t first, last; take_rows<end>(first, last);) {
        render_grid_rows(FrameSource, IndexFrame.data(), first, last);
        compose_rows(CELL_HEIGHT * first, CELL_HEIGHT * last);
    }
}

void render_frame(int32_t demo_time, int32_t order, int32_t row, const Image32* logo)
{
    CameraBasis camera = compute_camera(demo_time);
    prepare_uv_grid(camera, demo_time, order, row);
    prepare_composition(order, row, logo);

    // The texture drifts one byte for every 4 units of time, modulo its size.
    uint32_t drift = static_cast<uint32_t>(demo_time >> 2) & 0xFFFF;
    FrameSource = IndexedTexture.data() + drift;

    RowsDrawn = {0, 0};
    RowsLeft.store(rows_between(0, GRID_ROWS), std::memory_order_relaxed);
    worker_share(draw_grid_rows<FROM_TOP>, draw_grid_rows<FROM_BOTTOM>);
    RowsLeft.store(rows_between(0, CELL_ROWS), std::memory_order_relaxed);
    worker_share(draw_cell_rows<FROM_TOP>, draw_cell_rows<FROM_BOTTOM>);
}

FrameRowsDrawn frame_rows_drawn()
{
    return {RowsDrawn[FROM_TOP], RowsDrawn[FROM_BOTTOM]};
}
