// The scan decoder: its arithmetic pieces on the values they are defined
// by, hand-made scans for the coefficient rules, libjpeg's own decoding of
// libjpeg-made streams as the reference for whole images, and damaged
// streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>  // after <cstdio>
#include <zlib.h>

#include "demo/texture_stream.h"
#include "image/jpeg_decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Feeds the bit reader from a byte buffer, as jpeg_decode would.
void start_reading(const Bytes& bytes)
{
    Jpeg = {};
    Jpeg.data = bytes.data();
    Jpeg.length = static_cast<int32_t>(bytes.size());
}

TEST(JpegDecoder, Extend)
{
    struct Case {
        int32_t size, value, expected;
    };
    const Case cases[] = {
        {3, 5, 5}, {3, 2, -5}, {3, 0, -7}, {3, 3, -4}, {3, 4, 4}, {0, 0, 0},
        {1, 0, -1}, {1, 1, 1}, {11, 0, -2047}, {11, 2047, 2047}, {15, 0, -32767},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jpeg_extend(c.size, c.value), c.expected) << "size " << c.size << " value " << c.value;
}

TEST(JpegDecoder, LevelShift)
{
    struct Case {
        float value;
        int32_t expected;
    };
    const Case cases[] = {
        {-0.5f, 128}, {-1.0f, 127}, {-8.0f, 127}, {-9.0f, 126}, {8.0f, 129}, {1015.9f, 254},
        {1016.0f, 255}, {-1016.0f, 1}, {-1017.0f, 0}, {3.0e9f, 255}, {-3.0e9f, 0}, {1.0e30f, 255},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jpeg_level_shift(c.value), c.expected) << c.value;
}

TEST(JpegDecoder, YcbcrToRgb)
{
    // Double arithmetic with the single-precision constants, truncated once:
    // green of the last two is 0.9999995 and 23.9999995, which all-single
    // arithmetic would round up to 1 and 24.
    struct Case {
        uint8_t y, cb, cr;
        uint8_t r, g, b;
    };
    const Case cases[] = {
        {128, 128, 128, 128, 128, 128}, {0, 128, 255, 178, 0, 0}, {255, 255, 255, 255, 120, 255},
        {0, 0, 0, 0, 135, 0}, {38, 28, 228, 178, 0, 0}, {61, 28, 228, 201, 23, 0},
    };
    constexpr uint8_t UNTOUCHED = 0x5A;
    Bytes samples, expected;
    for (const Case& c : cases) {
        samples.insert(samples.end(), {c.y, c.cb, c.cr, UNTOUCHED});
        expected.insert(expected.end(), {c.r, c.g, c.b, UNTOUCHED});
    }
    Jpeg = {};
    Jpeg.width = static_cast<int32_t>(std::size(cases));
    Jpeg.height = 1;
    Jpeg.samples = samples.data();
    jpeg_ycbcr_to_rgb();
    Jpeg.samples = nullptr;
    EXPECT_EQ(samples, expected);
}

// Every pair of chroma values with luma at its ends and in between, against
// the formulas in double, truncated, then clamped; one group more than a
// multiple of eight, so that the last goes the scalar way.
TEST(JpegDecoder, YcbcrToRgbMatchesTheDoubleFormulas)
{
    const uint8_t lumas[] = {0, 1, 63, 127, 128, 200, 254, 255};
    Bytes samples;
    for (uint8_t y : lumas) {
        for (int32_t cb = 0; cb < 256; cb++) {
            for (int32_t cr = 0; cr < 256; cr++)
                samples.insert(samples.end(), {y, static_cast<uint8_t>(cb), static_cast<uint8_t>(cr), static_cast<uint8_t>(cb ^ cr)});
        }
    }
    samples.insert(samples.end(), {17, 250, 3, 9});
    Bytes converted = samples;
    Jpeg = {};
    Jpeg.width = static_cast<int32_t>(samples.size() / 4);
    Jpeg.height = 1;
    Jpeg.samples = converted.data();
    jpeg_ycbcr_to_rgb();
    Jpeg.samples = nullptr;

    auto clamp = [](double value) { return static_cast<uint8_t>(std::clamp(static_cast<int32_t>(value), 0, 255)); };
    for (size_t i = 0; i < samples.size(); i += 4) {
        double y = samples[i], cb = samples[i + 1] - 128, cr = samples[i + 2] - 128;
        const uint8_t expected[4] = {clamp(y + double{1.402f} * cr), clamp(y - double{0.34414f} * cb - double{0.71414f} * cr),
                                     clamp(y + double{1.772f} * cb), samples[i + 3]};
        ASSERT_TRUE(std::equal(expected, expected + 4, converted.begin() + static_cast<std::ptrdiff_t>(i)))
            << "Y " << y << " Cb " << cb << " Cr " << cr;
    }
}

// For each natural (row-major) position, its place in the zig-zag sequence:
// the anti-diagonals r + x = s in turn, upwards when s is even.
std::array<int32_t, 64> zig_zag_positions()
{
    std::array<int32_t, 64> positions = {};
    int32_t k = 0;
    for (int32_t s = 0; s < 15; s++) {
        for (int32_t i = 0; i <= s; i++) {
            int32_t r = s % 2 == 0 ? s - i : i;
            int32_t x = s - r;
            if (r < 8 && x < 8)
                positions[8 * r + x] = k++;
        }
    }
    return positions;
}

