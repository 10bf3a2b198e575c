#include "image/jpeg_decoder.h"

#include <cstdlib>

// Dequantisation and colour conversion multiply and add in double, in the
// order written, and round only where a value is stored: to single in the
// work block, to an integer sample. The inverse DCT is single precision
// throughout, rounded after each operation. The samples are thus fully
// determined.

// For each natural (row-major) position, its place in the zig-zag sequence.
static constexpr std::array<int32_t, 64> ZigZagTable = {
     0,  1,  5,  6, 14, 15, 27, 28,
     2,  4,  7, 13, 16, 26, 29, 42,
     3,  8, 12, 17, 25, 30, 41, 43,
     9, 11, 18, 24, 31, 40, 44, 53,
    10, 19, 23, 32, 39, 45, 52, 54,
    20, 22, 33, 38, 46, 51, 55, 60,
    21, 34, 37, 47, 50, 56, 59, 61,
    35, 36, 48, 49, 57, 58, 62, 63,
};

// sqrt(2) * cos(k * pi / 16), with 1 for k = 0: folded into dequantising so
// that the butterfly itself needs only five multiplications.
static constexpr std::array<float, 8> AanScale = {
    1.0f, 1.3870399f, 1.306563f, 1.1758755f, 1.0f, 0.78569496f, 0.5411961f, 0.27589938f,
};

static constexpr float IDCT_SQRT2 = 1.4142135f;      // 2 cos(pi/4)
static constexpr float IDCT_C2 = 1.847759f;          // 2 cos(pi/8)
static constexpr float IDCT_C2_MINUS_C6 = 1.0823922f;  // 2 (cos(pi/8) - cos(3pi/8))
static constexpr float IDCT_C2_PLUS_C6 = 2.613126f;    // 2 (cos(pi/8) + cos(3pi/8))

int32_t jpeg_read_bit()
{
    if (Jpeg.bit_pos == 0 && jpeg_read_byte() == 0xFF) {
        int32_t code = jpeg_read_byte();
        while (code == 0xFF)
            code = jpeg_read_byte();
        if (code >= 0xD0 && code <= 0xD7)
            Jpeg.dc_pred = {};
        if (code != 0)
            jpeg_read_byte();  // the data go on with the byte after the marker
        else
            Jpeg.bit_byte = 0xFF;  // stuffed zero: the data byte is 0xFF
    }
    int32_t bit = (Jpeg.bit_byte >> (7 - Jpeg.bit_pos)) & 1;
    Jpeg.bit_pos = (Jpeg.bit_pos + 1) & 7;
    return bit;
}

int32_t jpeg_receive(int32_t n)
{
    int32_t result = 0;
    for (int32_t i = 0; i < n; i++)
        result = 2 * result + jpeg_read_bit();
    return result;
}

int32_t jpeg_extend(int32_t size, int32_t value)
{
    if (size <= 0)
        return 0;
    if (value & (1 << (size - 1)))
        return value;
    return value - ((1 << size) - 1);
}

// Linear search by code length: each bit read moves the search on to the
// codes one bit longer.
int32_t jpeg_huffman_decode(const JpegHuffmanTable& table)
{
    int32_t symbol_count = 0;
    for (uint8_t count : table.counts)
        symbol_count += count;

    int32_t code = 0;
    int32_t i = 0;
    for (int32_t n = 1; n <= 16; n++) {
        code = 2 * code + jpeg_read_bit();
        while (i < symbol_count && table.lengths[i] <= n) {
            if (table.codes[i] == code)
                return table.symbols[i];
            i++;
        }
    }
    return code;
}

// One 8-point pass over block[first], block[first + stride], ...
static void jpeg_idct_pass(std::array<float, 64>& block, int32_t first, int32_t stride)
{
    float* p = block.data() + first;
    float x0 = p[0 * stride], x1 = p[1 * stride], x2 = p[2 * stride], x3 = p[3 * stride];
    float x4 = p[4 * stride], x5 = p[5 * stride], x6 = p[6 * stride], x7 = p[7 * stride];

    float t10 = x0 + x4;
    float t11 = x0 - x4;
    float t13 = x2 + x6;
    float t12 = (x2 - x6) * IDCT_SQRT2 - t13;
    float e0 = t10 + t13;
    float e3 = t10 - t13;
    float e1 = t11 + t12;
    float e2 = t11 - t12;

    float z13 = x5 + x3;
    float z10 = x5 - x3;
    float z11 = x1 + x7;
    float z12 = x1 - x7;
    float o7 = z11 + z13;
    float z5 = (z10 + z12) * IDCT_C2;
    float o6 = (z5 - IDCT_C2_PLUS_C6 * z10) - o7;
    float o5 = (z11 - z13) * IDCT_SQRT2 - o6;
    float o4 = (IDCT_C2_MINUS_C6 * z12 - z5) + o5;

    p[0 * stride] = e0 + o7;
    p[7 * stride] = e0 - o7;
    p[1 * stride] = e1 + o6;
    p[6 * stride] = e1 - o6;
    p[2 * stride] = e2 + o5;
    p[5 * stride] = e2 - o5;
    p[4 * stride] = e3 + o4;
    p[3 * stride] = e3 - o4;
}

