#include "image/inflate.h"

#include <array>
#include <cstring>
#include <type_traits>

#include "image/png_loader.h"

// One decode-table entry. In the first level, length 255 sends the lookup to
// the second level; length 0 marks an entry no code has reached.
struct HuffEntry {
    uint16_t symbol;
    uint8_t length;
};

constexpr int32_t HUFF_FIRST_BITS = 9;
constexpr int32_t HUFF_SECOND_BITS = 15;
constexpr int32_t HUFF_FIRST_SIZE = 1 << HUFF_FIRST_BITS;
constexpr uint8_t HUFF_SECOND_LEVEL = 255;
constexpr int32_t CODELEN_BITS = 7;

// First level indexed by the next 9 stream bits, then the second level
// indexed by the next 15.
using HuffTable = std::array<HuffEntry, HUFF_FIRST_SIZE + (1 << HUFF_SECOND_BITS)>;
using CodeLengthTable = std::array<HuffEntry, 1 << CODELEN_BITS>;

constexpr int32_t MAX_LITLEN_CODES = 288;
constexpr int32_t MAX_DIST_CODES = 32;
constexpr int32_t CODELEN_CODES = 19;

// A build overwrites only the entries its codes reach, so an incomplete code
// can meet an entry of an earlier block of its stream; inflate_stream clears
// the whole record first, so nothing reaches from one stream to the next.
struct InflateState {
    uint32_t bit_window;  // upcoming stream bits, the next one in bit 0
    int32_t bits_used;    // consumed since the last top-up; 32 - bits_used are valid
    int32_t missing_bits; // zeros taken into the window past the end of the data
    HuffTable fixed_litlen;
    HuffTable fixed_dist;
    HuffTable dyn_litlen;
    HuffTable dyn_dist;
    CodeLengthTable codelen_table;
    const HuffTable* litlen_table;
    const HuffTable* dist_table;
};

static InflateState inflate;

// Cleared with memset, as its plain fields allow: an assignment from a
// temporary could put half a megabyte on the stack.
static_assert(std::is_trivially_copyable_v<InflateState>);

static constexpr std::array<uint32_t, 17> BIT_MASK = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
    0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF,
};

static constexpr std::array<uint16_t, 29> LENGTH_BASE = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258,
};
static constexpr std::array<uint8_t, 29> LENGTH_EXTRA = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
    3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0,
};
static constexpr std::array<uint16_t, 30> DIST_BASE = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577,
};
static constexpr std::array<uint8_t, 30> DIST_EXTRA = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13,
};
static constexpr std::array<uint8_t, CODELEN_CODES> CODELEN_ORDER = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15,
};

constexpr uint32_t END_OF_BLOCK = 256;
constexpr uint32_t LAST_LENGTH_SYMBOL = 285;

// The window: filled a byte at a time, so that after every consume it holds
// at least 25 valid bits and no peek of up to 16 bits tests for input.
// Past the end of the data it is filled with zeros, which a complete stream
// never uses: it reads ahead at most its own 4-byte trailer. Where a stream
// has used one, it is cut short: no symbol that did is written, and that,
// not what the zeros decode to, is what is recorded.

static uint32_t bits_fetch()
{
    int32_t byte = png_read_data_byte();
    if (byte != PNG_END_OF_DATA) [[likely]]
        return static_cast<uint32_t>(byte);
    inflate.missing_bits += 8;
    return 0;
}

// Whether a bit past the end of the data has been used: the zeros are the
// window's last bits, and there are more of them than valid bits left.
static bool bits_past_end()
{
    return inflate.missing_bits > 32 - inflate.bits_used;
}

// Records a failure; one that comes of the zeros past the end is the
// stream's being cut short.
static void inflate_fail(int32_t code)
{
    png_add_error(bits_past_end() ? PNG_ERR_CUT_SHORT : code);
}

static void bits_start()
{
    inflate.bit_window = 0;
    for (int32_t i = 0; i < 4; i++)
        inflate.bit_window |= bits_fetch() << (8 * i);
    inflate.bits_used = 0;
}

static void bits_consume(int32_t n)
{
    inflate.bit_window >>= n;
    inflate.bits_used += n;
    while (inflate.bits_used >= 8) {
        inflate.bit_window |= bits_fetch() << (32 - inflate.bits_used);
        inflate.bits_used -= 8;
    }
}

static uint32_t bits_read(int32_t n)
{
    uint32_t value = inflate.bit_window & BIT_MASK[n];
    bits_consume(n);
    return value;
}

// Drops the rest of a partly read byte.
static void bits_align()
{
    if (inflate.bits_used > 0) {
        inflate.bit_window >>= 8 - inflate.bits_used;
        inflate.bit_window |= bits_fetch() << 24;
        inflate.bits_used = 0;
    }
}

