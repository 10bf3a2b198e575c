#include "demo/camera.h"

#include <cmath>

#include "common/types.h"

UvPlanes UvGrid;
std::array<Vector3, GRID_COLUMNS> ColumnVectors;

// The single-precision values of the decimals the motion was tuned with;
// each enters double arithmetic exactly.
static constexpr double ROLL_RATE = static_cast<double>(0.0004f);
static constexpr double PITCH_RATE = static_cast<double>(0.0003f);
static constexpr double YAW_RATE = static_cast<double>(0.001f);
static constexpr double SWING = static_cast<double>(3.14f);
static constexpr double DEPTH_WOBBLE = static_cast<double>(0.01f);
static constexpr double ACROSS_WOBBLE = static_cast<double>(0.0001f);
static constexpr double UP_WOBBLE = static_cast<double>(0.001f);
static constexpr double TENTH = static_cast<double>(0.1f);

static int32_t fixed(double value) { return static_cast<int32_t>(value * 32768); }

static int32_t scale15(int32_t offset, int32_t axis) { return wrap_mul(offset, axis) >> 15; }

CameraBasis compute_camera(int32_t demo_time)
{
    float tf = static_cast<float>(demo_time);
    double a = static_cast<float>(std::sin(demo_time * ROLL_RATE) * SWING);
    double b = static_cast<float>(std::cos(tf * PITCH_RATE) * SWING);
    double c = tf * YAW_RATE;

    double sa = std::sin(a), ca = std::cos(a);
    double sb = std::sin(b), cb = std::cos(b);
    double sc = std::sin(c), cc = std::cos(c);

    double g1 = static_cast<float>(cc * sa);
    double g2 = static_cast<float>(cc * ca);
    double g3 = static_cast<float>(sc * sa);
    double g4 = static_cast<float>(sc * ca);

    // The columns of Rz(c) Ry(b) Rx(a).
    CameraBasis camera;
    camera.right = { fixed(cc * cb), fixed(sc * cb), static_cast<int32_t>(sb * -32768) };
    camera.down = { fixed(sb * g1 - g4), fixed(sb * g3 + g2), fixed(sa * cb) };
    camera.forward = { fixed(sb * g2 + g3), fixed(sb * g4 - g1), fixed(ca * cb) };
    return camera;
}

// What every grid row of a frame shares: ColumnVectors again, as doubles
// (exactly) and component by component, so that a row's columns are worked
// on side by side, and the frame's values.
struct GridFrame {
    std::array<double, GRID_COLUMNS> column_x;
    std::array<double, GRID_COLUMNS> column_y;
    std::array<double, GRID_COLUMNS> column_z;
    Vector3 forward;
    Vector3 down;
    double cf;  // the yaw angle, single precision
    double mp;  // the song position, single precision
    double tb;  // a tenth of the time, single precision
};

static GridFrame Frame;

void prepare_uv_grid(const CameraBasis& camera, int32_t demo_time, int32_t order, int32_t row)
{
    for (int32_t j = 0; j < GRID_COLUMNS; j++) {
        int32_t x = GridColumnOffsets[j];
        ColumnVectors[j] = { scale15(x, camera.right.x), scale15(x, camera.right.y), scale15(x, camera.right.z) };
        Frame.column_x[j] = ColumnVectors[j].x;
        Frame.column_y[j] = ColumnVectors[j].y;
        Frame.column_z[j] = ColumnVectors[j].z;
    }

    float tf = static_cast<float>(demo_time);
    Frame.forward = camera.forward;
    Frame.down = camera.down;
    Frame.cf = static_cast<float>(tf * YAW_RATE);
    Frame.mp = static_cast<float>(wrap_add(order, row));
    Frame.tb = static_cast<float>(tf * TENTH);
}

void compute_uv_rows(int32_t first, int32_t end)
{
    for (int32_t i = first; i < end; i++) {
        int32_t y = GridRowOffsets[i];
        int32_t dx = wrap_add(Frame.forward.x, scale15(y, Frame.down.x));
        int32_t dy = wrap_add(Frame.forward.y, scale15(y, Frame.down.y));
        int32_t dz = wrap_add(Frame.forward.z, scale15(y, Frame.down.z));

        // Each wobble is driven by another component of the ray than the one it stretches.
        double wa = static_cast<float>(dz * DEPTH_WOBBLE);
        double wb = static_cast<float>((dx * ACROSS_WOBBLE + Frame.mp) * TENTH);
        double wc = static_cast<float>((dy * UP_WOBBLE + Frame.mp) * TENTH);
        double fx = std::sin(wa) + 1.5;
        double fy = std::sin(wb) + 1.5;
        double fz = std::sin(wc) + 1.5;

        double twist = std::cos(i * i + Frame.tb);

        // The row in steps over all its columns, the arithmetic of each step
        // done side by side for neighbouring columns: the stretched rays
        // and the twist angles, the sines, the table indices, then the table
        // reads, which are independent of each other, so the processor keeps
        // them in flight together.
        std::array<int32_t, GRID_COLUMNS> px, py, pz, radial, angle;
        std::array<double, GRID_COLUMNS> twisted;
        for (int32_t j = 0; j < GRID_COLUMNS; j++) {
            px[j] = static_cast<int32_t>(fx * dx + Frame.column_x[j]);
            py[j] = static_cast<int32_t>(fy * dy + Frame.column_y[j]);
            pz[j] = static_cast<int32_t>(fz * dz + Frame.column_z[j]);
            twisted[j] = twist * j + Frame.cf + i;
        }
        for (double& angle_sine : twisted)
            angle_sine = std::sin(angle_sine);
        for (int32_t j = 0; j < GRID_COLUMNS; j++) {
            // Where px^2 + py^2 wraps, k is negative and reads below the table.
            radial[j] = wrap_add(wrap_mul(px[j], px[j]), wrap_mul(py[j], py[j])) >> 15;
            int32_t s = static_cast<int32_t>(twisted[j] * px[j]);
            uint32_t flat = 512u * static_cast<uint32_t>(s >> 7) + static_cast<uint32_t>(py[j] >> 7) + 131328u;
            angle[j] = static_cast<int32_t>(flat & 0x3FFFF);
        }

        const uint16_t* radial_table = CompactLookupTables.data() + ANGLE_TABLE_SIZE + TABLE_GAP;
        const uint16_t* angle_table = CompactLookupTables.data();
        int32_t* u = UvGrid.u.data() + i * GRID_COLUMNS;
        int32_t* v = UvGrid.v.data() + i * GRID_COLUMNS;
        for (int32_t j = 0; j < GRID_COLUMNS; j++) {
            u[j] = wrap_mul(radial_table[radial[j]], pz[j]) >> 7;
            v[j] = angle_table[angle[j]];
        }
    }
}

void compute_uv_grid(const CameraBasis& camera, int32_t demo_time, int32_t order, int32_t row)
{
    prepare_uv_grid(camera, demo_time, order, row);
    compute_uv_rows(0, GRID_ROWS);
}
