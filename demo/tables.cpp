#include "demo/tables.h"

#include <cmath>
#include <cstdlib>

std::array<int32_t, ANGLE_TABLE_SIZE + TABLE_GAP + RADIAL_TABLE_SIZE> LookupTables;
std::array<int32_t, GRID_ROWS> GridRowOffsets;
std::array<int32_t, GRID_COLUMNS> GridColumnOffsets;

// 65536 / 3.1415f: the angle scale uses 3.1415 rounded to single precision, not pi.
static constexpr double ANGLE_SCALE = 20861.37198140373;

// 102.4f: camera-plane units per pixel.
static constexpr double UNITS_PER_PIXEL = static_cast<double>(102.4f);

void build_radial_table()
{
    for (int32_t x = 0; x < RADIAL_TABLE_SIZE; x++)
        RadialTable[x] = static_cast<int32_t>(std::sqrt(static_cast<double>(x)) * 16384.0 / (x + 1));
}

void build_angle_table()
{
    for (int32_t i = -256; i < 256; i++) {
        int32_t* row = AngleTable + (i + 256) * 512;
        for (int32_t j = -256; j < 256; j++) {
            int32_t angle;
            if (j != 0)
                angle = std::abs(static_cast<int32_t>(std::atan(static_cast<double>(i) / j) * ANGLE_SCALE));
            else
                angle = (i != 0) ? 32768 : 0;
            row[j + 256] = angle;
        }
    }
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
