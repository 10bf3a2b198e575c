/*
 * Checks the demo's precomputed lookup tables against known samples, shape properties, whole-table
 * checksums and the formulas themselves. The fixture builds the global tables once before its
 * first test, and every test then only reads them, so the tests can run in any order. A sample or
 * symmetry failure points at an entry, while a checksum failure only says that something in that
 * table changed.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstdlib>

#include "demo/tables.h"

namespace {

class Tables : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        build_radial_table();
        build_angle_table();
        build_grid_offsets();
    }

    // Maps i and j, each from -256 to 255, to rows of 512 entries: angle(0, 0) reads index 256 *
    // 512 + 256 = 131328. Nothing checks the range.
    static int32_t angle(int32_t i, int32_t j) { return AngleTable[(i + 256) * 512 + j + 256]; }
};

// Hashes the values' bytes as they lie in memory, so the result depends on the element type's
// width and the machine's byte order as well as on the numbers.
template <typename T>
uint32_t checksum(const T* values, size_t count)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(values), static_cast<uInt>(count * sizeof(T))));
}

TEST_F(Tables, RadialSamples)
{
    const std::pair<int32_t, int32_t> samples[] = {
        { 0, 0 }, { 1, 8192 }, { 2, 7723 }, { 3, 7094 }, { 4, 6553 },
        { 100, 1622 }, { 16384, 127 }, { 32768, 90 }, { 65535, 63 },
    };
    for (auto [x, value] : samples)
        EXPECT_EQ(RadialTable[x], value) << "x = " << x;
}

TEST_F(Tables, RadialNeverRisesAfterItsPeak)
{
    // Starts at 2 because the peak is at 1: entry 0 is 0 and entry 1 is 8192.
    for (int32_t x = 2; x < RADIAL_TABLE_SIZE; x++)
        ASSERT_LE(RadialTable[x], RadialTable[x - 1]) << "x = " << x;
}

TEST_F(Tables, AngleSamples)
{
    EXPECT_EQ(angle(0, 0), 0);
    EXPECT_EQ(angle(1, 1), 16384);
    // atan(-1/256) scaled is about -81.49; truncation gives -81, and the sign is then dropped.
    EXPECT_EQ(angle(1, -256), 81);
    EXPECT_EQ(angle(100, 50), 23096);
    EXPECT_EQ(angle(-256, 1), 32687);
    for (int32_t i = -256; i < 256; i++) {
        EXPECT_EQ(angle(i, 0), i == 0 ? 0 : 32768) << "i = " << i;
        EXPECT_EQ(angle(0, i), 0) << "j = " << i;
        EXPECT_EQ(angle(i, i), i == 0 ? 0 : 16384) << "i = j = " << i;
    }
}

TEST_F(Tables, AngleIsSymmetric)
{
    // Starts at -255 because -256 has no counterpart: 256 is outside the table.
    for (int32_t i = -255; i < 256; i++) {
        for (int32_t j = -255; j < 256; j++) {
            ASSERT_EQ(angle(i, j), angle(-i, j)) << i << ", " << j;
            ASSERT_EQ(angle(i, j), angle(i, -j)) << i << ", " << j;
        }
    }
}

TEST_F(Tables, GapBetweenAngleAndRadialIsZero)
{
    EXPECT_EQ(RadialTable - AngleTable, ANGLE_TABLE_SIZE + TABLE_GAP);
    for (int32_t k = -TABLE_GAP; k < 0; k++)
        EXPECT_EQ(RadialTable[k], 0);
    // Together with the distance above, this pins TABLE_GAP to 3.
    EXPECT_EQ(&RadialTable[-4], &AngleTable[ANGLE_TABLE_SIZE - 1]);
}

TEST_F(Tables, GridOffsets)
{
    EXPECT_EQ(GridRowOffsets[0], -10342);
    EXPECT_EQ(GridRowOffsets[1], -10137);
    EXPECT_EQ(GridRowOffsets[50], -102);
    EXPECT_EQ(GridRowOffsets[51], 102);
    EXPECT_EQ(GridRowOffsets[100], 10137);
    const std::array<int32_t, GRID_COLUMNS> columns = {
        -17203, -15564, -13926, -12288, -10649, -9011, -7372, -5734, -4096, -2457, -819,
        819, 2457, 4096, 5734, 7372, 9011, 10649, 12288, 13926, 15564,
    };
    EXPECT_EQ(GridColumnOffsets, columns);
    // Truncation toward zero keeps the two halves mirror images.
    for (int32_t m = 1; m < GRID_ROWS; m++)
        EXPECT_EQ(GridRowOffsets[m], -GridRowOffsets[GRID_ROWS - m]) << "m = " << m;
}

// CRC-32 of each whole table, as computed by an independent model of the
// formulas: any change to a single entry shows here.
TEST_F(Tables, WholeTableChecksums)
{
    EXPECT_EQ(checksum(RadialTable, RADIAL_TABLE_SIZE), 3439311519u);
    EXPECT_EQ(checksum(AngleTable, ANGLE_TABLE_SIZE), 3436898698u);
    EXPECT_EQ(checksum(GridRowOffsets.data(), GRID_ROWS), 316508174u);
}

// Every entry against the formulas evaluated entry by entry, as the tables
// were first built: the runs, mirror images and shared quotients give the
// same tables.
TEST_F(Tables, MatchTheFormulasEntryByEntry)
{
    for (int32_t x = 0; x < RADIAL_TABLE_SIZE; x++)
        ASSERT_EQ(RadialTable[x], static_cast<int32_t>(std::sqrt(static_cast<double>(x)) * 16384.0 / (x + 1))) << "x = " << x;
    for (int32_t i = -256; i < 256; i++) {
        for (int32_t j = -256; j < 256; j++) {
            // A zero j cannot be divided by, so that column has fixed values: 32768, or 0 at the
            // origin.
            int32_t expected = (i != 0) ? 32768 : 0;
            if (j != 0)
                expected = std::abs(static_cast<int32_t>(std::atan(static_cast<double>(i) / j) * 20861.37198140373));
            ASSERT_EQ(angle(i, j), expected) << i << ", " << j;
        }
    }
}

// The grid reads the 16-bit copy: it must hold every entry, the gap's too.
TEST_F(Tables, CompactCopyHoldsEveryEntry)
{
    // Angle entries reach 32768, which a signed 16-bit element would turn negative and fail here.
    for (int32_t n = 0; n < LOOKUP_TABLES_SIZE; n++)
        ASSERT_EQ(CompactLookupTables[n], LookupTables[n]) << "n = " << n;
}

}  // namespace
