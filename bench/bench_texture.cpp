// The texture's share of the start-up: decoding the embedded stream, the
// median-cut palette and the mapping to it, with libjpeg's decoding of the
// same stream and the exhaustive nearest-colour search as peers.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>  // after <cstdio>

#include "demo/texture_stream.h"
#include "image/jpeg_decoder.h"
#include "quantize/palette.h"
#include "support/palette_reference.h"

static constexpr int32_t SIDE = 256;

static std::vector<uint32_t> decoded_texture()
{
    RgbaPixel* pixels = jpeg_decode(TextureStream.data(), TEXTURE_STREAM_SIZE);
    std::vector<uint32_t> texture(pixels, pixels + SIDE * SIDE);
    std::free(pixels);
    return texture;
}

static void BM_JpegDecodeTexture(benchmark::State& state)
{
    for (auto _ : state) {
        RgbaPixel* pixels = jpeg_decode(TextureStream.data(), TEXTURE_STREAM_SIZE);
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
}
BENCHMARK(BM_JpegDecodeTexture)->Unit(benchmark::kMicrosecond);

// The decoder's own work: the headers, the scan and the colour conversion
// into a sample buffer kept from run to run, as the peer below decodes into
// its own. jpeg_decode adds a fresh block of 256 KiB, whose pages are
// cleared for it on first touch.
static void BM_JpegDecodeTextureInBuffer(benchmark::State& state)
{
    std::vector<uint8_t> samples(SIDE * SIDE * 4);
    for (auto _ : state) {
        Jpeg = {};
        Jpeg.data = TextureStream.data();
        Jpeg.length = TEXTURE_STREAM_SIZE;
        jpeg_parse_headers();
        Jpeg.samples = samples.data();
        jpeg_decode_scan();
        jpeg_ycbcr_to_rgb();
        Jpeg.samples = nullptr;
        benchmark::DoNotOptimize(samples.data());
    }
}
BENCHMARK(BM_JpegDecodeTextureInBuffer)->Unit(benchmark::kMicrosecond);

// libjpeg with its defaults (integer DCT, fancy upsampling), to RGB.
static void BM_LibjpegDecodeTexture(benchmark::State& state)
{
    std::vector<uint8_t> rgb(SIDE * SIDE * 3);
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr jerr;
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, TextureStream.data(), TEXTURE_STREAM_SIZE);
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_RGB;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = &rgb[static_cast<size_t>(cinfo.output_scanline) * SIDE * 3];
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(rgb.data());
    }
}
BENCHMARK(BM_LibjpegDecodeTexture)->Unit(benchmark::kMicrosecond);

static void BM_BuildPalette(benchmark::State& state)
{
    std::vector<uint32_t> texture = decoded_texture();
    for (auto _ : state) {
        uint32_t* palette = build_palette(texture.data(), SIDE, SIDE);
        benchmark::DoNotOptimize(palette);
        std::free(palette);
    }
}
BENCHMARK(BM_BuildPalette)->Unit(benchmark::kMicrosecond);

// The mapping rewrites the palette, so every pass starts from a fresh copy.
template <typename Map>
static void map_texture(benchmark::State& state, Map map)
{
    std::vector<uint32_t> texture = decoded_texture();
    uint32_t* built = build_palette(texture.data(), SIDE, SIDE);
    std::vector<uint32_t> palette(PALETTE_ENTRIES);
    for (auto _ : state) {
        std::memcpy(palette.data(), built, PALETTE_ENTRIES * sizeof(uint32_t));
        map(texture.data(), palette.data());
    }
    std::free(built);
}

static void BM_MapToPalette(benchmark::State& state)
{
    map_texture(state, [](const uint32_t* texture, uint32_t* palette) {
        uint8_t* indices = map_to_palette(texture, SIDE, SIDE, palette);
        benchmark::DoNotOptimize(indices);
        std::free(indices);
    });
}
BENCHMARK(BM_MapToPalette)->Unit(benchmark::kMicrosecond);

static void BM_MapToPaletteExhaustive(benchmark::State& state)
{
    map_texture(state, [](const uint32_t* texture, uint32_t* palette) {
        std::vector<uint8_t> indices = map_to_palette_exhaustive(texture, SIDE, SIDE, palette);
        benchmark::DoNotOptimize(indices.data());
    });
}
BENCHMARK(BM_MapToPaletteExhaustive)->Unit(benchmark::kMicrosecond);

// Decode, palette and mapping together, as the start-up runs them.
static void BM_TextureToIndices(benchmark::State& state)
{
    for (auto _ : state) {
        RgbaPixel* pixels = jpeg_decode(TextureStream.data(), TEXTURE_STREAM_SIZE);
        uint32_t* palette = build_palette(pixels, SIDE, SIDE);
        uint8_t* indices = map_to_palette(pixels, SIDE, SIDE, palette);
        benchmark::DoNotOptimize(indices);
        std::free(indices);
        std::free(palette);
        std::free(pixels);
    }
}
BENCHMARK(BM_TextureToIndices)->Unit(benchmark::kMicrosecond);
