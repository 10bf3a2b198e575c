// texture_preview OUTPUT_FOLDER [TEXTURE.jpg]
//
// Shows what the tunnel texture looks like and that it tiles: decodes the
// embedded stream (or the given file) with the demo's own decoder and writes
// 3 x 3 tilings as PNG:
//   texture.png          the decoded texture as it is (dark by design)
//   texture_palette.png  its 255-colour version, as build_palette and
//                        map_to_palette make it
//   texture_tunnel.png   the palette version brightened as the tunnel
//                        shows it at order 0, row 0 (red and green times 4,
//                        blue times 8, saturating)

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo/texture_stream.h"
#include "image/jpeg_decoder.h"
#include "image/png_writer.h"
#include "quantize/palette.h"

// Runs one pass from a JPEG byte stream to three tiled images, all built from a single decode. The
// decoded pixels feed both the plain copy and the palette steps, and the palette and its index map
// then yield the quantised and brightened copies together. Every buffer holds SIDE * SIDE texels
// in row order, which the tiling relies on when it indexes them. Usage errors exit with 2,
// decoding, memory or writing failures with 1.
static constexpr int32_t SIDE = 256;
static constexpr int32_t TILES = 3;

struct Rgb {
    uint8_t r, g, b;
};

// A file that cannot be opened gives an empty vector, just as an empty file does, so the caller
// cannot tell them apart.
static std::vector<uint8_t> read_file(const char* path)
{
    std::vector<uint8_t> bytes;
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return bytes;
    // An int keeps EOF distinct from the byte 0xFF, which is common in JPEG data.
    int c;
    while ((c = std::fgetc(file)) != EOF)
        bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
    return bytes;
}

static bool write_tiled(const std::string& path, const std::vector<Rgb>& texture)
{
    constexpr int32_t out_side = SIDE * TILES;
    std::vector<uint8_t> rgb(static_cast<size_t>(out_side) * out_side * 3);
    for (int32_t y = 0; y < out_side; y++) {
        for (int32_t x = 0; x < out_side; x++) {
            // The remainders wrap both coordinates, so output column 300 reads texel column 44 and
            // any seam shows at columns 256 and 512.
            const Rgb& texel = texture[(y % SIDE) * SIDE + x % SIDE];
            uint8_t* out = &rgb[(static_cast<size_t>(y) * out_side + x) * 3];
            out[0] = texel.r;
            out[1] = texel.g;
            out[2] = texel.b;
        }
    }
    if (!png_write_rgb(path.c_str(), rgb.data(), out_side, out_side, PngEffort::Small)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The product is formed in 32 bits before clamping: 63 * 4 gives 252, while 64 * 4 = 256 becomes
// 255 instead of wrapping to 0.
static uint8_t brighten(uint32_t channel, uint32_t factor)
{
    uint32_t value = channel * factor;
    return static_cast<uint8_t>(value > 255 ? 255 : value);
}

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [TEXTURE.jpg]\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    std::vector<uint8_t> stream(TextureStream.begin(), TextureStream.end());
    if (argc == 3)
        stream = read_file(argv[2]);

    RgbaPixel* pixels = jpeg_decode(stream.data(), static_cast<int32_t>(stream.size()));
    // The size must match exactly, because the loops below read SIDE * SIDE pixels without further
    // checks.
    if (!pixels || Jpeg.width != SIDE || Jpeg.height != SIDE) {
        std::fprintf(stderr, "not a %dx%d baseline JPEG texture\n", SIDE, SIDE);
        return 1;
    }

    std::vector<Rgb> decoded(SIDE * SIDE);
    // Decoded pixels carry red in the lowest byte, unlike the palette entries unpacked further
    // down, which carry blue there.
    for (int32_t i = 0; i < SIDE * SIDE; i++)
        decoded[i] = {static_cast<uint8_t>(pixels[i]), static_cast<uint8_t>(pixels[i] >> 8),
                      static_cast<uint8_t>(pixels[i] >> 16)};

    uint32_t* palette = build_palette(pixels, SIDE, SIDE);
    int32_t entries = palette_entry_count;
    // A null palette skips the mapping, so the one test of indices covers both failures.
    uint8_t* indices = palette ? map_to_palette(pixels, SIDE, SIDE, palette) : nullptr;
    if (!indices) {
        std::fprintf(stderr, "out of memory\n");
        return 1;
    }

    std::vector<Rgb> quantised(SIDE * SIDE);
    std::vector<Rgb> tunnel(SIDE * SIDE);
    int32_t saturated[3] = {};
    for (int32_t i = 0; i < SIDE * SIDE; i++) {
        Pixel32 p = palette[indices[i]];
        uint32_t r = p >> 16 & 255, g = p >> 8 & 255, b = p & 255;
        quantised[i] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
        tunnel[i] = {brighten(r, 4), brighten(g, 4), brighten(b, 8)};
        // Each comparison adds 0 or 1; red and green count from 64 upwards, blue from 32.
        saturated[0] += r * 4 > 255;
        saturated[1] += g * 4 > 255;
        saturated[2] += b * 8 > 255;
    }

    // The first failed write stops the later ones, but the statistics are still printed.
    bool written = write_tiled(folder + "/texture.png", decoded) &&
                   write_tiled(folder + "/texture_palette.png", quantised) &&
                   write_tiled(folder + "/texture_tunnel.png", tunnel);
    std::printf("%d palette entries; saturated in the tunnel: red %.1f%%, green %.1f%%, blue %.1f%%\n", entries,
                saturated[0] * 100.0 / (SIDE * SIDE), saturated[1] * 100.0 / (SIDE * SIDE),
                saturated[2] * 100.0 / (SIDE * SIDE));
    std::free(indices);
    std::free(palette);
    std::free(pixels);
    return written ? 0 : 1;
}