TEST(JpegDecoder, DequantisationMultipliesInDoubleAndRoundsOnce)
{
    constexpr std::array<float, 8> aan_scale = {
        1.0f, 1.3870399f, 1.306563f, 1.1758755f, 1.0f, 0.78569496f, 0.5411961f, 0.27589938f,
    };
    const std::array<int32_t, 64> zig_zag = zig_zag_positions();
    ASSERT_EQ(zig_zag[8 * 0 + 2], 5);
    ASSERT_EQ(zig_zag[8 * 7 + 5], 58);

    Jpeg = {};
    Jpeg.components[1].tq = 2;
    std::mt19937 random(99);
    for (int32_t z = 0; z < 64; z++) {
        Jpeg.quant_tables[2][z] = static_cast<int32_t>(1 + random() % 255);
        Jpeg.coef[z] = static_cast<float>(static_cast<int32_t>(random() % 2047) - 1023);
    }
    // Quantiser 1 and coefficient -3 at row 2, column 1: -5.43676519 in
    // double, -5.43676472 if every product were rounded to single.
    Jpeg.quant_tables[2][zig_zag[8 * 2 + 1]] = 1;
    Jpeg.coef[zig_zag[8 * 2 + 1]] = -3.0f;
    jpeg_dequantise(1);
    EXPECT_EQ(Jpeg.block[8 * 2 + 1], -5.43676519f);

    int32_t single_differs = 0;
    for (int32_t r = 0; r < 8; r++) {
        for (int32_t x = 0; x < 8; x++) {
            int32_t z = zig_zag[8 * r + x];
            float q = static_cast<float>(Jpeg.quant_tables[2][z]);
            double product = static_cast<double>(q) * Jpeg.coef[z] * aan_scale[x] * aan_scale[r];
            EXPECT_EQ(Jpeg.block[8 * r + x], static_cast<float>(product)) << "row " << r << " column " << x;
            single_differs += q * Jpeg.coef[z] * aan_scale[x] * aan_scale[r] != static_cast<float>(product);
        }
    }
    EXPECT_GT(single_differs, 0) << "the block tells the two precisions apart";
}

TEST(JpegDecoder, InverseDctOfDcTermIsFlat)
{
    std::array<float, 64> block = {};
    block[0] = 80.0f;
    jpeg_idct_8x8(block);
    for (float value : block)
        EXPECT_EQ(value, 80.0f);
}

// The vector inverse DCT against the scalar one, bit for bit, on blocks from
// a few nonzero terms to all 64, small and huge.
TEST(JpegDecoder, InverseDctMatchesTheScalarOne)
{
    std::mt19937 random(17);
    for (int32_t round = 0; round < 500; round++) {
        std::array<float, 64> block = {};
        int32_t terms = 1 + round % 64;
        float scale = round % 5 == 0 ? 1.0e12f : 1024.0f;
        for (int32_t t = 0; t < terms; t++)
            block[random() % 64] = (static_cast<float>(random() % 20001) - 10000.0f) / 10000.0f * scale;
        std::array<float, 64> scalar = block;
        jpeg_idct_8x8(block);
        jpeg_idct_8x8_scalar(scalar);
        ASSERT_EQ(std::memcmp(block.data(), scalar.data(), sizeof(block)), 0) << "round " << round;
    }
}

