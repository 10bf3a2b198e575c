#include "image/png_writer.h"

#include <png.h>

#include <cstdio>
#include <unordered_map>
#include <vector>

// The picture as palette indices, the colours numbered in the order they
// first appear; false when it has more than 256.
static bool index_colours(const uint8_t* rgb, size_t pixels, std::vector<uint8_t>& indices,
                          std::vector<png_color>& palette)
{
    std::unordered_map<uint32_t, uint8_t> numbers;
    indices.resize(pixels);
    for (size_t i = 0; i < pixels; i++) {
        const uint8_t* p = rgb + 3 * i;
        uint32_t colour = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
        auto [entry, added] = numbers.try_emplace(colour, static_cast<uint8_t>(palette.size()));
        if (added) {
            if (palette.size() == 256)
                return false;
            palette.push_back({p[0], p[1], p[2]});
        }
        indices[i] = entry->second;
    }
    return true;
}

// What goes into the file: rows of RGB bytes, or of palette indices.
struct PngRows {
    const uint8_t* bytes;
    size_t pitch;
    int32_t width;
    int32_t height;
    const std::vector<png_color>* palette;  // null for RGB
    int level;
};

// libpng reports a failure by a long jump back to its setjmp; nothing here
// changes between the two, so nothing is lost on the way.
static bool write_rows(std::FILE* file, const PngRows& rows)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, rows.level);
    png_set_IHDR(png, info, static_cast<png_uint_32>(rows.width), static_cast<png_uint_32>(rows.height), 8,
                 rows.palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (rows.palette)
        png_set_PLTE(png, info, rows.palette->data(), static_cast<int>(rows.palette->size()));
    png_write_info(png, info);
    for (int32_t y = 0; y < rows.height; y++)
        png_write_row(png, rows.bytes + static_cast<size_t>(y) * rows.pitch);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

int32_t png_write_rgb(const char* path, const uint8_t* rgb, int32_t width, int32_t height, PngEffort effort)
{
    size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> indices;
    std::vector<png_color> palette;
    bool indexed = effort == PngEffort::Small && index_colours(rgb, pixels, indices, palette);

    // A capture's scaled pictures repeat rows and pixels, which the filters
    // catch: the fastest level is within a few per cent of the smallest
    // there, and several times faster on the noisy texture.
    PngRows rows = {rgb, static_cast<size_t>(width) * 3, width, height, nullptr, effort == PngEffort::Fast ? 1 : 9};
    if (indexed)
        rows = {indices.data(), static_cast<size_t>(width), width, height, &palette, rows.level};

    std::FILE* file = std::fopen(path, "wb");
    if (!file)
        return 0;
    bool written = write_rows(file, rows);
    if (std::fclose(file) != 0)
        written = false;
    return written;
}

int32_t png_write_logo(const char* path, const uint8_t* rgb, int32_t width, int32_t height)
{
    size_t row_bytes = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> stored(row_bytes * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* from = rgb + static_cast<size_t>(height - 1 - y) * row_bytes;
        uint8_t* to = stored.data() + static_cast<size_t>(y) * row_bytes;
        for (size_t x = 0; x < row_bytes; x += 3) {
            to[x] = from[x + 2];
            to[x + 1] = from[x + 1];
            to[x + 2] = from[x];
        }
    }
    return png_write_rgb(path, stored.data(), width, height, PngEffort::Small);
}
