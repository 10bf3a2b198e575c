#pragma once

// The tables the tunnel reads every frame instead of taking square roots and
// arc tangents at its grid points, and the camera-plane positions of the grid.

#include <array>
#include <cstdint>

constexpr int32_t ANGLE_TABLE_SIZE = 512 * 512;
constexpr int32_t RADIAL_TABLE_SIZE = 65536;
constexpr int32_t TABLE_GAP = 3;
constexpr int32_t GRID_ROWS = 101;
constexpr int32_t GRID_COLUMNS = 21;

// AngleTable, three words of zero, then RadialTable, as one array: the grid
// indexes RadialTable with a negative k where px^2 + py^2 wraps, and that
// read must land on defined memory (the gap, then the end of AngleTable).
constexpr int32_t LOOKUP_TABLES_SIZE = ANGLE_TABLE_SIZE + TABLE_GAP + RADIAL_TABLE_SIZE;
extern std::array<int32_t, LOOKUP_TABLES_SIZE> LookupTables;

// The same entries again in 16 bits (every one lies in 0 ... 32768), filled
// by the same builders: the grid reads these, half the memory, so that more
// of what a frame looks up stays in the processor's caches.
extern std::array<uint16_t, LOOKUP_TABLES_SIZE> CompactLookupTables;

// |atan(i / j)| in units where 3.1415 radians is 65536; row i + 256,
// column j + 256, i and j from -256 to 255; also read as one flat array.
inline int32_t* const AngleTable = LookupTables.data();

// sqrt(x) * 16384 / (x + 1): falls with the distance from the tunnel's axis.
inline int32_t* const RadialTable = LookupTables.data() + ANGLE_TABLE_SIZE + TABLE_GAP;

extern std::array<int32_t, GRID_ROWS> GridRowOffsets;
extern std::array<int32_t, GRID_COLUMNS> GridColumnOffsets;

void build_radial_table();
void build_angle_table();
void build_grid_offsets();