TEST(JpegDecoder, BitReaderStopsAtMarkers)
{
    // 0xFF 0x00 is a data byte 0xFF. A marker, fill bytes before it or not,
    // or the end of the stream ends the data: the bits wanted past it read
    // as 0, a marker stays unread, and the scan counts as damaged.
    Bytes bytes = {0xFF, 0x00, 0xA5, 0xFF, 0xFF, 0xD3, 0xC3};
    start_reading(bytes);
    EXPECT_EQ(jpeg_receive(8), 0xFF);
    EXPECT_EQ(jpeg_receive(8), 0xA5);
    EXPECT_EQ(Jpeg.damaged, 0);
    EXPECT_EQ(jpeg_receive(4), 0);
    EXPECT_EQ(Jpeg.damaged, 1);
    EXPECT_EQ(Jpeg.pos, 3);
    // Taken as the RSTn due, it resets the predictors, and the data go on
    // after it.
    Jpeg.damaged = 0;
    Jpeg.dc_pred = {5, 6, 7};
    EXPECT_EQ(jpeg_read_restart(3), 1);
    EXPECT_EQ(Jpeg.dc_pred, (std::array<int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(jpeg_receive(8), 0xC3);
    // The end of the stream is taken as a marker is.
    EXPECT_EQ(Jpeg.damaged, 0);
    EXPECT_EQ(jpeg_receive(16), 0);
    EXPECT_EQ(jpeg_receive(0), 0);
    EXPECT_EQ(Jpeg.pos, 7);
    EXPECT_EQ(Jpeg.damaged, 1);
}

TEST(JpegDecoder, RestartMarkerMustBeTheOneDue)
{
    struct Case {
        Bytes bytes;
        int32_t number, expected;
    };
    const Case cases[] = {
        {{0xFF, 0xD3}, 3, 1},       {{0xFF, 0xFF, 0xFF, 0xD7}, 7, 1}, {{0xFF, 0xD4}, 3, 0},
        {{0xFF, 0xD0}, 1, 0},       {{0xFF, 0xD9}, 0, 0},             {{0x00, 0xFF, 0xD0}, 0, 0},
        {{0xFF, 0x00, 0xD0}, 0, 0}, {{0xFF}, 0, 0},                   {{}, 0, 0},
    };
    for (const Case& c : cases) {
        start_reading(c.bytes);
        Jpeg.dc_pred = {5, 6, 7};
        EXPECT_EQ(jpeg_read_restart(c.number), c.expected) << testing::PrintToString(c.bytes) << " for RST" << c.number;
        EXPECT_EQ(Jpeg.damaged, 1 - c.expected);
        EXPECT_EQ(Jpeg.dc_pred[1], c.expected ? 0 : 6);
    }
}

TEST(JpegDecoder, HuffmanDecodeReturnsTheBitsWhenNothingMatches)
{
    JpegHuffmanTable table = {};
    table.counts[0] = 1;  // one code, "0", for symbol 0x42
    table.symbols[0] = 0x42;
    table.lengths[0] = 1;
    table.codes[0] = 0;
    Bytes bytes = {0x7F, 0xFF, 0x00, 0xFF, 0x00};
    start_reading(bytes);
    EXPECT_EQ(jpeg_huffman_decode(table), 0x42);
    EXPECT_EQ(jpeg_huffman_decode(table), 0xFFFF);
}

// Entropy-coded data, most significant bit first, 1-bits to fill the last
// byte and a 0 stuffed after every 0xFF.
struct BitWriter {
    Bytes bytes;
    uint32_t pending = 0;
    int32_t count = 0;

    BitWriter& put(uint32_t bits, int32_t n)
    {
        for (int32_t i = n - 1; i >= 0; i--) {
            pending = pending << 1 | (bits >> i & 1);
            if (++count == 8)
                flush_byte();
        }
        return *this;
    }
    void flush_byte()
    {
        bytes.push_back(static_cast<uint8_t>(pending));
        if (pending == 0xFF)
            bytes.push_back(0);
        pending = 0;
        count = 0;
    }
    Bytes finish()
    {
        while (count != 0)
            put(1, 1);
        return bytes;
    }
};

void put_segment(Bytes& s, uint8_t marker, const Bytes& payload)
{
    s.insert(s.end(), {0xFF, marker, 0, static_cast<uint8_t>(payload.size() + 2)});
    s.insert(s.end(), payload.begin(), payload.end());
}

// counts: codes of length 1, 2, ...; the rest are 0.
Bytes huffman_table(uint8_t slot_byte, const Bytes& counts, const Bytes& symbols)
{
    Bytes p(17 + symbols.size(), 0);
    p[0] = slot_byte;
    std::copy(counts.begin(), counts.end(), p.begin() + 1);
    std::copy(symbols.begin(), symbols.end(), p.begin() + 17);
    return p;
}

// A grey stream, width x 8, with quantiser 1 and two tiny tables. DC: "0" =
// size 0, "10" = size 4. AC: "00" = EOB, "01" = ZRL, "10" = run 0 size 1.
Bytes grey_scan_stream(int32_t width, const Bytes& scan)
{
    Bytes s = {0xFF, 0xD8};
    Bytes quant(65, 1);
    quant[0] = 0x00;
    put_segment(s, 0xDB, quant);
    put_segment(s, 0xC0, {8, 0, 8, 0, static_cast<uint8_t>(width), 1, 1, 0x11, 0});
    put_segment(s, 0xC4, huffman_table(0x00, {1, 1}, {0, 4}));
    put_segment(s, 0xC4, huffman_table(0x10, {0, 3}, {0x00, 0xF0, 0x01}));
    put_segment(s, 0xDA, {1, 1, 0x00, 0, 63, 0});
    s.insert(s.end(), scan.begin(), scan.end());
    s.insert(s.end(), {0xFF, 0xD9});
    return s;
}

std::vector<RgbaPixel> decode(const Bytes& stream)
{
    RgbaPixel* pixels = jpeg_decode(stream.data(), static_cast<int32_t>(stream.size()));
    std::vector<RgbaPixel> result;
    if (pixels)
        result.assign(pixels, pixels + static_cast<size_t>(Jpeg.width) * Jpeg.height);
    std::free(pixels);
    return result;
}

TEST(JpegDecoder, DcOnlyBlocks)
{
    // DC +8 then EOB: dequantised DC 8.0 gives 129 everywhere. The second
    // block's difference of 0 keeps the predictor: 129 again.
    Bytes scan = BitWriter().put(0b10, 2).put(0b1000, 4).put(0b00, 2).put(0b0, 1).put(0b00, 2).finish();
    std::vector<RgbaPixel> pixels = decode(grey_scan_stream(16, scan));
    ASSERT_EQ(pixels.size(), 128u);
    for (RgbaPixel p : pixels)
        EXPECT_EQ(p, 0x818181u);
}

TEST(JpegDecoder, ZeroRunThenValue)
{
    // ZRL gives sixteen zeros (positions 1-16); the value lands at 17.
    Bytes scan = BitWriter().put(0b0, 1).put(0b01, 2).put(0b10, 2).put(1, 1).put(0b00, 2).finish();
    ASSERT_EQ(decode(grey_scan_stream(8, scan)).size(), 64u);
    for (int32_t k = 0; k < 64; k++)
        EXPECT_EQ(Jpeg.coef[k], k == 17 ? 1.0f : 0.0f) << k;

    scan = BitWriter().put(0b0, 1).put(0b01, 2).put(0b00, 2).finish();
    ASSERT_EQ(decode(grey_scan_stream(8, scan)).size(), 64u);
    for (int32_t k = 0; k < 64; k++)
        EXPECT_EQ(Jpeg.coef[k], 0.0f) << k;
}

TEST(JpegDecoder, RunsPastTheBlockEndAreDropped)
{
    // Four ZRLs reach position 64: the block ends without an EOB, and the
    // next bits belong to the second block (DC +8, EOB).
    Bytes scan = BitWriter().put(0b0, 1).put(0b01010101, 8).put(0b10, 2).put(0b1000, 4).put(0b00, 2).finish();
    std::vector<RgbaPixel> pixels = decode(grey_scan_stream(16, scan));
    ASSERT_EQ(pixels.size(), 128u);
    for (int32_t y = 0; y < 8; y++) {
        EXPECT_EQ(pixels[y * 16 + 0], 0x808080u);
        EXPECT_EQ(pixels[y * 16 + 15], 0x818181u);
    }
}

// libjpeg, the reference: encoding the test images, and decoding with the
// float inverse DCT and plain pixel replication, as ours works.
struct Shape {
    std::string name;
    int32_t width, height;
    int32_t components;  // 1 grey, 3 colour
    int32_t luma_h, luma_v;
    int32_t quality;
    int32_t restart_mcus;  // a restart marker every so many MCUs, or
    int32_t restart_rows;  // every so many MCU rows; neither when both are 0
};

Bytes libjpeg_encode(const Bytes& pixels, const Shape& shape)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = shape.width;
    cinfo.image_height = shape.height;
    cinfo.input_components = shape.components;
    cinfo.in_color_space = shape.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, shape.quality, TRUE);
    cinfo.comp_info[0].h_samp_factor = shape.luma_h;
    cinfo.comp_info[0].v_samp_factor = shape.luma_v;
    cinfo.restart_interval = static_cast<unsigned int>(shape.restart_mcus);
    cinfo.restart_in_rows = shape.restart_rows;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&pixels[cinfo.next_scanline * shape.width * shape.components]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes stream(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return stream;
}

Bytes libjpeg_decode_rgb(const Bytes& stream)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, stream.data(), stream.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    cinfo.dct_method = JDCT_FLOAT;
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    Bytes rgb(static_cast<size_t>(cinfo.output_width) * cinfo.output_height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &rgb[static_cast<size_t>(cinfo.output_scanline) * cinfo.output_width * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return rgb;
}

// Smooth gradients, hard-edged shapes and noise, so that every kind of
// block occurs.
Bytes test_picture(int32_t width, int32_t height, int32_t components)
{
    std::mt19937 random(width * 1000 + height);
    Bytes pixels;
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            bool disc = (x - width / 3) * (x - width / 3) + (y - height / 2) * (y - height / 2) < width * height / 16;
            int32_t noise = static_cast<int32_t>(random() % 41) - 20;
            int32_t base[3] = {x * 255 / width, y * 255 / height, disc ? 230 : 40};
            for (int32_t c = 0; c < components; c++)
                pixels.push_back(static_cast<uint8_t>(std::clamp(base[c] + noise, 0, 255)));
        }
    }
    return pixels;
}

