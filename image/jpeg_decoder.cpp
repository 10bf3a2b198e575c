#include "image/jpeg_decoder.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

static bool jpeg_at_end()
{
    return static_cast<uint32_t>(Jpeg.pos) >= static_cast<uint32_t>(Jpeg.length);
}

// The next byte of entropy-coded data, and whether it came from a stuffed
// pair (0xFF 0x00, the data byte 0xFF). -1 at a marker, which ends the
// data: pos is left on its first 0xFF, whether a fill byte or not. The
// end of the stream ends it the same way, so that a scan cut short is
// damaged wherever it is cut rather than decoded on made-up zeros.

static int32_t jpeg_next_data_byte(bool& stuffed)
{
    stuffed = false;
    if (jpeg_at_end())
        return -1;
    int32_t byte = jpeg_read_byte();
    if (byte == 0xFF) {
        if (jpeg_at_end()) {  // a marker cut off after its first byte
            Jpeg.pos = wrap_sub(Jpeg.pos, 1);
            return -1;
        }
        if (jpeg_read_byte() != 0) {
            Jpeg.pos = wrap_sub(Jpeg.pos, 2);
            return -1;
        }
        Jpeg.bit_byte = 0xFF;
        stuffed = true;
    }
    return byte;
}

int32_t jpeg_read_bit()
{
    if (Jpeg.bit_pos == 0) {
        bool stuffed;
        if (jpeg_next_data_byte(stuffed) < 0) {
            Jpeg.damaged = 1;
            return 0;
        }
    }
    int32_t bit = (Jpeg.bit_byte >> (7 - Jpeg.bit_pos)) & 1;
    Jpeg.bit_pos = (Jpeg.bit_pos + 1) & 7;
    return bit;
}

