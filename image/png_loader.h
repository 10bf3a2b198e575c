#pragma once

// PNG loader: non-interlaced images of 8 bits per sample (and grey or
// palette images of 1, 2 or 4 bits) in colour types 0, 2, 3, 4 and 6, read
// whole and returned as an Image32: rows from the bottom of the image to its
// top, red (or grey) in the low byte. CRCs are not compared. Failures are
// collected as codes; any code makes the load return null.

#include <cstddef>
#include <cstdint>

#include "common/types.h"

constexpr int32_t PNG_ERR_SIGNATURE = 1;      // not a PNG signature
constexpr int32_t PNG_ERR_OPEN = 2;           // the file cannot be read whole
constexpr int32_t PNG_ERR_STORED_LENGTH = 3;  // a stored block's LEN and NLEN disagree
constexpr int32_t PNG_ERR_HEADER = 4;         // an IHDR field or size this loader refuses
constexpr int32_t PNG_ERR_DATA = 5;           // image data that cannot be decoded safely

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

// The inflate decoder's side of the loader: the next input byte (0 once the
// data is exhausted, stepping from one IDAT chunk's data into the next), and
// the error list.
int32_t png_read_byte();
void png_add_error(int32_t code);