// How far our pixels lie from libjpeg's: the largest difference in each
// channel, and the mean difference over all samples.
struct Differences {
    std::array<int32_t, 3> largest;
    double mean;
};

Differences differences(const std::vector<RgbaPixel>& ours, const Bytes& reference)
{
    Differences d = {};
    int64_t sum = 0;
    for (size_t i = 0; i < ours.size(); i++) {
        for (int32_t c = 0; c < 3; c++) {
            int32_t difference = std::abs(static_cast<int32_t>(ours[i] >> (8 * c) & 255) - reference[3 * i + c]);
            d.largest[c] = std::max(d.largest[c], difference);
            sum += difference;
        }
    }
    d.mean = ours.empty() ? 0.0 : static_cast<double>(sum) / static_cast<double>(3 * ours.size());
    return d;
}

// Truncation where libjpeg rounds, in the inverse DCT and in the colour
// conversion, keeps us within a few steps of it.
constexpr int32_t LARGEST_DIFFERENCE = 4;

// libjpeg encodes the test picture of the shape; we and libjpeg decode it.
void expect_close_to_libjpeg(const Shape& shape)
{
    Bytes stream = libjpeg_encode(test_picture(shape.width, shape.height, shape.components), shape);
    std::vector<RgbaPixel> ours = decode(stream);
    if (ours.size() != static_cast<size_t>(shape.width) * shape.height) {
        ADD_FAILURE() << shape.name << ": no image";
        return;
    }
    Differences d = differences(ours, libjpeg_decode_rgb(stream));
    std::printf("%-44s largest difference R %d G %d B %d, mean %.3f\n", shape.name.c_str(), d.largest[0], d.largest[1],
                d.largest[2], d.mean);
    for (int32_t c = 0; c < 3; c++)
        EXPECT_LE(d.largest[c], LARGEST_DIFFERENCE) << shape.name << " channel " << c;
    if (shape.components == 1) {
        for (RgbaPixel p : ours)
            ASSERT_EQ(p, (p & 0xFF) * 0x010101u) << shape.name;
    }
}

TEST(JpegDecoder, MatchesLibjpeg)
{
    const Shape shapes[] = {
        {"4:2:0", 64, 48, 3, 2, 2, 85, 0, 0},
        {"4:4:4", 64, 48, 3, 1, 1, 85, 0, 0},
        {"4:2:2", 64, 48, 3, 2, 1, 75, 0, 0},
        {"grey", 64, 48, 1, 1, 1, 85, 0, 0},
        {"4:2:0 odd size", 37, 23, 3, 2, 2, 90, 0, 0},
        {"4:4:4 odd size", 37, 23, 3, 1, 1, 90, 0, 0},
        {"grey odd size", 37, 23, 1, 1, 1, 90, 0, 0},
        {"4:2:0 quality 100", 40, 40, 3, 2, 2, 100, 0, 0},
        {"4:2:0 quality 5", 40, 40, 3, 2, 2, 5, 0, 0},
        {"grey sampled 2x2", 64, 48, 1, 2, 2, 85, 0, 0},
        {"grey sampled 2x2 odd size", 37, 23, 1, 2, 2, 85, 0, 0},
    };
    for (const Shape& shape : shapes)
        expect_close_to_libjpeg(shape);
}