int32_t jpeg_read_restart(int32_t number)
{
    int32_t code = 0;
    if (jpeg_read_byte() == 0xFF) {
        do
            code = jpeg_read_byte();
        while (code == 0xFF);
    }
    if (code != 0xD0 + number) {
        Jpeg.damaged = 1;
        return 0;
    }
    Jpeg.dc_pred = {};
    return 1;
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
// codes one bit longer. It starts after `length` bits already read into
// `code`, past the codes of that length and shorter, none of which matched.
template <typename NextBit>
static int32_t jpeg_huffman_search(const JpegHuffmanTable& table, int32_t code, int32_t length, NextBit next_bit)
{
    int32_t symbol_count = 0;
    for (uint8_t count : table.counts)
        symbol_count += count;

    int32_t i = 0;
    while (i < symbol_count && table.lengths[i] <= length)
        i++;
    for (int32_t n = length + 1; n <= 16; n++) {
        code = 2 * code + next_bit();
        while (i < symbol_count && table.lengths[i] <= n) {
            if (table.codes[i] == code)
                return table.symbols[i];
            i++;
        }
    }
    return code;
}

int32_t jpeg_huffman_decode(const JpegHuffmanTable& table)
{
    return jpeg_huffman_search(table, 0, 0, jpeg_read_bit);
}

// The scan itself reads its bits through a window of up to 64 bits ahead
// of the byte reader, filled a whole byte at a time from plain bytes and
// stuffed zeros up to the next marker. Huffman codes of up to LOOKUP_BITS
// bits are found by one table lookup on the next bits; longer ones, and
// any code next to a marker, by the search above, which the lookup tables
// are built to agree with.
static constexpr int32_t LOOKUP_BITS = 9;
static constexpr int32_t WINDOW_BITS = 64;

// Entry for the next LOOKUP_BITS bits: the code's length in bits 8-15 and
// its symbol in bits 0-7; 0 for a code longer than LOOKUP_BITS.
using HuffmanLookup = std::array<uint16_t, 1 << LOOKUP_BITS>;

struct JpegScanReader {
    uint64_t window;   // the next bits, the first in bit 63
    int32_t count;     // how many bits the window holds
    uint32_t stuffed;  // a bit per byte taken in, the newest lowest: 1 for the data byte 0xFF
    std::array<HuffmanLookup, JPEG_TABLE_SLOTS> dc_lookup;
    std::array<HuffmanLookup, JPEG_TABLE_SLOTS> ac_lookup;
};

static JpegScanReader Scan;

// For each value of the next LOOKUP_BITS bits, the symbol the search finds
// within them: the one whose code is a prefix of them. There is at most
// one, whatever the counts: each code starts past every shorter one, and a
// code too large for its length, which a table with too many codes gives,
// matches nothing. Up to LOOKUP_BITS bits no code is large enough to be
// cut short by the 16 bits it is kept in.
static void jpeg_build_lookup(const JpegHuffmanTable& table, HuffmanLookup& lookup)
{
    int32_t symbol_count = 0;
    for (uint8_t count : table.counts)
        symbol_count += count;

    lookup.fill(0);
    for (int32_t i = 0; i < symbol_count && table.lengths[i] <= LOOKUP_BITS; i++) {
        uint32_t length = table.lengths[i];
        uint32_t code = table.codes[i];
        if (code >= 1u << length)
            continue;
        uint32_t spread = LOOKUP_BITS - length;
        std::fill(lookup.begin() + (code << spread), lookup.begin() + ((code + 1) << spread),
                  static_cast<uint16_t>(length << 8 | table.symbols[i]));
    }
}

// Takes whole bytes into the window while it has room, up to the next
// marker or the end of the stream.
static void jpeg_bits_fill()
{
    while (Scan.count <= WINDOW_BITS - 8) {
        bool stuffed;
        int32_t byte = jpeg_next_data_byte(stuffed);
        if (byte < 0)
            return;
        Scan.window |= static_cast<uint64_t>(byte) << (WINDOW_BITS - 8 - Scan.count);
        Scan.count += 8;
        Scan.stuffed = Scan.stuffed << 1 | stuffed;
    }
}

// A bit the window lacks: one wanted past a marker reads as 0, as
// jpeg_read_bit gives it, and marks the scan damaged.
static int32_t jpeg_bits_next()
{
    if (Scan.count == 0) {
        jpeg_bits_fill();
        if (Scan.count == 0) {
            Jpeg.damaged = 1;
            return 0;
        }
    }
    int32_t bit = static_cast<int32_t>(Scan.window >> (WINDOW_BITS - 1));
    Scan.window <<= 1;
    Scan.count--;
    return bit;
}

static void jpeg_bits_skip(int32_t n)
{
    Scan.window <<= n;
    Scan.count -= n;
}

// The next n bits, the first highest, as jpeg_receive reads them.
static int32_t jpeg_bits_receive(int32_t n)
{
    if (n <= 0)
        return 0;
    if (Scan.count < n)
        jpeg_bits_fill();
    if (Scan.count < n) {
        int32_t value = 0;
        for (int32_t i = 0; i < n; i++)
            value = 2 * value + jpeg_bits_next();
        return value;
    }
    int32_t value = static_cast<int32_t>(Scan.window >> (WINDOW_BITS - n));
    jpeg_bits_skip(n);
    return value;
}

static int32_t jpeg_bits_decode(const JpegHuffmanTable& table, const HuffmanLookup& lookup)
{
    if (Scan.count < LOOKUP_BITS)
        jpeg_bits_fill();
    if (Scan.count < LOOKUP_BITS)
        return jpeg_huffman_search(table, 0, 0, jpeg_bits_next);

    uint32_t entry = lookup[Scan.window >> (WINDOW_BITS - LOOKUP_BITS)];
    int32_t length = static_cast<int32_t>(entry >> 8);
    if (length == 0) {
        int32_t code = jpeg_bits_receive(LOOKUP_BITS);
        return jpeg_huffman_search(table, code, LOOKUP_BITS, jpeg_bits_next);
    }
    jpeg_bits_skip(length);
    return static_cast<int32_t>(entry & 0xFF);
}

// The end of a restart interval: the fill bits of its last byte are
// dropped, and its RSTn must come next. A whole byte left in the window is
// data that the interval's MCUs did not use up.
static int32_t jpeg_bits_restart(int32_t number)
{
    jpeg_bits_skip(Scan.count % 8);
    if (Scan.count != 0) {
        Jpeg.damaged = 1;
        return 0;
    }
    return jpeg_read_restart(number);
}

// The window's unused whole bytes go back to the stream, and the record's
// bit reader stands where it would after reading the same bits itself: pos
// after the byte last read from, bit_pos and bit_byte on it.
static void jpeg_bits_give_back()
{
    int32_t whole = Scan.count / 8;
    uint32_t given_stuffed = Scan.stuffed & ((1u << whole) - 1);
    Jpeg.pos = wrap_sub(Jpeg.pos, whole + std::popcount(given_stuffed) + 1);
    int32_t last = jpeg_read_byte();
    Jpeg.bit_byte = static_cast<uint8_t>((Scan.stuffed >> whole & 1) ? 0xFF : last);
    Jpeg.bit_pos = (8 - Scan.count % 8) % 8;
    Scan.window = 0;
    Scan.count = 0;
}

// One 8-point butterfly, in place. Lanes is a float, or a vector of four
// floats that runs four butterflies side by side with the same roundings.
template <typename Lanes>
static void jpeg_idct_butterfly(Lanes& x0, Lanes& x1, Lanes& x2, Lanes& x3, Lanes& x4, Lanes& x5, Lanes& x6, Lanes& x7)
{
    Lanes t10 = x0 + x4;
    Lanes t11 = x0 - x4;
    Lanes t13 = x2 + x6;
    Lanes t12 = (x2 - x6) * IDCT_SQRT2 - t13;
    Lanes e0 = t10 + t13;
    Lanes e3 = t10 - t13;
    Lanes e1 = t11 + t12;
    Lanes e2 = t11 - t12;

    Lanes z13 = x5 + x3;
    Lanes z10 = x5 - x3;
    Lanes z11 = x1 + x7;
    Lanes z12 = x1 - x7;
    Lanes o7 = z11 + z13;
    Lanes z5 = (z10 + z12) * IDCT_C2;
    Lanes o6 = (z5 - IDCT_C2_PLUS_C6 * z10) - o7;
    Lanes o5 = (z11 - z13) * IDCT_SQRT2 - o6;
    Lanes o4 = (IDCT_C2_MINUS_C6 * z12 - z5) + o5;

    x0 = e0 + o7;
    x7 = e0 - o7;
    x1 = e1 + o6;
    x6 = e1 - o6;
    x2 = e2 + o5;
    x5 = e2 - o5;
    x4 = e3 + o4;
    x3 = e3 - o4;
}

// One 8-point pass over block[first], block[first + stride], ...
static void jpeg_idct_pass(std::array<float, 64>& block, int32_t first, int32_t stride)
{
    float* p = block.data() + first;
    jpeg_idct_butterfly(p[0 * stride], p[1 * stride], p[2 * stride], p[3 * stride], p[4 * stride], p[5 * stride],
                        p[6 * stride], p[7 * stride]);
}

void jpeg_idct_8x8_scalar(std::array<float, 64>& block)
{
    for (int32_t x = 0; x < 8; x++)
        jpeg_idct_pass(block, x, 8);
    for (int32_t r = 0; r < 8; r++)
        jpeg_idct_pass(block, 8 * r, 1);
}

#if defined(__SSE2__)
// The eight columns as two halves of four, each row of a half one vector.
static void jpeg_idct_columns(std::array<float, 64>& block)
{
    for (int32_t half = 0; half < 8; half += 4) {
        __m128 x[8];
        for (int32_t r = 0; r < 8; r++)
            x[r] = _mm_loadu_ps(&block[8 * r + half]);
        jpeg_idct_butterfly(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]);
        for (int32_t r = 0; r < 8; r++)
            _mm_storeu_ps(&block[8 * r + half], x[r]);
    }
}