static uint32_t huff_decode(const HuffTable& table)
{
    HuffEntry entry = table[inflate.bit_window & (HUFF_FIRST_SIZE - 1)];
    if (entry.length == HUFF_SECOND_LEVEL)
        entry = table[HUFF_FIRST_SIZE + (inflate.bit_window & ((1u << HUFF_SECOND_BITS) - 1))];
    bits_consume(entry.length);
    return entry.symbol;
}

static uint32_t codelen_decode()
{
    HuffEntry entry = inflate.codelen_table[inflate.bit_window & ((1u << CODELEN_BITS) - 1)];
    bits_consume(entry.length);
    return entry.symbol;
}

// The stream carries a code from its top bit down and the window holds
// stream bits from bit 0 up, so tables are indexed by the reversed code.
static uint32_t reverse_bits(uint32_t code, int32_t length)
{
    uint32_t reversed = 0;
    for (int32_t i = 0; i < length; i++)
        reversed |= ((code >> i) & 1) << (length - 1 - i);
    return reversed;
}

// Canonical codes: per length, consecutive codes in symbol order.
static void assign_codes(const uint8_t* lengths, uint32_t* codes, int32_t limit, int32_t count)
{
    std::array<uint32_t, 16> length_count{};
    std::array<uint32_t, 16> next_code{};
    for (int32_t i = 0; i < count; i++)
        if (lengths[i] > 0 && lengths[i] < limit)
            length_count[lengths[i]]++;
    for (int32_t length = 2; length < limit; length++)
        next_code[length] = (next_code[length - 1] + length_count[length - 1]) << 1;
    for (int32_t i = 0; i < count; i++)
        if (lengths[i] > 0 && lengths[i] < limit)
            codes[i] = next_code[lengths[i]]++;
}

// Fills every entry whose index begins, in stream order, with the code.
static void insert_code(HuffTable& table, uint32_t code, int32_t length, uint32_t symbol)
{
    uint32_t reversed = reverse_bits(code, length);
    HuffEntry entry = {static_cast<uint16_t>(symbol), static_cast<uint8_t>(length)};
    if (length <= HUFF_FIRST_BITS) {
        for (uint32_t k = 0; k < 1u << (HUFF_FIRST_BITS - length); k++)
            table[reversed + (k << length)] = entry;
    } else {
        table[reversed & (HUFF_FIRST_SIZE - 1)].length = HUFF_SECOND_LEVEL;
        for (uint32_t k = 0; k < 1u << (HUFF_SECOND_BITS - length); k++)
            table[HUFF_FIRST_SIZE + reversed + (k << length)] = entry;
    }
}

static void build_table(HuffTable& table, const uint8_t* lengths, int32_t count)
{
    std::array<uint32_t, MAX_LITLEN_CODES> codes{};
    assign_codes(lengths, codes.data(), 16, count);
    for (int32_t symbol = 0; symbol < count; symbol++)
        if (lengths[symbol] > 0)
            insert_code(table, codes[symbol], lengths[symbol], symbol);
}

static void build_fixed_tables()
{
    std::array<uint8_t, MAX_LITLEN_CODES> litlen_lengths{};
    for (int32_t symbol = 0; symbol < MAX_LITLEN_CODES; symbol++)
        litlen_lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
    build_table(inflate.fixed_litlen, litlen_lengths.data(), MAX_LITLEN_CODES);

    std::array<uint8_t, MAX_DIST_CODES> dist_lengths;
    dist_lengths.fill(5);
    build_table(inflate.fixed_dist, dist_lengths.data(), MAX_DIST_CODES);
}

// The literal/length and distance lengths form one sequence, so a run may
// cross from one into the other; a run past the end is cut there.
static void read_code_lengths(uint8_t* lengths, int32_t count)
{
    int32_t i = 0;
    while (i < count) {
        uint32_t symbol = codelen_decode();
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t value = 0;
        uint32_t run;
        if (symbol == 16) {
            if (i == 0) {  // nothing to repeat
                inflate_fail(PNG_ERR_DATA);
                return;
            }
            value = lengths[i - 1];
            run = 3 + bits_read(2);
        } else if (symbol == 17) {
            run = 3 + bits_read(3);
        } else {
            run = 11 + bits_read(7);
        }
        for (; run > 0 && i < count; run--)
            lengths[i++] = value;
    }
}