// Every layout with every kind of interval, on a size that is no multiple
// of any MCU: intervals that end inside an MCU row, at its end, across two
// rows, and the one-row interval the markers were first read for.
TEST(JpegDecoder, RestartIntervalsMatchLibjpeg)
{
    struct Layout {
        const char* name;
        int32_t components, luma_h, luma_v;
    };
    const Layout layouts[] = {
        {"4:2:0", 3, 2, 2}, {"4:2:2", 3, 2, 1}, {"4:4:4", 3, 1, 1}, {"grey", 1, 1, 1}, {"grey sampled 2x2", 1, 2, 2},
    };
    struct Interval {
        const char* name;
        int32_t mcus, rows;
    };
    const Interval intervals[] = {{"1 MCU", 1, 0},  {"2 MCUs", 2, 0},  {"3 MCUs", 3, 0},
                                  {"7 MCUs", 7, 0}, {"1 row", 0, 1},   {"2 rows", 0, 2}};
    for (const Layout& layout : layouts) {
        for (const Interval& interval : intervals) {
            expect_close_to_libjpeg({std::string(layout.name) + " 257x63 restart every " + interval.name, 257, 63,
                                     layout.components, layout.luma_h, layout.luma_v, 75, interval.mcus, interval.rows});
        }
    }
}

TEST(JpegDecoder, EmbeddedTexture)
{
    Bytes stream(TextureStream.begin(), TextureStream.end());
    std::vector<RgbaPixel> ours = decode(stream);
    ASSERT_EQ(ours.size(), 65536u);
    EXPECT_EQ(Jpeg.samples, nullptr);
    // The scan ends in the last data byte; the EOI marker is never read.
    EXPECT_EQ(Jpeg.pos, 6785);
    for (RgbaPixel p : ours)
        ASSERT_EQ(p >> 24, 0u);
    std::array<int32_t, 3> largest = differences(ours, libjpeg_decode_rgb(stream)).largest;
    std::printf("embedded texture largest difference R %d G %d B %d\n", largest[0], largest[1], largest[2]);
    for (int32_t c = 0; c < 3; c++)
        EXPECT_LE(largest[c], LARGEST_DIFFERENCE) << "channel " << c;
}

// CRC-32 of the decoded texture as a decoder that rounds every step to
// single precision gives it: the texture's samples come out the same
// whether dequantisation and colour conversion run in single or double.
TEST(JpegDecoder, EmbeddedTextureChecksum)
{
    std::vector<RgbaPixel> pixels = decode(Bytes(TextureStream.begin(), TextureStream.end()));
    ASSERT_EQ(pixels.size(), 65536u);
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(pixels.data()), static_cast<uInt>(pixels.size() * sizeof(RgbaPixel))));
    EXPECT_EQ(crc, 300280768u);
}

// A scan cut short gives no picture, wherever the cut falls; a stream that
// lacks only its EOI has every MCU and gives the whole picture.
TEST(JpegDecoder, ScanCutShortGivesNothing)
{
    std::vector<RgbaPixel> whole = decode(Bytes(TextureStream.begin(), TextureStream.end()));
    for (int32_t length : {623, 624, 1500, 4000, 6784}) {
        Bytes cut(TextureStream.begin(), TextureStream.begin() + length);
        EXPECT_TRUE(decode(cut).empty()) << "cut at " << length;
    }
    Bytes without_eoi(TextureStream.begin(), TextureStream.end() - 2);
    EXPECT_TRUE(decode(without_eoi) == whole);
}

TEST(JpegDecoder, DamagedStreamsDoNotCrash)
{
    // Flipped bytes anywhere but the frame's size (a garbled size could ask
    // for a 8192 x 8192 decode, slow though harmless), and random tails.
    const Bytes texture(TextureStream.begin(), TextureStream.end());
    std::mt19937 random(2024);
    int32_t decoded = 0;
    for (int32_t round = 0; round < 300; round++) {
        Bytes damaged = texture;
        for (int32_t flips = 1 + round % 4; flips > 0; flips--) {
            size_t at = random() % damaged.size();
            if (at >= 163 && at <= 166)
                continue;
            damaged[at] = static_cast<uint8_t>(random());
        }
        if (round % 3 == 0)
            damaged.resize(random() % damaged.size());
        RgbaPixel* pixels = jpeg_decode(damaged.data(), static_cast<int32_t>(damaged.size()));
        decoded += pixels != nullptr;
        std::free(pixels);
        EXPECT_EQ(Jpeg.samples, nullptr);
    }
    for (int32_t round = 0; round < 200; round++) {
        Bytes junk = {0xFF, 0xD8};
        for (int32_t i = 0; i < 64; i++)
            junk.push_back(static_cast<uint8_t>(random() % 3 == 0 ? 0xFF : random()));
        std::free(jpeg_decode(junk.data(), static_cast<int32_t>(junk.size())));
    }
    std::printf("%d of 300 damaged textures decoded\n", decoded);
    EXPECT_GT(decoded, 0);
}