void jpeg_idct_8x8(std::array<float, 64>& block)
{
    for (int32_t x = 0; x < 8; x++)
        jpeg_idct_pass(block, x, 8);
    for (int32_t r = 0; r < 8; r++)
        jpeg_idct_pass(block, 8 * r, 1);
}

static int32_t jpeg_clamp_byte(int32_t value)
{
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

int32_t jpeg_level_shift(float value)
{
    // Beyond the int32 range the sample is clamped anyway; only a damaged
    // stream gets there, and the conversion itself must stay defined.
    int32_t whole;
    if (value >= 2147483648.0f)
        whole = INT32_MAX;
    else if (value < -2147483648.0f)
        whole = INT32_MIN;
    else
        whole = static_cast<int32_t>(value);
    return jpeg_clamp_byte((whole >> 3) + 128);
}

// Huffman decoding of one block's coefficients into Jpeg.coef. Runs and
// values that would reach past position 63 are dropped, their bits read.
static void jpeg_decode_coefficients(int32_t c)
{
    const JpegComponent& component = Jpeg.components[c];

    int32_t s = jpeg_huffman_decode(Jpeg.dc_tables[component.td]) & 0x0F;
    int32_t diff = jpeg_extend(s, jpeg_receive(s));
    Jpeg.dc_pred[c] = wrap_add(Jpeg.dc_pred[c], diff);
    Jpeg.coef[0] = static_cast<float>(Jpeg.dc_pred[c]);

    const JpegHuffmanTable& ac = Jpeg.ac_tables[component.ta];
    int32_t k = 1;
    while (k < 64) {
        int32_t rs = jpeg_huffman_decode(ac);
        if (rs == 0) {
            for (; k < 64; k++)
                Jpeg.coef[k] = 0.0f;
            break;
        }
        int32_t run = (rs >> 4) & 0x0F;
        int32_t size = rs & 0x0F;
        for (int32_t i = 0; i < run && k < 64; i++, k++)
            Jpeg.coef[k] = 0.0f;
        int32_t value = jpeg_extend(size, jpeg_receive(size));
        if (k < 64)
            Jpeg.coef[k] = static_cast<float>(value);
        k++;
    }
}

// Coefficients to natural order, times the quantiser and the two AAN scale
// factors, multiplied left to right.
void jpeg_dequantise(int32_t c)
{
    const std::array<int32_t, 64>& quant = Jpeg.quant_tables[Jpeg.components[c].tq];
    for (int32_t r = 0; r < 8; r++) {
        for (int32_t x = 0; x < 8; x++) {
            int32_t z = ZigZagTable[8 * r + x];
            double product = static_cast<double>(quant[z]) * Jpeg.coef[z] * AanScale[x] * AanScale[r];
            Jpeg.block[8 * r + x] = static_cast<float>(product);
        }
    }
}

// Writes the block's samples into byte c of the sample groups, each one
// repeated over hs x vs pixels; what falls outside the image is dropped.
static void jpeg_place_block(int32_t c, int32_t left, int32_t top, int32_t hs, int32_t vs)
{
    for (int32_t r = 0; r < 8; r++) {
        for (int32_t x = 0; x < 8; x++) {
            uint8_t sample = static_cast<uint8_t>(jpeg_level_shift(Jpeg.block[8 * r + x]));
            for (int32_t i = 0; i < vs; i++) {
                int32_t row = top + r * vs + i;
                if (row >= Jpeg.height)
                    continue;
                for (int32_t j = 0; j < hs; j++) {
                    int32_t column = left + x * hs + j;
                    if (column < Jpeg.width)
                        Jpeg.samples[(static_cast<size_t>(row) * Jpeg.width + column) * 4 + c] = sample;
                }
            }
        }
    }
}

void jpeg_decode_scan()
{
    // Chroma is replicated relative to component 0; the parser has made
    // sure no component is sampled more finely than it.
    std::array<int32_t, JPEG_MAX_COMPONENTS> hs = {1, 1, 1};
    std::array<int32_t, JPEG_MAX_COMPONENTS> vs = {1, 1, 1};
    if (Jpeg.component_count == 3) {
        for (int32_t c = 1; c < 3; c++) {
            hs[c] = Jpeg.components[0].h / Jpeg.components[c].h;
            vs[c] = Jpeg.components[0].v / Jpeg.components[c].v;
        }
    }
    Jpeg.dc_pred = {};

    int32_t mcu_width = 8 * Jpeg.components[0].h;
    int32_t mcu_height = 8 * Jpeg.components[0].v;
    for (int32_t mcu_y = 0; mcu_y < Jpeg.height; mcu_y += mcu_height) {
        // Drop the fill bits before the restart marker that ends each row.
        if (Jpeg.restart_interval > 0)
            Jpeg.bit_pos = 0;
        for (int32_t mcu_x = 0; mcu_x < Jpeg.width; mcu_x += mcu_width) {
            for (int32_t c = 0; c < Jpeg.component_count; c++) {
                const JpegComponent& component = Jpeg.components[c];
                for (int32_t by = 0; by < component.v; by++) {
                    for (int32_t bx = 0; bx < component.h; bx++) {
                        jpeg_decode_coefficients(c);
                        jpeg_dequantise(c);
                        jpeg_idct_8x8(Jpeg.block);
                        jpeg_place_block(c, mcu_x + 8 * bx * hs[c], mcu_y + 8 * by * vs[c], hs[c], vs[c]);
                    }
                }
            }
        }
    }
}

// Truncated toward zero, then clamped; the inputs keep it within -300..600.
static uint8_t jpeg_clamp_colour(double value)
{
    return static_cast<uint8_t>(jpeg_clamp_byte(static_cast<int32_t>(value)));
}

// The constants are the single-precision values of their decimals; the
// arithmetic around them is double.
static constexpr double CR_TO_RED = 1.402f;
static constexpr double CB_TO_GREEN = 0.34414f;
static constexpr double CR_TO_GREEN = 0.71414f;
static constexpr double CB_TO_BLUE = 1.772f;

void jpeg_ycbcr_to_rgb()
{
    size_t count = static_cast<size_t>(Jpeg.width) * static_cast<size_t>(Jpeg.height);
    for (size_t i = 0; i < count; i++) {
        uint8_t* group = Jpeg.samples + 4 * i;
        double y = group[0];
        double cb = group[1] - 128;
        double cr = group[2] - 128;
        group[0] = jpeg_clamp_colour(y + CR_TO_RED * cr);
        group[1] = jpeg_clamp_colour(y - CB_TO_GREEN * cb - CR_TO_GREEN * cr);
        group[2] = jpeg_clamp_colour(y + CB_TO_BLUE * cb);
    }
}

void jpeg_grey_to_rgb()
{
    size_t count = static_cast<size_t>(Jpeg.width) * static_cast<size_t>(Jpeg.height);
    for (size_t i = 0; i < count; i++) {
        uint8_t* group = Jpeg.samples + 4 * i;
        group[1] = group[0];
        group[2] = group[0];
    }
}

RgbaPixel* jpeg_decode(const uint8_t* data, int32_t length)
{
    Jpeg = {};
    Jpeg.data = data;
    Jpeg.length = length;
    if (!jpeg_parse_headers())
        return nullptr;

    size_t count = static_cast<size_t>(Jpeg.width) * static_cast<size_t>(Jpeg.height);
    // Cleared, so that a frame whose chroma does not tile its MCU (say
    // luma 3x1 over chroma 2x1) still gives defined pixels.
    Jpeg.samples = static_cast<uint8_t*>(std::calloc(count, 4));
    if (!Jpeg.samples)
        return nullptr;

    jpeg_decode_scan();
    if (Jpeg.component_count == 1)
        jpeg_grey_to_rgb();
    else
        jpeg_ycbcr_to_rgb();

    auto* pixels = static_cast<RgbaPixel*>(std::malloc(count * sizeof(RgbaPixel)));
    if (pixels) {
        for (size_t i = 0; i < count; i++) {
            const uint8_t* group = Jpeg.samples + 4 * i;
            pixels[i] = static_cast<RgbaPixel>(group[0]) | static_cast<RgbaPixel>(group[1]) << 8 |
                        static_cast<RgbaPixel>(group[2]) << 16;
        }
    }
    std::free(Jpeg.samples);
    Jpeg.samples = nullptr;
    return pixels;
}
