/*
 * Times PNG decoding four ways: the logo from disk, a header that must be refused, and one large
 * generated image through this loader and then through libpng. Both large decodes take their input
 * from large_png, which encodes the picture once and keeps it, so they read identical bytes and
 * their rates can be compared. A load that fails, or a refusal that does not come, ends its
 * benchmark with an error instead of reporting a time.
 */
#include <benchmark/benchmark.h>
#include <png.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/png_loader.h"

// The demo's one PNG load; the refusal of a header that announces too many
// pixels; and a large truecolour image decoded by this loader and by libpng
// in the same run, both from memory into 32-bit pixels.

static void BM_PngLoadLogo(benchmark::State& state)
{
    std::string path = std::string(TUNNEL_SOURCE_DIR) + "/data/logo.png";
    for (auto _ : state) {
        Image32* logo = png_load(path.c_str());
        if (!logo) {
            state.SkipWithError("data/logo.png does not load");
            break;
        }
        benchmark::DoNotOptimize(logo->pixels());
        // The pixels go with the image in this one free, which is timed along with the load.
        std::free(logo);
    }
}
BENCHMARK(BM_PngLoadLogo)->Unit(benchmark::kMicrosecond);

// A 69-byte logo that announces 16384 x 16384 RGBA pixels, refused from its
// header: next to the real logo's load, its cost is that of the bytes read.
static constexpr std::array<uint8_t, 69> HUGE_HEADER_PNG = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D,
    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x00,
    0x08, 0x06, 0x00, 0x00, 0x00, 0xA9, 0xC8, 0x10, 0x84, 0x00, 0x00, 0x00,
    0x0C, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0x60, 0x60, 0x60, 0x00,
    0x00, 0x00, 0x04, 0x00, 0x01, 0xC8, 0xEA, 0xEB, 0xF9, 0x00, 0x00, 0x00,
    0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,
};

// The error count must be exactly 1 on each pass, so the check also trips if errors pile up from
// one load to the next.
static void BM_PngRefuseHugeHeader(benchmark::State& state)
{
    for (auto _ : state) {
        Image32* image = png_load_memory(HUGE_HEADER_PNG.data(), HUGE_HEADER_PNG.size());
        if (image || png_error_count() != 1 || png_error(0) != PNG_ERR_HEADER) {
            state.SkipWithError("the huge header is not refused");
            std::free(image);
            break;
        }
    }
}
BENCHMARK(BM_PngRefuseHugeHeader)->Unit(benchmark::kMicrosecond);

constexpr uint32_t LARGE_SIDE = 2048;

// libpng hands over the encoded file in pieces; each goes on the end of the vector given to
// png_set_write_fn.
static void append_bytes(png_structp png, png_bytep data, png_size_t size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// Smooth gradients with a little grain, written by libpng with its default
// filter choice and compression: a photograph-like image of 12 MiB.
static const std::vector<uint8_t>& large_png()
{
    // Built on the first call and kept. Both callers ask for it before their timed loops, so the
    // encoding is never measured.
    static std::vector<uint8_t> file = [] {
        std::vector<uint8_t> out;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_write_fn(png, &out, append_bytes, nullptr);
        png_set_IHDR(png, info, LARGE_SIDE, LARGE_SIDE, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<uint8_t> row(LARGE_SIDE * 3);
        uint32_t seed = 12345;
        for (uint32_t y = 0; y < LARGE_SIDE; y++) {
            for (uint32_t x = 0; x < LARGE_SIDE; x++) {
                seed = seed * 1664525 + 1013904223;
                // The top three bits of the seed, so a grain from 0 to 7.
                uint32_t grain = seed >> 29;
                // The sum can pass 255 and the cast wraps it: at x = 2047 the ramp is 255, and a
                // grain of 7 makes 262, stored as 6.
                row[x * 3 + 0] = static_cast<uint8_t>((x >> 3) + grain);
                row[x * 3 + 1] = static_cast<uint8_t>(((x + y) >> 4) + grain);
                // Blue has no grain and needs no wrapping: y >> 3 is at most 255 and x >> 6 at
                // most 31.
                row[x * 3 + 2] = static_cast<uint8_t>((y >> 3) ^ (x >> 6));
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        return out;
    }();
    return file;
}

static void BM_PngDecodeLarge(benchmark::State& state)
{
    const std::vector<uint8_t>& file = large_png();
    for (auto _ : state) {
        Image32* image = png_load_memory(file.data(), file.size());
        if (!image) {
            state.SkipWithError("the large image does not load");
            break;
        }
        benchmark::DoNotOptimize(image->pixels());
        std::free(image);
    }
    // Counts three bytes a pixel, the picture's RGB data, although four are stored; the libpng
    // benchmark counts the same way.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * LARGE_SIDE * LARGE_SIDE * 3);
}
BENCHMARK(BM_PngDecodeLarge)->Unit(benchmark::kMillisecond);

// A read position in bytes owned elsewhere; each pass starts a new one at the beginning of the
// file.
struct MemoryReader {
    const uint8_t* data;
    size_t left;
};

static void read_bytes(png_structp png, png_bytep out, png_size_t size)
{
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    // png_error does not return: it jumps to the caller's setjmp, so the copy below never runs
    // past the end.
    if (size > reader->left)
        png_error(png, "read past the end");
    std::memcpy(out, reader->data, size);
    reader->data += size;
    reader->left -= size;
}

// libpng into the same 32-bit layout, into a block of the same size.
static void BM_PngDecodeLargeLibpng(benchmark::State& state)
{
    const std::vector<uint8_t>& file = large_png();
    for (auto _ : state) {
        MemoryReader reader = {file.data(), file.size()};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // Eight bytes ahead of the pixels, which stay unwritten here, then four bytes a pixel:
        // 16777224 in all.
        auto* pixels = static_cast<uint8_t*>(std::malloc(8 + size_t{LARGE_SIDE} * LARGE_SIDE * 4));
        // Set before the first read, since errors in the calls below land here. The block is
        // allocated earlier and its pointer is not changed afterwards, so it can still be freed
        // after a jump.
        if (setjmp(png_jmpbuf(png))) {
            state.SkipWithError("libpng failed");
            std::free(pixels);
            png_destroy_read_struct(&png, &info, nullptr);
            break;
        }
        png_set_read_fn(png, &reader, read_bytes);
        png_read_info(png, info);
        // Adds a zero fourth byte after each RGB triple; the update that follows makes it part of
        // the row layout before any row is read.
        png_set_filler(png, 0, PNG_FILLER_AFTER);
        png_read_update_info(png, info);
        // Rows are stored bottom up: the file's row 0 goes to the last place, 8 + 2047 * 8192
        // bytes in, and row 2047 right after the first 8 bytes.
        for (uint32_t y = 0; y < LARGE_SIDE; y++)
            png_read_row(png, pixels + 8 + size_t{LARGE_SIDE - 1 - y} * LARGE_SIDE * 4, nullptr);
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * LARGE_SIDE * LARGE_SIDE * 3);
}
BENCHMARK(BM_PngDecodeLargeLibpng)->Unit(benchmark::kMillisecond);