// Rows become columns, as four 4 x 4 transposes with the two off the
// diagonal exchanged.
static void jpeg_transpose(std::array<float, 64>& block)
{
    __m128 quarter[16];
    for (int32_t r = 0; r < 8; r++) {
        quarter[2 * r] = _mm_loadu_ps(&block[8 * r]);
        quarter[2 * r + 1] = _mm_loadu_ps(&block[8 * r + 4]);
    }
    for (int32_t q = 0; q < 4; q++) {
        int32_t row = 4 * (q >> 1), half = q & 1;
        __m128 a = quarter[2 * row + half], b = quarter[2 * (row + 1) + half];
        __m128 c = quarter[2 * (row + 2) + half], d = quarter[2 * (row + 3) + half];
        _MM_TRANSPOSE4_PS(a, b, c, d);
        // The quarter at (row, half) lands at (half, row).
        int32_t to_row = 4 * half, to_half = row >> 2;
        _mm_storeu_ps(&block[8 * (to_row + 0) + 4 * to_half], a);
        _mm_storeu_ps(&block[8 * (to_row + 1) + 4 * to_half], b);
        _mm_storeu_ps(&block[8 * (to_row + 2) + 4 * to_half], c);
        _mm_storeu_ps(&block[8 * (to_row + 3) + 4 * to_half], d);
    }
}

