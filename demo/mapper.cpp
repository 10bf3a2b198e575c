#include "demo/mapper.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/types.h"
#include "demo/camera.h"

static constexpr int32_t CELL_WIDTH = 16;
static constexpr int32_t CELL_COLUMNS = GRID_COLUMNS - 1;

// u and v travel together in one 32-bit accumulator, u in the upper half and
// v in the lower, both 8.8; a borrow or carry out of v runs on into u's fraction.
static uint32_t pack(int32_t u, int32_t v)
{
    return static_cast<uint32_t>(u) * 65536u + static_cast<uint32_t>(v);
}

// Differences are shifted (rounding toward minus infinity) before they are combined.
static int32_t delta(int32_t to, int32_t from, int32_t shift) { return wrap_sub(to, from) >> shift; }

// Every cell from its own four corners: the start, the step along its top
// row, the step down its left edge and the change of step from one pixel
// row to the next, all packed like the accumulator; then each pixel row of
// the cell, one addition and one byte fetch per pixel.
static void map_cells_scalar(const uint8_t* source, uint8_t* destination, int32_t first, int32_t end)
{
    const int32_t* u = UvGrid.u.data();
    const int32_t* v = UvGrid.v.data();

    for (int32_t r = first; r < end; r++) {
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
                    out[x] = source[(a & 0xFF00) | a >> 24];
                    a += step;
                }
                out += FRAME_WIDTH;
                acc += row_step;
                step += step_change;
            }
        }
    }
}

#if defined(__SSE2__)
static constexpr int32_t LANES = 4;
static_assert(CELL_COLUMNS % LANES == 0);

static __m128i load_lanes(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

static __m128i delta_lanes(__m128i to, __m128i from, int32_t shift)
{
    return _mm_srai_epi32(_mm_sub_epi32(to, from), shift);
}

static __m128i pack_lanes(__m128i u, __m128i v) { return _mm_add_epi32(_mm_slli_epi32(u, 16), v); }

// The same for four neighbouring cells at once, one in each lane: their
// corners are four consecutive grid points, so each corner is one load and
// the set-up one instruction per step. Pixel x of the four cells is then
// formed together; only the texel fetches, which no SSE2 instruction
// gathers, are left one by one, and each cell's texels go out four to a
// write.
static void map_cells_sse2(const uint8_t* source, uint8_t* destination, int32_t first, int32_t end)
{
    // The texture row (bits 8-15) and column (bits 24-31) shifted down to
    // the bottom of their halves, then weighed 256 and 1 and summed.
    const __m128i row_and_column_weights = _mm_set1_epi32(1 << 16 | 256);

    for (int32_t r = first; r < end; r++) {
        for (int32_t c = 0; c < CELL_COLUMNS; c += LANES) {
            const int32_t* u = UvGrid.u.data() + r * GRID_COLUMNS + c;
            const int32_t* v = UvGrid.v.data() + r * GRID_COLUMNS + c;
            __m128i utl = load_lanes(u), utr = load_lanes(u + 1);
            __m128i ubl = load_lanes(u + GRID_COLUMNS), ubr = load_lanes(u + GRID_COLUMNS + 1);
            __m128i vtl = load_lanes(v), vtr = load_lanes(v + 1);
            __m128i vbl = load_lanes(v + GRID_COLUMNS), vbr = load_lanes(v + GRID_COLUMNS + 1);

            __m128i dul = delta_lanes(ubl, utl, 1), dvl = delta_lanes(vbl, vtl, 1);
            __m128i dur = delta_lanes(ubr, utr, 1), dvr = delta_lanes(vbr, vtr, 1);

            __m128i acc = pack_lanes(utl, vtl);
            __m128i step = pack_lanes(delta_lanes(utr, utl, 4), delta_lanes(vtr, vtl, 4));
            __m128i row_step = pack_lanes(dul, dvl);
            __m128i step_change = pack_lanes(delta_lanes(dur, dul, 4), delta_lanes(dvr, dvl, 4));

            uint8_t* out = destination + (CELL_HEIGHT * r) * FRAME_WIDTH + CELL_WIDTH * c;
            for (int32_t y = 0; y < CELL_HEIGHT; y++) {
                // index[x][lane]: the texel of pixel x in the lane's cell.
                alignas(16) std::array<std::array<uint32_t, LANES>, CELL_WIDTH> index;
                __m128i a = acc;
                for (int32_t x = 0; x < CELL_WIDTH; x++) {
                    __m128i texel = _mm_madd_epi16(_mm_srli_epi16(a, 8), row_and_column_weights);
                    _mm_store_si128(reinterpret_cast<__m128i*>(index[x].data()), texel);
                    a = _mm_add_epi32(a, step);
                }
                for (int32_t lane = 0; lane < LANES; lane++) {
                    for (int32_t x = 0; x < CELL_WIDTH; x += 4) {
                        uint32_t four = source[index[x][lane]] | source[index[x + 1][lane]] << 8 |
                                        source[index[x + 2][lane]] << 16 |
                                        static_cast<uint32_t>(source[index[x + 3][lane]]) << 24;
                        std::memcpy(out + CELL_WIDTH * lane + x, &four, sizeof(four));
                    }
                }
                out += FRAME_WIDTH;
                acc = _mm_add_epi32(acc, row_step);
                step = _mm_add_epi32(step, step_change);
            }
        }
    }
}
#endif

void render_grid_rows(const uint8_t* source, uint8_t* destination, int32_t first, int32_t end)
{
#if defined(__SSE2__)
    map_cells_sse2(source, destination, first, end);
#else
    map_cells_scalar(source, destination, first, end);
#endif
}

void render_grid(const uint8_t* source, uint8_t* destination)
{
    render_grid_rows(source, destination, 0, CELL_ROWS);
}

void render_grid_scalar(const uint8_t* source, uint8_t* destination)
{
    map_cells_scalar(source, destination, 0, CELL_ROWS);
}
