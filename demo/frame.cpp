#include "demo/frame.h"

#include <atomic>

#include "demo/camera.h"
#include "demo/compose.h"
#include "demo/mapper.h"
#include "demo/memory.h"
#include "platform/worker.h"

// The picture is drawn in pieces of a few rows by this thread, working down
// from the top, and the worker, working up from the bottom, each taking the
// next piece at its end until the two meet. Where they meet follows their
// speeds, so a core that something else slows down hands rows to the
// other. First the grid rows, all of them, since a cell row reads two; then
// the cell rows, each with its picture rows.
#include <cstdlib>
static int32_t GRID_PIECES = getenv("GP") ? atoi(getenv("GP")) : 26;
static int32_t CELL_PIECES = getenv("CP") ? atoi(getenv("CP")) : 25;

// Pieces handed out so far, of the step being drawn.
static std::atomic<int32_t> PiecesTaken;

// The texture's start for the frame being drawn.
static const uint8_t* FrameSource;

enum End : int32_t { FROM_TOP, FROM_BOTTOM };

// Calls draw with piece numbers from one end while pieces are left: the
// n-th piece this end takes is piece n from its end, so the two ends never
// take the same one and between them take every one.
template <End end, typename Draw>
static void draw_pieces(int32_t pieces, Draw draw)
{
    for (int32_t n = 0; PiecesTaken.fetch_add(1, std::memory_order_relaxed) < pieces; n++)
        draw(end == FROM_TOP ? n : pieces - 1 - n);
}

template <End end>
static void draw_grid_rows()
{
    draw_pieces<end>(GRID_PIECES, [](int32_t piece) {
        compute_uv_rows(piece * GRID_ROWS / GRID_PIECES, (piece + 1) * GRID_ROWS / GRID_PIECES);
    });
}

template <End end>
static void draw_cell_rows()
{
    draw_pieces<end>(CELL_PIECES, [](int32_t piece) {
        int32_t first = piece * CELL_ROWS / CELL_PIECES;
        int32_t last = (piece + 1) * CELL_ROWS / CELL_PIECES;
        render_grid_rows(FrameSource, IndexFrame.data(), first, last);
        compose_rows(CELL_HEIGHT * first, CELL_HEIGHT * last);
    });
}

void render_frame(int32_t demo_time, int32_t order, int32_t row, const Image32* logo)
{
    CameraBasis camera = compute_camera(demo_time);
    prepare_uv_grid(camera, demo_time, order, row);
    prepare_composition(order, row, logo);

    // The texture drifts one byte for every 4 units of time, modulo its size.
    uint32_t drift = static_cast<uint32_t>(demo_time >> 2) & 0xFFFF;
    FrameSource = IndexedTexture.data() + drift;

    PiecesTaken.store(0, std::memory_order_relaxed);
    worker_share(draw_grid_rows<FROM_TOP>, draw_grid_rows<FROM_BOTTOM>);
    PiecesTaken.store(0, std::memory_order_relaxed);
    worker_share(draw_cell_rows<FROM_TOP>, draw_cell_rows<FROM_BOTTOM>);
}
