// make_icons LOGO.png FOLDER
//
// Draws the desktop icons from the demo's own picture: the frame it shows
// 1:50 in, the logo over the tunnel, and of it the square around the
// title's first letter. Each icon is that square made SIZE x SIZE pixels
// by averaging, for every icon pixel, the frame pixels under it weighted
// by how much of each it covers: FOLDER/SIZExSIZE.png for every size the
// desktop's icon theme looks for.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo/driver.h"
#include "demo/frame.h"
#include "demo/memory.h"
#include "image/png_loader.h"
#include "image/png_writer.h"

// What the demo shows 1:50 in, the logo at its full strength.
static constexpr int32_t ICON_TIME = 33000;
static constexpr int32_t ICON_ORDER = 14;
static constexpr int32_t ICON_ROW = 57;

// The square around the T, in frame pixels.
static constexpr int32_t CROP_X = 15;
static constexpr int32_t CROP_Y = 46;
static constexpr int32_t CROP_SIZE = 72;

static constexpr std::array<int32_t, 8> ICON_SIZES = {16, 22, 24, 32, 48, 64, 128, 256};

// How much of frame pixel p (0 to CROP_SIZE - 1) icon pixel i of `size`
// covers, in units of 1 / size of a frame pixel: the overlap of
// [p size, (p + 1) size) with [i CROP_SIZE, (i + 1) CROP_SIZE).
static int32_t overlap(int32_t p, int32_t i, int32_t size)
{
    int32_t low = std::max(p * size, i * CROP_SIZE);
    int32_t high = std::min((p + 1) * size, (i + 1) * CROP_SIZE);
    return std::max(high - low, 0);
}

static std::vector<uint8_t> icon(int32_t size)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(size) * size * 3);
    const int64_t area = static_cast<int64_t>(CROP_SIZE) * CROP_SIZE;
    for (int32_t y = 0; y < size; y++) {
        for (int32_t x = 0; x < size; x++) {
            std::array<int64_t, 3> sum = {};
            for (int32_t py = 0; py < CROP_SIZE; py++) {
                int32_t wy = overlap(py, y, size);
                if (wy == 0)
                    continue;
                for (int32_t px = 0; px < CROP_SIZE; px++) {
                    int32_t weight = wy * overlap(px, x, size);
                    Pixel32 p = FrameBuffer[static_cast<size_t>(CROP_Y + py) * FRAME_WIDTH + CROP_X + px];
                    sum[0] += weight * (p >> 16 & 0xFF);
                    sum[1] += weight * (p >> 8 & 0xFF);
                    sum[2] += weight * (p & 0xFF);
                }
            }
            uint8_t* out = &rgb[(static_cast<size_t>(y) * size + x) * 3];
            for (int32_t c = 0; c < 3; c++)
                out[c] = static_cast<uint8_t>((sum[c] + area / 2) / area);
        }
    }
    return rgb;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icons LOGO.png FOLDER\n");
        return 2;
    }
    Image32* logo = png_load(argv[1]);
    if (!logo) {
        std::fprintf(stderr, "make_icons: %s: not a PNG file this loader reads\n", argv[1]);
        return 1;
    }
    if (!demo_prepare_texture_and_tables()) {
        std::fprintf(stderr, "make_icons: out of memory\n");
        return 1;
    }
    render_frame(ICON_TIME, ICON_ORDER, ICON_ROW, logo);
    std::free(logo);

    for (int32_t size : ICON_SIZES) {
        std::string path = std::string(argv[2]) + "/" + std::to_string(size) + "x" + std::to_string(size) + ".png";
        if (!png_write_rgb(path.c_str(), icon(size).data(), size, size, PngEffort::Small)) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
