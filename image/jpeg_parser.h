#pragma once

// Baseline JPEG, first half: the decoder's state record and the reader of
// everything before the entropy-coded data (markers, frame header, Huffman
// and quantisation tables, restart interval, scan header).

#include <array>
#include <cstdint>

struct JpegComponent {
    int32_t id;
    int32_t h;   // horizontal sampling factor
    int32_t v;   // vertical sampling factor
    int32_t tq;  // quantisation table slot
    int32_t td;  // DC Huffman table slot
    int32_t ta;  // AC Huffman table slot
};

// One table as its DHT segment gives it, with the canonical codes derived
// from it. Index i of symbols, lengths and codes describes one symbol; they
// stand by increasing code length and, within a length, by increasing code.
struct JpegHuffmanTable {
    std::array<uint8_t, 16> counts;    // codes of length 1..16
    std::array<uint8_t, 256> symbols;
    std::array<uint8_t, 256> lengths;  // 1..16
    std::array<uint16_t, 256> codes;   // right-aligned in their length
};

constexpr int32_t JPEG_MAX_COMPONENTS = 3;
constexpr int32_t JPEG_TABLE_SLOTS = 4;
constexpr int32_t JPEG_SIDE_LIMIT = 8192;

struct JpegDecoder {
    int32_t pos;               // next byte to read, from the stream's first byte
    int32_t width;
    int32_t height;
    uint8_t* samples;          // 4 bytes per pixel while a scan is decoded
    int32_t component_count;
    int32_t restart_interval;  // 0 without a DRI segment
    std::array<JpegComponent, JPEG_MAX_COMPONENTS> components;
    std::array<JpegHuffmanTable, JPEG_TABLE_SLOTS> ac_tables;
    std::array<JpegHuffmanTable, JPEG_TABLE_SLOTS> dc_tables;
    std::array<std::array<int32_t, 64>, JPEG_TABLE_SLOTS> quant_tables;  // zig-zag order
    std::array<int32_t, JPEG_MAX_COMPONENTS> dc_pred;
    int32_t bit_pos;           // next bit of bit_byte, 0 = most significant; 0 also means "fetch a byte"
    uint8_t bit_byte;
    const uint8_t* data;
    int32_t length;            // reads at or past it yield 0
    int32_t damaged;           // 1 once the scan has met a marker within its data or missed an RSTn
    std::array<float, 64> coef;   // block being decoded, zig-zag order
    std::array<float, 64> block;  // work block, natural order, row-major
};

// The one decoder; nothing here is re-entrant.
extern JpegDecoder Jpeg;

// The byte at pos (0 past the end); advances pos, sets bit_byte, bit_pos = 0.
int32_t jpeg_read_byte();

// Two bytes, high first; advances pos by two; leaves the bit reader alone.
int32_t jpeg_read_u16();

// Reads from pos up to the first byte of entropy-coded data. 1 when a scan
// header was read (pos then stands at the scan's data), 0 for a stream that
// cannot be taken.
int32_t jpeg_parse_headers();