// A grey 8 x 24 stream with a restart after each of its three blocks and
// quantiser 1. DC: "0" = size 0, "1" = size 7; AC: "0" = end of block. The
// first two intervals are "1 1111111 0": a DC difference of +127, whose
// byte 0xFF is stuffed, right after the first marker in the second.
Bytes stuffed_after_restart_stream(const Bytes& first_marker, const Bytes& second_marker)
{
    Bytes s = {0xFF, 0xD8};
    Bytes quant(65, 1);
    quant[0] = 0x00;
    put_segment(s, 0xDB, quant);
    put_segment(s, 0xC0, {8, 0, 24, 0, 8, 1, 1, 0x11, 0});
    put_segment(s, 0xC4, huffman_table(0x00, {2}, {0x00, 0x07}));
    put_segment(s, 0xC4, huffman_table(0x10, {1}, {0x00}));
    put_segment(s, 0xDD, {0, 1});
    put_segment(s, 0xDA, {1, 1, 0x00, 0, 63, 0});
    const Bytes full = BitWriter().put(1, 1).put(0x7F, 7).put(0, 1).finish();
    const Bytes flat = BitWriter().put(0, 1).put(0, 1).finish();
    for (const Bytes* part : {&full, &first_marker, &full, &second_marker, &flat})
        s.insert(s.end(), part->begin(), part->end());
    s.insert(s.end(), {0xFF, 0xD9});
    return s;
}

TEST(JpegDecoder, RestartResetsThePredictorsAndReadsOnAfterTheMarker)
{
    // Each interval starts from a predictor of 0: +127 twice gives 127 (143
    // as a sample) twice, then a difference of 0 gives 0 (128). Fill bytes
    // may stand before a marker.
    for (const Bytes& second_marker : {Bytes{0xFF, 0xD1}, Bytes{0xFF, 0xFF, 0xFF, 0xD1}}) {
        std::vector<RgbaPixel> pixels = decode(stuffed_after_restart_stream({0xFF, 0xD0}, second_marker));
        ASSERT_EQ(pixels.size(), 8u * 24u);
        for (int32_t row = 0; row < 24; row++)
            EXPECT_EQ(pixels[8 * row + 3], row < 16 ? 0x8F8F8Fu : 0x808080u) << "row " << row;
    }
}

// Offsets of the RSTn markers in a stream's entropy-coded data, where
// every other 0xFF is followed by a stuffed 0 and EOI ends the scan.
std::vector<size_t> restart_markers(const Bytes& stream)
{
    std::vector<size_t> markers;
    for (size_t i = 0; i + 1 < stream.size(); i++) {
        if (stream[i] == 0xFF && stream[i + 1] >= 0xD0 && stream[i + 1] <= 0xD7)
            markers.push_back(i);
    }
    return markers;
}

Bytes with_inserted(Bytes stream, size_t at, const Bytes& bytes)
{
    stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
    return stream;
}

Bytes cut_at(const Bytes& stream, size_t length)
{
    return Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
}

// Damage where a restart marker is due, or in the data around it, and a
// stream cut anywhere: the decode gives null. Each stream is decoded from
// a buffer of its exact size, so that a read past it is a sanitizer's
// finding.
TEST(JpegDecoder, DamageAroundRestartMarkers)
{
    const Shape shape = {"4:2:0 every 3 MCUs", 257, 63, 3, 2, 2, 75, 3, 0};
    const Bytes clean = libjpeg_encode(test_picture(shape.width, shape.height, shape.components), shape);
    const std::vector<size_t> markers = restart_markers(clean);
    ASSERT_EQ(markers.size(), 22u) << "17 x 4 MCUs, a marker after every third but the last";
    const std::vector<RgbaPixel> whole = decode(clean);
    ASSERT_EQ(whole.size(), 257u * 63u);

    Bytes filled = clean;
    for (size_t i = markers.size(); i-- > 0;)
        filled = with_inserted(filled, markers[i], {0xFF, 0xFF});
    Bytes misnumbered = clean;
    misnumbered[markers[5] + 1] = 0xD0 + (misnumbered[markers[5] + 1] - 0xD0 + 1) % 8;
    Bytes missing = clean;
    missing.erase(missing.begin() + static_cast<std::ptrdiff_t>(markers[0]),
                  missing.begin() + static_cast<std::ptrdiff_t>(markers[0] + 2));
    // Halfway through an interval's data, not inside a stuffed pair.
    size_t inside = (markers[2] + markers[3]) / 2;
    while (clean[inside - 1] == 0xFF)
        inside++;
    Bytes texture(TextureStream.begin(), TextureStream.end());

    struct Case {
        const char* name;
        Bytes stream;
        bool decodes;  // to the clean decode's picture; else null
    };
    const Case cases[] = {
        {"as made", clean, true},
        {"fill bytes before every marker", filled, true},
        {"the first marker missing", missing, false},
        {"the sixth marker misnumbered", misnumbered, false},
        {"an RSTn inside an interval", with_inserted(clean, inside, {0xFF, 0xD3}), false},
        {"a data byte more before a marker", with_inserted(clean, markers[4], {0x5A}), false},
        {"cut just before a marker", cut_at(clean, markers[6]), false},
        {"cut inside a marker", cut_at(clean, markers[6] + 1), false},
        {"cut just after a marker", cut_at(clean, markers[6] + 2), false},
        {"cut just after the last marker", cut_at(clean, markers.back() + 2), false},
        {"the texture, with no restarts, with an EOI in its scan", with_inserted(texture, 3000, {0xFF, 0xD9}), false},
    };
    for (const Case& c : cases) {
        std::vector<RgbaPixel> pixels = decode(Bytes(c.stream));
        if (c.decodes)
            EXPECT_TRUE(pixels == whole) << c.name;
        else
            EXPECT_TRUE(pixels.empty()) << c.name;
    }
}