// Four butterflies at a time: the columns pass as it stands, the rows pass
// as a columns pass between two transposes. Every lane computes exactly
// what the scalar pass computes for its column or row.
void jpeg_idct_8x8(std::array<float, 64>& block)
{
    jpeg_idct_columns(block);
    jpeg_transpose(block);
    jpeg_idct_columns(block);
    jpeg_transpose(block);
}
#else
void jpeg_idct_8x8(std::array<float, 64>& block)
{
    jpeg_idct_8x8_scalar(block);
}
#endif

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

// 64 zeros, written four at a time where SSE2 is there: a string store,
// what a plain fill compiles to, takes longer to start than this takes.
static void jpeg_clear(std::array<float, 64>& values)
{
#if defined(__SSE2__)
    for (int32_t i = 0; i < 64; i += 4)
        _mm_storeu_ps(&values[i], _mm_setzero_ps());
#else
    values.fill(0.0f);
#endif
}

// Huffman decoding of one block's coefficients into Jpeg.coef. Runs and
// values that would reach past position 63 are dropped, their bits read.
// The zig-zag positions that may hold something other than 0 go into
// `positions`, the DC term's first; their number is returned.
static int32_t jpeg_decode_coefficients(int32_t c, std::array<uint8_t, 64>& positions)
{
    const JpegComponent& component = Jpeg.components[c];
    // Every position the runs pass over, or the end of block leaves, is 0.
    jpeg_clear(Jpeg.coef);

    int32_t s = jpeg_bits_decode(Jpeg.dc_tables[component.td], Scan.dc_lookup[component.td]) & 0x0F;
    int32_t diff = jpeg_extend(s, jpeg_bits_receive(s));
    Jpeg.dc_pred[c] = wrap_add(Jpeg.dc_pred[c], diff);
    Jpeg.coef[0] = static_cast<float>(Jpeg.dc_pred[c]);
    positions[0] = 0;
    int32_t count = 1;

    const JpegHuffmanTable& ac = Jpeg.ac_tables[component.ta];
    const HuffmanLookup& ac_lookup = Scan.ac_lookup[component.ta];
    for (int32_t k = 1; k < 64; k++) {
        int32_t rs = jpeg_bits_decode(ac, ac_lookup);
        if (rs == 0)
            break;
        k += (rs >> 4) & 0x0F;
        int32_t value = jpeg_extend(rs & 0x0F, jpeg_bits_receive(rs & 0x0F));
        if (k < 64 && value != 0) {
            Jpeg.coef[k] = static_cast<float>(value);
            positions[count++] = static_cast<uint8_t>(k);
        }
    }
    return count;
}

// The position in the block of each zig-zag position.
static constexpr std::array<uint8_t, 64> NaturalOrder = [] {
    std::array<uint8_t, 64> natural = {};
    for (int32_t i = 0; i < 64; i++)
        natural[ZigZagTable[i]] = static_cast<uint8_t>(i);
    return natural;
}();

// Quantiser times coefficient times the AAN scale factors of its column x
// and row r, multiplied left to right in double, stored in single.
static float jpeg_dequantised(int32_t quant, float coef, int32_t x, int32_t r)
{
    return static_cast<float>(static_cast<double>(quant) * coef * AanScale[x] * AanScale[r]);
}

void jpeg_dequantise(int32_t c)
{
    const std::array<int32_t, 64>& quant = Jpeg.quant_tables[Jpeg.components[c].tq];
    for (int32_t r = 0; r < 8; r++) {
        for (int32_t x = 0; x < 8; x++) {
            int32_t z = ZigZagTable[8 * r + x];
            Jpeg.block[8 * r + x] = jpeg_dequantised(quant[z], Jpeg.coef[z], x, r);
        }
    }
}

// jpeg_dequantise for a block whose coefficients are 0 outside `positions`:
// a coefficient of 0 dequantises to +0, what the block is cleared to.
static void jpeg_dequantise_at(int32_t c, const std::array<uint8_t, 64>& positions, int32_t count)
{
    const std::array<int32_t, 64>& quant = Jpeg.quant_tables[Jpeg.components[c].tq];
    jpeg_clear(Jpeg.block);
    for (int32_t n = 0; n < count; n++) {
        int32_t z = positions[n];
        int32_t i = NaturalOrder[z];
        Jpeg.block[i] = jpeg_dequantised(quant[z], Jpeg.coef[z], i & 7, i >> 3);
    }
}

