#pragma once

// PNG loader: non-interlaced images of 8 bits per sample (and grey or
// palette images of 1, 2 or 4 bits) in colour types 0, 2, 3, 4 and 6, read
// whole and returned as an Image32: rows from the bottom of the image to its
// top, red (or grey) in the low byte. CRCs are not compared. Failures are
// collected as codes; any code makes the load return null. Every row must
// come from the image data: a file that ends before its image data does is
// refused, while what follows the image data (the zlib trailer, the CRC,
// IEND) may be missing, since it is never read.

#include <cstddef>
#include <cstdint>

#include "common/types.h"

constexpr int32_t PNG_ERR_SIGNATURE = 1;      // not a PNG signature
constexpr int32_t PNG_ERR_OPEN = 2;           // the file cannot be read whole
constexpr int32_t PNG_ERR_STORED_LENGTH = 3;  // a stored block's LEN and NLEN disagree
constexpr int32_t PNG_ERR_HEADER = 4;         // an IHDR field or size this loader refuses
constexpr int32_t PNG_ERR_DATA = 5;           // image data that cannot be decoded safely
constexpr int32_t PNG_ERR_CUT_SHORT = 6;      // the file ends before its image data does

// Larger images are refused from their header, before anything is
// allocated for them: a file of a few dozen bytes could otherwise announce
// gigabytes of pixels. The largest taken needs 64 MiB as RGBA pixels.
constexpr uint32_t PNG_MAX_SIDE = 16384;
constexpr uint32_t PNG_MAX_PIXELS = uint32_t{1} << 24;

// What png_read_data_byte returns once the file's data is exhausted.
constexpr int32_t PNG_END_OF_DATA = -1;

// Why the last load failed: the first fault met, which any later code
// follows from, with the numbers that describe it (first, second).
enum class PngFault : int32_t {
    None,
    CannotRead,       // the file cannot be read whole
    Empty,            // a file of no bytes
    NotPng,           // no PNG signature
    CutShort,         // whole rows arrived, of the image's rows (0 of 0: the header did not)
    BitDepth,         // the bit depth, above 8
    DepthForColour,   // 1, 2 or 4 bits, colour type 2, 4 or 6: PNG allows 8 or 16 there
    ColourType,       // a colour type PNG does not have
    Compression,      // a compression method other than 0
    Filter,           // a filter method other than 0
    Interlaced,       // the interlace method (1: Adam7)
    TooLarge,         // width, height
    NoPixels,         // width, height, one of them 0
    DataBeforeHeader, // image data before any IHDR
    NoImageData,      // IEND before any image data
    ShortData,        // whole rows in a complete stream, of the image's rows
    Damaged,          // image data that does not decode
    OutOfMemory,
};

struct PngFailure {
    PngFault fault;
    uint32_t first;
    uint32_t second;

    bool operator==(const PngFailure&) const = default;
};

// Loads the named file. The record is the caller's, released with std::free.
Image32* png_load(const char* path);

// The same load with the file's bytes given in memory.
Image32* png_load_memory(const uint8_t* data, size_t size);

// Inflates one zlib stream given in memory into out (capacity bytes), with
// the byte reader and the error list of a load. Returns the bytes written;
// the stream decoded cleanly when png_error_count() is 0 afterwards.
size_t png_inflate_memory(const uint8_t* data, size_t size, uint8_t* out, size_t capacity);

// The codes recorded by the last load, in order (at most 64 are kept).
int32_t png_error_count();
int32_t png_error(int32_t index);

// Why the last load returned null; PngFault::None after one that did not.
PngFailure png_failure();

// The inflate decoder's side of the loader: the next byte of the image data
// (stepping from one IDAT chunk's data into the next), or PNG_END_OF_DATA
// once the file is exhausted; and the error list.
int32_t png_read_data_byte();
void png_add_error(int32_t code);