// The scan as it is described: one bit at a time through the bit reader
// and the search, dequantised whole, the scalar inverse DCT, one sample at
// a time into the groups; before MCU m of the scan, for each m that is a
// multiple of the restart interval but the first, the rest of the byte
// dropped and RSTn with n = m / interval - 1 modulo 8 taken. It gives up
// where the data prove damaged. The reference for the decoder's bit
// window, its lookup tables, its vector code and its restarts.
int32_t reference_scan()
{
    // A grey MCU is one block.
    if (Jpeg.component_count == 1) {
        Jpeg.components[0].h = 1;
        Jpeg.components[0].v = 1;
    }
    std::array<int32_t, JPEG_MAX_COMPONENTS> hs = {1, 1, 1}, vs = {1, 1, 1};
    if (Jpeg.component_count == 3) {
        for (int32_t c = 1; c < 3; c++) {
            hs[c] = Jpeg.components[0].h / Jpeg.components[c].h;
            vs[c] = Jpeg.components[0].v / Jpeg.components[c].v;
        }
    }
    Jpeg.dc_pred = {};
    int32_t m = 0;
    for (int32_t mcu_y = 0; mcu_y < Jpeg.height; mcu_y += 8 * Jpeg.components[0].v) {
        for (int32_t mcu_x = 0; mcu_x < Jpeg.width; mcu_x += 8 * Jpeg.components[0].h, m++) {
            if (Jpeg.restart_interval > 0 && m > 0 && m % Jpeg.restart_interval == 0) {
                Jpeg.bit_pos = 0;
                if (!jpeg_read_restart((m / Jpeg.restart_interval - 1) % 8))
                    return 0;
            }
            for (int32_t c = 0; c < Jpeg.component_count; c++) {
                const JpegComponent& component = Jpeg.components[c];
                for (int32_t block = 0; block < component.v * component.h; block++) {
                    int32_t s = jpeg_huffman_decode(Jpeg.dc_tables[component.td]) & 0x0F;
                    int32_t diff = jpeg_extend(s, jpeg_receive(s));
                    Jpeg.dc_pred[c] = static_cast<int32_t>(static_cast<uint32_t>(Jpeg.dc_pred[c]) + static_cast<uint32_t>(diff));
                    Jpeg.coef[0] = static_cast<float>(Jpeg.dc_pred[c]);
                    int32_t k = 1;
                    while (k < 64) {
                        int32_t rs = jpeg_huffman_decode(Jpeg.ac_tables[component.ta]);
                        if (rs == 0) {
                            for (; k < 64; k++)
                                Jpeg.coef[k] = 0.0f;
                            break;
                        }
                        for (int32_t i = 0; i < ((rs >> 4) & 0x0F) && k < 64; i++, k++)
                            Jpeg.coef[k] = 0.0f;
                        int32_t value = jpeg_extend(rs & 0x0F, jpeg_receive(rs & 0x0F));
                        if (k < 64)
                            Jpeg.coef[k] = static_cast<float>(value);
                        k++;
                    }
                    jpeg_dequantise(c);
                    jpeg_idct_8x8_scalar(Jpeg.block);

                    int32_t left = mcu_x + 8 * (block % component.h) * hs[c];
                    int32_t top = mcu_y + 8 * (block / component.h) * vs[c];
                    for (int32_t i = 0; i < 64 * vs[c] * hs[c]; i++) {
                        int32_t r = i / (8 * vs[c] * hs[c]), x = i / hs[c] % 8;
                        int32_t row = top + i / (8 * hs[c]);
                        int32_t column = left + i % (8 * hs[c]);
                        if (row < Jpeg.height && column < Jpeg.width)
                            Jpeg.samples[(static_cast<size_t>(row) * Jpeg.width + column) * 4 + c] =
                                static_cast<uint8_t>(jpeg_level_shift(Jpeg.block[8 * r + x]));
                    }
                }
            }
            if (Jpeg.damaged)
                return 0;
        }
    }
    return 1;
}

// The samples a scan leaves, and where it leaves the record. A damaged
// scan stops after the same MCU with the same samples, but where it leaves
// the bytes it has looked at depends on how it reads them.
struct ScanResult {
    int32_t whole, damaged;
    Bytes samples;
    int32_t pos, bit_pos, bit_byte;
    std::array<int32_t, JPEG_MAX_COMPONENTS> dc_pred;
    std::array<float, 64> coef;

    bool operator==(const ScanResult& other) const
    {
        bool same_scan = whole == other.whole && damaged == other.damaged && samples == other.samples &&
                         dc_pred == other.dc_pred && std::memcmp(coef.data(), other.coef.data(), sizeof(coef)) == 0;
        return same_scan && (!whole || (pos == other.pos && bit_pos == other.bit_pos && bit_byte == other.bit_byte));
    }
};

ScanResult scan_with(const Bytes& stream, int32_t (*scan)())
{
    ScanResult result = {};
    start_reading(stream);
    if (!jpeg_parse_headers())
        return result;
    result.samples.assign(static_cast<size_t>(Jpeg.width) * Jpeg.height * 4, 0);
    Jpeg.samples = result.samples.data();
    result.whole = scan();
    result.damaged = Jpeg.damaged;
    Jpeg.samples = nullptr;
    result.pos = Jpeg.pos;
    result.bit_pos = Jpeg.bit_pos;
    result.bit_byte = Jpeg.bit_byte;
    result.dc_pred = Jpeg.dc_pred;
    result.coef = Jpeg.coef;
    return result;
}

