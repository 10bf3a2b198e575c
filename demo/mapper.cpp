#include "demo/mapper.h"

#include "common/types.h"
#include "demo/camera.h"

static constexpr int32_t CELL_WIDTH = 16;
static constexpr int32_t CELL_HEIGHT = 2;
static constexpr int32_t CELL_ROWS = GRID_ROWS - 1;
static constexpr int32_t CELL_COLUMNS = GRID_COLUMNS - 1;

// u and v travel together in one 32-bit accumulator, u in the upper half and
// v in the lower, both 8.8; a borrow or carry out of v runs on into u's fraction.
static uint32_t pack(int32_t u, int32_t v)
{
    return static_cast<uint32_t>(u) * 65536u + static_cast<uint32_t>(v);
}

// Differences are shifted (rounding toward minus infinity) before they are combined.
static int32_t delta(int32_t to, int32_t from, int32_t shift) { return wrap_sub(to, from) >> shift; }

void render_grid(const uint8_t* source, uint8_t* destination)
{
    const int32_t* u = UvGrid.u.data();
    const int32_t* v = UvGrid.v.data();

    for (int32_t r = 0; r < CELL_ROWS; r++) {
        for (int32_t c = 0; c < CELL_COLUMNS; c++) {
            int32_t tl = r * GRID_COLUMNS + c;
            int32_t tr = tl + 1;
            int32_t bl = tl + GRID_COLUMNS;
            int32_t br = bl + 1;

            int32_t dul = delta(u[bl], u[tl], 1), dvl = delta(v[bl], v[tl], 1);
            int32_t dur = delta(u[br], u[tr], 1), dvr = delta(v[br], v[tr], 1);

            uint32_t acc = pack(u[tl], v[tl]);
            uint32_t step = pack(delta(u[tr], u[tl], 4), delta(v[tr], v[tl], 4));
            uint32_t row_step = pack(dul, dvl);
            uint32_t step_change = pack(wrap_sub(dur, dul) >> 4, wrap_sub(dvr, dvl) >> 4);

            uint8_t* out = destination + (CELL_HEIGHT * r) * FRAME_WIDTH + CELL_WIDTH * c;
            for (int32_t y = 0; y < CELL_HEIGHT; y++) {
                uint32_t a = acc;
                for (int32_t x = 0; x < CELL_WIDTH; x++) {
                    // Texture row from bits 8-15, column from bits 24-31.
                    out[x] = source[((a >> 8) & 0xFF) << 8 | a >> 24];
                    a += step;
                }
                out += FRAME_WIDTH;
                acc += row_step;
                step += step_change;
            }
        }
    }
}