#if defined(__SSE2__)
// The samples of eight block values, each as jpeg_level_shift gives it, in
// the low eight bytes. Truncation as jpeg_level_shift's, with values of
// 2^30 and more (which give 255 either way) held below the 2^31 at which
// the conversion gives up; signed then unsigned saturation make the clamp
// to 0-255.
static __m128i jpeg_level_shift_eight(const float* values)
{
    const __m128 largest = _mm_set1_ps(1073741824.0f);
    const __m128i centre = _mm_set1_epi32(128);
    __m128i left = _mm_cvttps_epi32(_mm_min_ps(_mm_loadu_ps(values), largest));
    __m128i right = _mm_cvttps_epi32(_mm_min_ps(_mm_loadu_ps(values + 4), largest));
    left = _mm_add_epi32(_mm_srai_epi32(left, 3), centre);
    right = _mm_add_epi32(_mm_srai_epi32(right, 3), centre);
    return _mm_packus_epi16(_mm_packs_epi32(left, right), _mm_setzero_si128());
}
#endif

// The samples of one row of eight block values, each as jpeg_level_shift
// gives it.
static std::array<uint8_t, 8> jpeg_level_shift_row(const float* values)
{
    std::array<uint8_t, 8> samples;
#if defined(__SSE2__)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(samples.data()), jpeg_level_shift_eight(values));
#else
    for (int32_t x = 0; x < 8; x++)
        samples[x] = static_cast<uint8_t>(jpeg_level_shift(values[x]));
#endif
    return samples;
}

// A block that lies wholly inside the image, each sample repeated over Hs
// groups of vs rows: `groups` is its top left group.
#if defined(__SSE2__)
template <int32_t Hs>
static void jpeg_place_inside(uint8_t* groups, int32_t c, int32_t vs)
{
    // Four groups at a time: byte c of each replaced by a sample, the
    // other three kept.
    const __m128i zero = _mm_setzero_si128();
    const __m128i shift = _mm_cvtsi32_si128(8 * c);
    const __m128i keep = _mm_xor_si128(_mm_sll_epi32(_mm_set1_epi32(0xFF), shift), _mm_set1_epi32(-1));
    size_t pitch = 4 * static_cast<size_t>(Jpeg.width);
    for (int32_t r = 0; r < 8; r++) {
        __m128i row = jpeg_level_shift_eight(&Jpeg.block[8 * r]);
        if (Hs == 2)
            row = _mm_unpacklo_epi8(row, row);
        // The row's 8 Hs samples, each in byte c of a 32-bit lane.
        __m128i lanes[2 * Hs];
        for (int32_t half = 0; half < Hs; half++) {
            __m128i words = half == 0 ? _mm_unpacklo_epi8(row, zero) : _mm_unpackhi_epi8(row, zero);
            lanes[2 * half] = _mm_sll_epi32(_mm_unpacklo_epi16(words, zero), shift);
            lanes[2 * half + 1] = _mm_sll_epi32(_mm_unpackhi_epi16(words, zero), shift);
        }
        for (int32_t i = 0; i < vs; i++) {
            uint8_t* line = groups + static_cast<size_t>(r * vs + i) * pitch;
            for (int32_t q = 0; q < 2 * Hs; q++) {
                __m128i* at = reinterpret_cast<__m128i*>(line + 16 * q);
                _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at), keep), lanes[q]));
            }
        }
    }
}
#else
template <int32_t Hs>
static void jpeg_place_inside(uint8_t* groups, int32_t c, int32_t vs)
{
    size_t pitch = 4 * static_cast<size_t>(Jpeg.width);
    for (int32_t r = 0; r < 8; r++) {
        std::array<uint8_t, 8> samples = jpeg_level_shift_row(&Jpeg.block[8 * r]);
        for (int32_t i = 0; i < vs; i++) {
            uint8_t* out = groups + static_cast<size_t>(r * vs + i) * pitch + c;
            for (int32_t x = 0; x < 8; x++) {
                for (int32_t j = 0; j < Hs; j++)
                    out[4 * (Hs * x + j)] = samples[x];
            }
        }
    }
}
#endif