// A grey 24 x 16 stream with random Huffman tables: codes up to 16 bits
// long, tables with more codes than their lengths allow, often a restart
// interval, and random data with stuffed zeros, RSTn and other markers.
// Half of them have 16-bit quantisers, whose samples reach far past the
// int32 range before the level shift.
Bytes random_table_stream(std::mt19937& random)
{
    Bytes s = {0xFF, 0xD8};
    bool wide = random() % 2 == 0;
    Bytes quant = {static_cast<uint8_t>(wide ? 0x10 : 0x00)};
    for (int32_t i = 0; i < 64; i++) {
        if (wide)
            quant.push_back(static_cast<uint8_t>(random()));
        quant.push_back(static_cast<uint8_t>(1 + random() % 255));
    }
    put_segment(s, 0xDB, quant);
    put_segment(s, 0xC0, {8, 0, 16, 0, 24, 1, 1, 0x11, 0});
    for (uint8_t slot : {0x00, 0x10}) {
        Bytes counts(16), symbols;
        bool long_codes = random() % 2 == 0;
        for (int32_t n = 0; n < 16 && symbols.size() < 256; n++) {
            int32_t most = long_codes ? (n < 8 ? 1 : 40) : 1 << std::min(n, 5);
            counts[n] = static_cast<uint8_t>(std::min<size_t>(random() % (most + 1), 256 - symbols.size()));
            for (int32_t i = 0; i < counts[n]; i++)
                symbols.push_back(static_cast<uint8_t>(random()));
        }
        put_segment(s, 0xC4, huffman_table(slot, counts, symbols));
    }
    if (random() % 2 == 0)
        put_segment(s, 0xDD, {0, static_cast<uint8_t>(1 + random() % 3)});
    put_segment(s, 0xDA, {1, 1, 0x00, 0, 63, 0});
    for (int32_t i = 0; i < 300; i++) {
        uint8_t byte = static_cast<uint8_t>(random());
        s.push_back(byte);
        if (byte == 0xFF) {
            const uint8_t after[] = {0x00, 0x00, 0xD0, 0xD5, 0xFF, 0xD9, 0x42};
            s.push_back(after[random() % std::size(after)]);
        }
    }
    s.insert(s.end(), {0xFF, 0xD9});
    return s;
}

// The decoder's scan reads the same bits, finds the same symbols and
// writes the same samples as the reference, and leaves the record where
// the reference does, or gives up where it does: on the texture, on it
// damaged anywhere in its scan (new markers and stuffing included), on
// libjpeg's streams with restart intervals of several lengths, and on
// random tables and data.
TEST(JpegDecoder, ScanMatchesTheReference)
{
    std::vector<Bytes> streams = {Bytes(TextureStream.begin(), TextureStream.end())};
    std::mt19937 random(31);
    for (int32_t round = 0; round < 150; round++) {
        Bytes damaged = streams[0];
        for (int32_t changes = 1 + round % 4; changes > 0; changes--) {
            size_t at = 623 + random() % (damaged.size() - 625);
            damaged[at] = static_cast<uint8_t>(round % 2 == 0 ? random() : 0xFF);
            damaged[at + 1] = static_cast<uint8_t>(round % 3 == 0 ? 0xD0 + random() % 8 : random());
        }
        if (round % 5 == 0)
            damaged.resize(623 + random() % (damaged.size() - 623));
        streams.push_back(damaged);
    }
    const Shape restarts[] = {
        {"grey every MCU row", 50, 35, 1, 1, 1, 80, 0, 1},      {"4:2:0 every MCU row", 50, 35, 3, 2, 2, 80, 0, 1},
        {"grey every MCU", 50, 35, 1, 1, 1, 80, 1, 0},          {"4:2:0 every 3 MCUs", 50, 35, 3, 2, 2, 80, 3, 0},
        {"4:2:2 every 7 MCUs", 50, 35, 3, 2, 1, 80, 7, 0},      {"4:4:4 every 2 rows", 50, 35, 3, 1, 1, 80, 0, 2},
    };
    for (const Shape& shape : restarts)
        streams.push_back(libjpeg_encode(test_picture(shape.width, shape.height, shape.components), shape));
    for (int32_t round = 0; round < 300; round++)
        streams.push_back(random_table_stream(random));
    // A scan that ends before two stuffed zeros, which go back unread; and
    // one that runs into 0xFF 0xFF, a fill byte that only a marker may
    // follow ("1" is the DC difference 0 and the end of block).
    Bytes ends_early = BitWriter().put(0b10, 2).put(0b1000, 4).put(0b00, 2).put(0b0, 1).put(0b00, 2).finish();
    ends_early.insert(ends_early.end(), {0xFF, 0x00, 0xFF, 0x00, 0x12});
    streams.push_back(grey_scan_stream(16, ends_early));
    Bytes ends_in_fill = {0xFF, 0xD8};
    Bytes quant(65, 1);
    quant[0] = 0x00;
    put_segment(ends_in_fill, 0xDB, quant);
    put_segment(ends_in_fill, 0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11, 0});
    put_segment(ends_in_fill, 0xC4, huffman_table(0x00, {2}, {0x05, 0x00}));
    put_segment(ends_in_fill, 0xC4, huffman_table(0x10, {2}, {0x01, 0x00}));
    put_segment(ends_in_fill, 0xDA, {1, 1, 0x00, 0, 63, 0});
    ends_in_fill.insert(ends_in_fill.end(), {0xFF, 0xFF, 0x00, 0xFF, 0xD9});
    streams.push_back(ends_in_fill);

    for (size_t i = 0; i < streams.size(); i++) {
        ScanResult expected = scan_with(streams[i], reference_scan);
        ASSERT_EQ(scan_with(streams[i], jpeg_decode_scan), expected) << "stream " << i;
    }
}

}  // namespace