static void read_dynamic_header()
{
    int32_t litlen_count = static_cast<int32_t>(bits_read(5)) + 257;
    int32_t dist_count = static_cast<int32_t>(bits_read(5)) + 1;
    int32_t codelen_count = static_cast<int32_t>(bits_read(4)) + 4;

    std::array<uint8_t, CODELEN_CODES> codelen_lengths{};
    for (int32_t i = 0; i < codelen_count; i++)
        codelen_lengths[CODELEN_ORDER[i]] = static_cast<uint8_t>(bits_read(3));

    std::array<uint32_t, CODELEN_CODES> codes{};
    assign_codes(codelen_lengths.data(), codes.data(), 8, CODELEN_CODES);
    for (int32_t symbol = 0; symbol < CODELEN_CODES; symbol++) {
        int32_t length = codelen_lengths[symbol];
        if (length == 0)
            continue;
        uint32_t reversed = reverse_bits(codes[symbol], length);
        HuffEntry entry = {static_cast<uint16_t>(symbol), static_cast<uint8_t>(length)};
        for (uint32_t k = 0; k < 1u << (CODELEN_BITS - length); k++)
            inflate.codelen_table[reversed + (k << length)] = entry;
    }

    std::array<uint8_t, MAX_LITLEN_CODES + MAX_DIST_CODES> lengths{};
    read_code_lengths(lengths.data(), litlen_count + dist_count);
    if (png_error_count() != 0)
        return;
    build_table(inflate.dyn_litlen, lengths.data(), litlen_count);
    build_table(inflate.dyn_dist, lengths.data() + litlen_count, dist_count);
}

static size_t inflate_stored_block(uint8_t* out, size_t pos, size_t capacity)
{
    bits_align();
    uint32_t length = bits_read(16);
    uint32_t complement = bits_read(16);
    if (length != (complement ^ 0xFFFF)) {
        inflate_fail(PNG_ERR_STORED_LENGTH);
        return pos;
    }
    if (length > capacity - pos) {
        inflate_fail(PNG_ERR_DATA);
        return pos;
    }
    for (uint32_t i = 0; i < length; i++) {
        auto byte = static_cast<uint8_t>(bits_read(8));
        if (bits_past_end()) {
            png_add_error(PNG_ERR_CUT_SHORT);
            break;
        }
        out[pos++] = byte;
    }
    return pos;
}

// Literals and back-references up to the end-of-block symbol. Nothing else
// records a code while this loop runs, and it stops at once when it does;
// a symbol that reaches past the end of the data writes nothing.
static size_t inflate_symbols(uint8_t* out, size_t pos, size_t capacity)
{
    for (;;) {
        uint32_t symbol = huff_decode(*inflate.litlen_table);
        if (bits_past_end()) {
            png_add_error(PNG_ERR_CUT_SHORT);
            return pos;
        }
        if (symbol < END_OF_BLOCK) {
            if (pos == capacity) {
                inflate_fail(PNG_ERR_DATA);
                return pos;
            }
            out[pos++] = static_cast<uint8_t>(symbol);
            continue;
        }
        if (symbol == END_OF_BLOCK)
            return pos;
        if (symbol > LAST_LENGTH_SYMBOL) {
            inflate_fail(PNG_ERR_DATA);
            return pos;
        }
        uint32_t index = symbol - 257;
        size_t length = LENGTH_BASE[index] + bits_read(LENGTH_EXTRA[index]);
        uint32_t dist_symbol = huff_decode(*inflate.dist_table);
        if (dist_symbol >= DIST_BASE.size()) {
            inflate_fail(PNG_ERR_DATA);
            return pos;
        }
        size_t distance = DIST_BASE[dist_symbol] + bits_read(DIST_EXTRA[dist_symbol]);
        if (bits_past_end() || distance > pos || length > capacity - pos) {
            inflate_fail(PNG_ERR_DATA);
            return pos;
        }
        // Byte by byte, so that a copy overlapping its own output repeats it.
        const uint8_t* from = out + pos - distance;
        for (size_t i = 0; i < length; i++)
            out[pos + i] = from[i];
        pos += length;
    }
}

size_t inflate_stream(uint8_t* out, size_t capacity)
{
    std::memset(&inflate, 0, sizeof inflate);
    build_fixed_tables();
    bits_start();
    bits_read(16);  // the zlib header, not checked

    size_t pos = 0;
    for (;;) {
        uint32_t final_block = bits_read(1);
        uint32_t type = bits_read(2);
        if (type == 0) {
            pos = inflate_stored_block(out, pos, capacity);
        } else if (type == 1) {
            inflate.litlen_table = &inflate.fixed_litlen;
            inflate.dist_table = &inflate.fixed_dist;
            pos = inflate_symbols(out, pos, capacity);
        } else if (type == 2) {
            read_dynamic_header();
            inflate.litlen_table = &inflate.dyn_litlen;
            inflate.dist_table = &inflate.dyn_dist;
            if (png_error_count() == 0)
                pos = inflate_symbols(out, pos, capacity);
        }
        // Type 3 is taken as an empty block.
        if (png_error_count() == 0 && bits_past_end())
            png_add_error(PNG_ERR_CUT_SHORT);
        if (final_block || png_error_count() != 0)
            return pos;
    }
}