// Writes the block's samples into byte c of the sample groups, each one
// repeated over hs x vs pixels; what falls outside the image is dropped.
// Pointers are formed only to groups inside the image.
static void jpeg_place_block(int32_t c, int32_t left, int32_t top, int32_t hs, int32_t vs)
{
    if (left >= Jpeg.width || top >= Jpeg.height)
        return;
    bool inside = left + 8 * hs <= Jpeg.width && top + 8 * vs <= Jpeg.height;
    if (inside) {
        uint8_t* corner = Jpeg.samples + (static_cast<size_t>(top) * Jpeg.width + left) * 4;
        if (hs == 1) {
            jpeg_place_inside<1>(corner, c, vs);
            return;
        }
        if (hs == 2) {
            jpeg_place_inside<2>(corner, c, vs);
            return;
        }
    }

    int32_t columns = std::min(8 * hs, Jpeg.width - left);
    for (int32_t r = 0; r < 8; r++) {
        std::array<uint8_t, 8> samples = jpeg_level_shift_row(&Jpeg.block[8 * r]);
        for (int32_t i = 0; i < vs; i++) {
            int32_t row = top + r * vs + i;
            if (row >= Jpeg.height)
                return;
            uint8_t* out = Jpeg.samples + (static_cast<size_t>(row) * Jpeg.width + left) * 4 + c;
            for (int32_t column = 0; column < columns; column++)
                out[4 * column] = samples[column / hs];
        }
    }
}

// One block of component c, from its bits to its samples. A block with no
// AC term left is flat: the inverse DCT gives exactly its dequantised DC
// value at all 64 places, so it is not run.
static void jpeg_decode_block(int32_t c, int32_t left, int32_t top, int32_t hs, int32_t vs)
{
    std::array<uint8_t, 64> positions;
    int32_t count = jpeg_decode_coefficients(c, positions);
    jpeg_dequantise_at(c, positions, count);
    if (count == 1)
        Jpeg.block.fill(Jpeg.block[0]);
    else
        jpeg_idct_8x8(Jpeg.block);
    jpeg_place_block(c, left, top, hs, vs);
}

// The MCUs in order, an RSTn between each interval and the next (none
// after the last). Stops at the first sign of damage.
static int32_t jpeg_decode_mcus()
{
    // Each component's blocks in an MCU, and the pixels each of its samples
    // fills. Chroma is replicated relative to component 0; the parser has
    // made sure no component is sampled more finely than it. A scan of one
    // component is not interleaved: its MCU is one block, whatever sampling
    // factors the frame gives it.
    std::array<int32_t, JPEG_MAX_COMPONENTS> across = {1, 1, 1};
    std::array<int32_t, JPEG_MAX_COMPONENTS> down = {1, 1, 1};
    std::array<int32_t, JPEG_MAX_COMPONENTS> hs = {1, 1, 1};
    std::array<int32_t, JPEG_MAX_COMPONENTS> vs = {1, 1, 1};
    if (Jpeg.component_count == 3) {
        for (int32_t c = 0; c < 3; c++) {
            across[c] = Jpeg.components[c].h;
            down[c] = Jpeg.components[c].v;
            hs[c] = Jpeg.components[0].h / Jpeg.components[c].h;
            vs[c] = Jpeg.components[0].v / Jpeg.components[c].v;
        }
    }

    int32_t restart = 0;  // RST0..RST7, in turn
    int32_t left_in_interval = Jpeg.restart_interval;
    for (int32_t mcu_y = 0; mcu_y < Jpeg.height; mcu_y += 8 * down[0]) {
        for (int32_t mcu_x = 0; mcu_x < Jpeg.width; mcu_x += 8 * across[0]) {
            if (Jpeg.restart_interval > 0) {
                if (left_in_interval == 0) {
                    if (!jpeg_bits_restart(restart))
                        return 0;
                    restart = (restart + 1) & 7;
                    left_in_interval = Jpeg.restart_interval;
                }
                left_in_interval--;
            }
            for (int32_t c = 0; c < Jpeg.component_count; c++) {
                for (int32_t by = 0; by < down[c]; by++) {
                    for (int32_t bx = 0; bx < across[c]; bx++)
                        jpeg_decode_block(c, mcu_x + 8 * bx * hs[c], mcu_y + 8 * by * vs[c], hs[c], vs[c]);
                }
            }
            if (Jpeg.damaged)
                return 0;
        }
    }
    return 1;
}

