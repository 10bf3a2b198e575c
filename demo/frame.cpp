#include "demo/frame.h"

#include "demo/camera.h"
#include "demo/compose.h"
#include "demo/mapper.h"
#include "demo/memory.h"

void render_frame(int32_t demo_time, int32_t order, int32_t row, const Image32* logo)
{
    CameraBasis camera = compute_camera(demo_time);
    compute_uv_grid(camera, demo_time, order, row);

    // The texture drifts one byte for every 4 units of time, modulo its size.
    uint32_t drift = static_cast<uint32_t>(demo_time >> 2) & 0xFFFF;
    render_grid(IndexedTexture.data() + drift, IndexFrame.data());

    compose_frame(order, row, logo);
}
