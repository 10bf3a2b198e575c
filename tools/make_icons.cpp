// make_icons LOGO.png FOLDER
//
// Draws the desktop icons from the demo's own picture: the frame it shows
// 1:50 in, the logo over the tunnel, and of it the square around the
// title's first letter. Each icon is that square made SIZE x SIZE pixels
// by averaging, for every icon pixel, the frame pixels under it weighted
// by how much of each it covers: FOLDER/SIZExSIZE.png for every size the
// desktop's icon theme looks for, and FOLDER/tunnel.ico, the Windows
// program's icon, with the sizes Windows shows at 100 % to 200 % scaling.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

// The .ico's sizes: small icons (16 at 100 %, 24 at 150 %, 32 at 200 %),
// big ones (32, 48, 64) and Explorer's largest view. Up to 64 as bitmaps,
// which every Windows reads; 256 as a PNG, as Windows Vista on reads it.
static constexpr std::array<int32_t, 6> ICO_SIZES = {16, 24, 32, 48, 64, 256};
static constexpr int32_t ICO_PNG_SIZE = 256;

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

static void put16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

static void put32(std::vector<uint8_t>& out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// An icon image as a bitmap: its header (twice the height, for the colour
// rows and the mask rows), the pixels bottom row first as B, G, R, A, and
// an all-clear mask, since every pixel is opaque.
static std::vector<uint8_t> ico_bitmap(const std::vector<uint8_t>& rgb, int32_t size)
{
    const uint32_t mask_row = (static_cast<uint32_t>(size) + 31) / 32 * 4;
    const uint32_t pixel_bytes = static_cast<uint32_t>(size) * size * 4;
    std::vector<uint8_t> out;
    put32(out, 40);
    put32(out, size);
    put32(out, 2 * size);
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, 0);   // uncompressed
    put32(out, pixel_bytes + mask_row * size);
    for (int32_t k = 0; k < 4; k++)
        put32(out, 0);  // resolution and colour counts: none
    for (int32_t y = size - 1; y >= 0; y--) {
        for (int32_t x = 0; x < size; x++) {
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * size + x) * 3];
            out.insert(out.end(), {p[2], p[1], p[0], 0xFF});
        }
    }
    out.resize(out.size() + mask_row * size, 0);
    return out;
}

static std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The .ico: its header, one entry per image, then the images. `png` is the
// PNG file of the largest size, as written.
static bool write_ico(const std::string& path, const std::vector<uint8_t>& png)
{
    std::vector<std::vector<uint8_t>> images;
    for (int32_t size : ICO_SIZES)
        images.push_back(size == ICO_PNG_SIZE ? png : ico_bitmap(icon(size), size));
    std::vector<uint8_t> out;
    put16(out, 0);
    put16(out, 1);  // an icon, not a cursor
    put16(out, ICO_SIZES.size());
    uint32_t offset = 6 + 16 * ICO_SIZES.size();
    for (size_t k = 0; k < ICO_SIZES.size(); k++) {
        uint8_t side = static_cast<uint8_t>(ICO_SIZES[k] & 0xFF);  // 256 is written 0
        out.insert(out.end(), {side, side, 0, 0});
        put16(out, 1);
        put16(out, 32);
        put32(out, images[k].size());
        put32(out, offset);
        offset += images[k].size();
    }
    for (const std::vector<uint8_t>& image : images)
        out.insert(out.end(), image.begin(), image.end());
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return !png.empty() && file.good();
}

static std::string png_path(const char* folder, int32_t size)
{
    return std::string(folder) + "/" + std::to_string(size) + "x" + std::to_string(size) + ".png";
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
        std::string path = png_path(argv[2], size);
        if (!png_write_rgb(path.c_str(), icon(size).data(), size, size, PngEffort::Small)) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::string ico = std::string(argv[2]) + "/tunnel.ico";
    if (!write_ico(ico, read_bytes(png_path(argv[2], ICO_PNG_SIZE)))) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", ico.c_str());
        return 1;
    }
    return 0;
}
