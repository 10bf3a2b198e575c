#include "demo/frame.h"

#include "demo/camera.h"
#include "demo/compose.h"
#include "demo/mapper.h"
#include "demo/memory.h"
#include "platform/worker.h"

// The picture is drawn in two halves at once, the upper one here and the
// lower one by the worker: each half's grid rows, then its cells, then its
// picture rows. The cell row across the middle needs a grid row from each
// half, so it is drawn last, once both are there.
static constexpr int32_t MIDDLE_CELL_ROW = CELL_ROWS / 2;

// The texture's start for the frame being drawn.
static const uint8_t* FrameSource;

static void draw_band(int32_t first_grid_row, int32_t end_grid_row, int32_t first_cell_row, int32_t end_cell_row)
{
    compute_uv_rows(first_grid_row, end_grid_row);
    render_grid_rows(FrameSource, IndexFrame.data(), first_cell_row, end_cell_row);
    compose_rows(CELL_HEIGHT * first_cell_row, CELL_HEIGHT * end_cell_row);
}

static void draw_lower_half()
{
    draw_band(MIDDLE_CELL_ROW + 1, GRID_ROWS, MIDDLE_CELL_ROW + 1, CELL_ROWS);
}

void render_frame(int32_t demo_time, int32_t order, int32_t row, const Image32* logo)
{
    CameraBasis camera = compute_camera(demo_time);
    prepare_uv_grid(camera, demo_time, order, row);
    prepare_composition(order, row, logo);

    // The texture drifts one byte for every 4 units of time, modulo its size.
    uint32_t drift = static_cast<uint32_t>(demo_time >> 2) & 0xFFFF;
    FrameSource = IndexedTexture.data() + drift;

    worker_offer(draw_lower_half);
    draw_band(0, MIDDLE_CELL_ROW + 1, 0, MIDDLE_CELL_ROW);
    worker_finish();

    render_grid_rows(FrameSource, IndexFrame.data(), MIDDLE_CELL_ROW, MIDDLE_CELL_ROW + 1);
    compose_rows(CELL_HEIGHT * MIDDLE_CELL_ROW, CELL_HEIGHT * (MIDDLE_CELL_ROW + 1));
}