int32_t jpeg_decode_scan()
{
    Jpeg.dc_pred = {};
    for (int32_t slot = 0; slot < JPEG_TABLE_SLOTS; slot++) {
        jpeg_build_lookup(Jpeg.dc_tables[slot], Scan.dc_lookup[slot]);
        jpeg_build_lookup(Jpeg.ac_tables[slot], Scan.ac_lookup[slot]);
    }
    Scan.window = 0;
    Scan.count = 0;
    Scan.stuffed = 0;

    int32_t whole = jpeg_decode_mcus();
    jpeg_bits_give_back();
    return whole;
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

static void jpeg_ycbcr_to_rgb_scalar(uint8_t* group)
{
    double y = group[0];
    double cb = group[1] - 128;
    double cr = group[2] - 128;
    group[0] = jpeg_clamp_colour(y + CR_TO_RED * cr);
    group[1] = jpeg_clamp_colour(y - CB_TO_GREEN * cb - CR_TO_GREEN * cr);
    group[2] = jpeg_clamp_colour(y + CB_TO_BLUE * cb);
}

#if defined(__SSE2__)
// The vector form needs no floating point. Each constant is a float, so an
// exact multiple of a power of two, and every product and sum of the
// formulas is exact in double: the truncated, clamped result is Y plus the
// floor of the chroma term, clamped. Scaled by that power of two the
// constants are integers below 2^24, and the floors come out of integer
// arithmetic.
static constexpr int32_t RED_SHIFT = 23;    // 1.402 and 1.772 lie in [1, 2)
static constexpr int32_t GREEN_SHIFT = 25;  // 0.34414 in [1/4, 1/2), 0.71414 in [1/2, 1)

static constexpr int32_t jpeg_scaled(double constant, int32_t shift) { return static_cast<int32_t>(constant * (1 << shift)); }

static constexpr int32_t CR_TO_RED_SCALED = jpeg_scaled(CR_TO_RED, RED_SHIFT);
static constexpr int32_t CB_TO_BLUE_SCALED = jpeg_scaled(CB_TO_BLUE, RED_SHIFT);
static constexpr int32_t CB_TO_GREEN_SCALED = jpeg_scaled(CB_TO_GREEN, GREEN_SHIFT);
static constexpr int32_t CR_TO_GREEN_SCALED = jpeg_scaled(CR_TO_GREEN, GREEN_SHIFT);
static_assert(CR_TO_RED_SCALED == CR_TO_RED * (1 << RED_SHIFT) && CB_TO_BLUE_SCALED == CB_TO_BLUE * (1 << RED_SHIFT));
static_assert(CB_TO_GREEN_SCALED == CB_TO_GREEN * (1 << GREEN_SHIFT) &&
              CR_TO_GREEN_SCALED == CR_TO_GREEN * (1 << GREEN_SHIFT));

// Red and blue each depend on one chroma value, of which there are only
// 256, and for every one of them a 16-bit multiplier at 2^14 gives the
// same floor as the exact constant: one SSE2 high-half multiply of the
// chroma value times 4 for eight pixels.
static constexpr int32_t SINGLE_SHIFT = 14;
static constexpr int32_t CR_TO_RED_16 = 22970;
static constexpr int32_t CB_TO_BLUE_16 = 29032;

static constexpr bool jpeg_same_floors(int32_t multiplier, int32_t scaled)
{
    for (int32_t chroma = -128; chroma < 128; chroma++) {
        if ((chroma * multiplier) >> SINGLE_SHIFT != (int64_t{chroma} * scaled) >> RED_SHIFT)
            return false;
    }
    return true;
}
static_assert(jpeg_same_floors(CR_TO_RED_16, CR_TO_RED_SCALED) && jpeg_same_floors(CB_TO_BLUE_16, CB_TO_BLUE_SCALED));

static __m128i jpeg_single_term(__m128i chroma, int32_t multiplier)
{
    return _mm_mulhi_epi16(_mm_slli_epi16(chroma, 16 - SINGLE_SHIFT), _mm_set1_epi16(static_cast<int16_t>(multiplier)));
}

// Multipliers for a lane holding Cb in its low and Cr in its high 16 bits.
static __m128i jpeg_chroma_weights(int32_t cb_weight, int32_t cr_weight)
{
    return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(cr_weight) << 16 | static_cast<uint32_t>(cb_weight)));
}

// Green depends on both, and no 16-bit pair of multipliers gives all of
// its floors. floor(-(Cb * cb_scaled + Cr * cr_scaled) / 2^25), whose sum
// can pass 2^31, comes from each constant split at 2^15 into two halves,
// each half multiplied by pairs of Cb and Cr with one SSE2 multiply-add:
// with high and low the halves' products, it is floor((q - high) / 2^10)
// for q = floor(-low / 2^15), since the part of -low below 2^15 is less
// than one 2^-10th of the result's unit.
static __m128i jpeg_green_term(__m128i chroma)
{
    __m128i high = _mm_madd_epi16(chroma, jpeg_chroma_weights(CB_TO_GREEN_SCALED >> 15, CR_TO_GREEN_SCALED >> 15));
    __m128i low = _mm_madd_epi16(chroma, jpeg_chroma_weights(CB_TO_GREEN_SCALED & 0x7FFF, CR_TO_GREEN_SCALED & 0x7FFF));
    __m128i q = _mm_srai_epi32(_mm_sub_epi32(_mm_setzero_si128(), low), 15);
    return _mm_srai_epi32(_mm_sub_epi32(q, high), GREEN_SHIFT - 15);
}

