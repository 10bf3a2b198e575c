#include "demo/tables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

std::array<int32_t, LOOKUP_TABLES_SIZE> LookupTables;
std::array<uint16_t, LOOKUP_TABLES_SIZE> CompactLookupTables;
std::array<int32_t, GRID_ROWS> GridRowOffsets;
std::array<int32_t, GRID_COLUMNS> GridColumnOffsets;

// 65536 / 3.1415f: the angle scale uses 3.1415 rounded to single precision, not pi.
static constexpr double ANGLE_SCALE = 20861.37198140373;

// 102.4f: camera-plane units per pixel.
static constexpr double UNITS_PER_PIXEL = static_cast<double>(102.4f);

// Copies entries first ... end - 1 into the 16-bit tables, where each fits.
static void compact_entries(int32_t first, int32_t end)
{
    std::transform(LookupTables.begin() + first, LookupTables.begin() + end, CompactLookupTables.begin() + first,
                   [](int32_t entry) { return static_cast<uint16_t>(entry); });
}

static int32_t radial_entry(int32_t x)
{
    return static_cast<int32_t>(std::sqrt(static_cast<double>(x)) * 16384.0 / (x + 1));
}

// From entry 1 on the entries never rise, and past the first few hundred
// they fall by less than one from one entry to the next: the table is runs
// of equal entries. Each run's end is found by doubling a step while the
// entry there is still the run's, then halving it back, so that a run of n
// entries costs about 2 log2(n) square roots rather than n.
void build_radial_table()
{
    RadialTable[0] = radial_entry(0);
    for (int32_t x = 1; x < RADIAL_TABLE_SIZE;) {
        int32_t value = radial_entry(x);
        int32_t last = x;
        int32_t step = 1;
        while (last + step < RADIAL_TABLE_SIZE && radial_entry(last + step) == value) {
            last += step;
            step *= 2;
        }
        while (step > 1) {
            step /= 2;
            if (last + step < RADIAL_TABLE_SIZE && radial_entry(last + step) == value)
                last += step;
        }
        std::fill(RadialTable + x, RadialTable + last + 1, value);
        x = last + 1;
    }
    compact_entries(ANGLE_TABLE_SIZE + TABLE_GAP, LOOKUP_TABLES_SIZE);
}

static int32_t angle_entry(int32_t i, int32_t j)
{
    return std::abs(static_cast<int32_t>(std::atan(static_cast<double>(i) / j) * ANGLE_SCALE));
}

static int32_t* angle_row(int32_t i) { return AngleTable + (i + 256) * 512 + 256; }

// The entry depends only on the quotient i / j, and only on its size: the
// arc tangent is odd, and a quotient and its negative round alike. So the
// quarter with i <= 0 and j < 0, which holds every |i| from 0 to 256 and
// every |j| from 1 to 256, is computed, and the other three are its mirror
// images. Within it a quotient in lowest terms, p / q, gives the entry of
// every multiple kp / kq as well, the same double; the arc tangent is
// taken once for each, about 61 in every 100 entries of the quarter.
void build_angle_table()
{
    constexpr int32_t UNSET = -1;
    for (int32_t p = 0; p <= 256; p++)
        std::fill(angle_row(-p) - 256, angle_row(-p), UNSET);

    for (int32_t p = 0; p <= 256; p++) {
        for (int32_t q = 1; q <= 256; q++) {
            if (angle_row(-p)[-q] != UNSET)
                continue;  // a multiple of a quotient in lower terms
            int32_t angle = angle_entry(-p, -q);
            for (int32_t k = 1; k * p <= 256 && k * q <= 256; k++)
                angle_row(-k * p)[-k * q] = angle;
        }
    }

    for (int32_t i = -256; i <= 0; i++) {
        int32_t* row = angle_row(i);
        row[0] = (i != 0) ? 32768 : 0;  // the limit where j = 0
        for (int32_t j = 1; j < 256; j++)
            row[j] = row[-j];
    }
    for (int32_t i = 1; i < 256; i++)
        std::copy(angle_row(-i) - 256, angle_row(-i) + 256, angle_row(i) - 256);
    compact_entries(0, ANGLE_TABLE_SIZE);
}

// Multipliers -101, -99 ... 99 for the rows and -168, -152 ... 152 for the
// columns: the grid sits one pixel above and eight left of centre.
void build_grid_offsets()
{
    for (int32_t m = 0; m < GRID_ROWS; m++)
        GridRowOffsets[m] = static_cast<int32_t>((2 * m - 101) * UNITS_PER_PIXEL);
    for (int32_t m = 0; m < GRID_COLUMNS; m++)
        GridColumnOffsets[m] = static_cast<int32_t>((16 * m - 168) * UNITS_PER_PIXEL);
}
