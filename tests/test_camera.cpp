#include <gtest/gtest.h>

#include <zlib.h>

#include "demo/camera.h"

namespace {

class Camera : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        build_radial_table();
        build_angle_table();
        build_grid_offsets();
    }

    static int32_t u_at(int32_t i, int32_t j) { return UvGrid.u[i * GRID_COLUMNS + j]; }
    static int32_t v_at(int32_t i, int32_t j) { return UvGrid.v[i * GRID_COLUMNS + j]; }
};

void expect_vector(const Vector3& actual, int32_t x, int32_t y, int32_t z)
{
    EXPECT_EQ(actual.x, x);
    EXPECT_EQ(actual.y, y);
    EXPECT_EQ(actual.z, z);
}

TEST_F(Camera, AtTimeZeroLooksDownNegativeZ)
{
    CameraBasis camera = compute_camera(0);
    expect_vector(camera.right, -32767, 0, -52);
    expect_vector(camera.down, 0, 32768, 0);
    expect_vector(camera.forward, 52, 0, -32767);
}

TEST_F(Camera, WorkedGridPointsAtTimeZero)
{
    compute_uv_grid(compute_camera(0), 0, 0, 0);
    // I = 50, j = 10: k = 22, RadialTable 3341, pz = -48815; (3341 * -48815) >> 7
    // rounds toward minus infinity to -1274148; s = 739, flat index 133886.
    EXPECT_EQ(u_at(50, 10), -1274148);
    EXPECT_EQ(v_at(50, 10), 24831);
    // I = 0, j = 0: k = 16416, s = 0, flat index 131206.
    EXPECT_EQ(u_at(0, 0), -20798);
    EXPECT_EQ(v_at(0, 0), 0);
}

// Moments computed independently from the written formulas. At time 123457
// the forward axis points away from the tunnel's axis and px^2 + py^2 wraps:
// points (0, 0) and (100, 20) read below RadialTable (k = -57519 and -1585).
struct Moment {
    int32_t time, order, row;
    Vector3 right, down, forward;
    std::array<std::array<int32_t, 4>, 4> points;  // I, j, u, v
};

TEST_F(Camera, MomentsAgreeWithIndependentReference)
{
    const Moment moments[] = {
        { 5000, 3, 17, { 9066, -30650, -7218 }, { -29563, -10871, 9029 }, { -10840, 4014, -30661 },
          { { { 0, 0, -39470, 3610 }, { 50, 10, -56091, 24095 }, { 100, 20, -99196, 5967 }, { 37, 3, -52017, 11947 } } } },
        { 123457, 14, 40, { 15315, 20747, -20217 }, { -12005, 25358, 16928 }, { 26363, -505, 19453 },
          { { { 0, 0, 3025446, 20651 }, { 50, 10, 15551, 31596 }, { 100, 20, 3392011, 7394 }, { 37, 3, 29405, 8821 } } } },
        { 40000, 7, 63, { 19263, -21521, -15476 }, { -6989, -22577, 22696 }, { -25569, -10041, -17863 },
          { { { 0, 0, -174484, 26104 }, { 50, 10, -2325872, 17065 }, { 100, 20, -7743, 3637 }, { 37, 3, -12004, 26444 } } } },
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.time);
        CameraBasis camera = compute_camera(m.time);
        expect_vector(camera.right, m.right.x, m.right.y, m.right.z);
        expect_vector(camera.down, m.down.x, m.down.y, m.down.z);
        expect_vector(camera.forward, m.forward.x, m.forward.y, m.forward.z);
        compute_uv_grid(camera, m.time, m.order, m.row);
        for (const auto& p : m.points) {
            EXPECT_EQ(u_at(p[0], p[1]), p[2]) << "u at " << p[0] << ", " << p[1];
            EXPECT_EQ(v_at(p[0], p[1]), p[3]) << "v at " << p[0] << ", " << p[1];
        }
    }
}

TEST_F(Camera, VStaysWithinTheAngleRange)
{
    for (int32_t time : { 0, 9999, 123457, 3000000 }) {
        compute_uv_grid(compute_camera(time), time, 12, 48);
        for (int32_t v : UvGrid.v) {
            ASSERT_GE(v, 0);
            ASSERT_LE(v, 32768);
        }
    }
}

// CRC-32 of a whole grid, both planes, as an independent model of the
// formulas computes it: any change to the numbers shows here.
TEST_F(Camera, WholeGridChecksum)
{
    compute_uv_grid(compute_camera(123457), 123457, 14, 40);
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(&UvGrid), sizeof(UvGrid)));
    EXPECT_EQ(crc, 2818869586u);
}

}  // namespace