// Byte `byte` of each of the eight groups, in eight 16-bit lanes.
static __m128i jpeg_group_byte(__m128i first, __m128i second, int32_t byte)
{
    const __m128i low_byte = _mm_set1_epi32(0xFF);
    __m128i first_four = _mm_and_si128(_mm_srli_epi32(first, 8 * byte), low_byte);
    __m128i second_four = _mm_and_si128(_mm_srli_epi32(second, 8 * byte), low_byte);
    return _mm_packs_epi32(first_four, second_four);
}

// Eight groups at a time, each channel in a 16-bit lane; unsigned
// saturation makes the clamp to 0-255, and byte 3 of each group is put
// back as it was.
static void jpeg_ycbcr_to_rgb_eight(uint8_t* groups)
{
    auto* vectors = reinterpret_cast<__m128i*>(groups);
    __m128i first = _mm_loadu_si128(vectors);
    __m128i second = _mm_loadu_si128(vectors + 1);
    __m128i y = jpeg_group_byte(first, second, 0);
    __m128i cb = _mm_sub_epi16(jpeg_group_byte(first, second, 1), _mm_set1_epi16(128));
    __m128i cr = _mm_sub_epi16(jpeg_group_byte(first, second, 2), _mm_set1_epi16(128));

    __m128i red = _mm_add_epi16(y, jpeg_single_term(cr, CR_TO_RED_16));
    __m128i blue = _mm_add_epi16(y, jpeg_single_term(cb, CB_TO_BLUE_16));
    __m128i green_terms = _mm_packs_epi32(jpeg_green_term(_mm_unpacklo_epi16(cb, cr)), jpeg_green_term(_mm_unpackhi_epi16(cb, cr)));
    __m128i green = _mm_add_epi16(y, green_terms);

    // Red then green bytes, and blue bytes each beside a zero: interleaved
    // they are the groups with byte 3 clear.
    __m128i red_green = _mm_packus_epi16(red, green);
    __m128i red_green_pairs = _mm_unpacklo_epi8(red_green, _mm_srli_si128(red_green, 8));
    __m128i blue_bytes = _mm_packus_epi16(blue, _mm_setzero_si128());
    __m128i blue_pairs = _mm_unpacklo_epi8(blue_bytes, _mm_setzero_si128());
    const __m128i kept = _mm_set1_epi32(static_cast<int32_t>(0xFF000000));
    _mm_storeu_si128(vectors, _mm_or_si128(_mm_unpacklo_epi16(red_green_pairs, blue_pairs), _mm_and_si128(first, kept)));
    _mm_storeu_si128(vectors + 1, _mm_or_si128(_mm_unpackhi_epi16(red_green_pairs, blue_pairs), _mm_and_si128(second, kept)));
}
#endif

void jpeg_ycbcr_to_rgb()
{
    size_t count = static_cast<size_t>(Jpeg.width) * static_cast<size_t>(Jpeg.height);
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8)
        jpeg_ycbcr_to_rgb_eight(Jpeg.samples + 4 * i);
#endif
    for (; i < count; i++)
        jpeg_ycbcr_to_rgb_scalar(Jpeg.samples + 4 * i);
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

    if (!jpeg_decode_scan()) {
        std::free(Jpeg.samples);
        Jpeg.samples = nullptr;
        return nullptr;
    }
    if (Jpeg.component_count == 1)
        jpeg_grey_to_rgb();
    else
        jpeg_ycbcr_to_rgb();

    // Each sample group becomes its pixel in place, the components in the
    // pixel's three low bytes: where the machine is little-endian the
    // groups are the pixels already, their fourth byte never written and
    // still zero from the clearing.
    auto* pixels = reinterpret_cast<RgbaPixel*>(Jpeg.samples);
    if constexpr (std::endian::native != std::endian::little) {
        for (size_t i = 0; i < count; i++) {
            const uint8_t* group = Jpeg.samples + 4 * i;
            pixels[i] = static_cast<RgbaPixel>(group[0]) | static_cast<RgbaPixel>(group[1]) << 8 |
                        static_cast<RgbaPixel>(group[2]) << 16;
        }
    }
    Jpeg.samples = nullptr;
    return pixels;
}
