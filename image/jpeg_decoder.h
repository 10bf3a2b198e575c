#pragma once

// Baseline JPEG, second half: the entry point, the scan decoder (bit reader,
// Huffman decoding, dequantisation, AAN inverse DCT, sample placement) and
// the colour conversion. Works on the record of image/jpeg_parser.h.

#include <array>
#include <cstdint>

#include "common/types.h"
#include "image/jpeg_parser.h"

// Decodes a complete baseline stream of `length` bytes into width x height
// pixels, top row first (the size stays in Jpeg.width and Jpeg.height).
// The caller frees the result with std::free. Null for a stream whose
// headers cannot be taken, for a scan whose data run into a marker or
// whose restart interval does not end in the RSTn due, and when memory
// runs out. A stream cut short in its scan decodes on zero bytes to its
// end, unless an RSTn was due after the cut.
RgbaPixel* jpeg_decode(const uint8_t* data, int32_t length);

// The next bit of entropy-coded data, most significant first; takes a
// stuffed zero's 0xFF as data. A marker ends the data: it is left unread,
// the bit is 0 and Jpeg.damaged is set.
int32_t jpeg_read_bit();

// The RSTn with n = `number` (0-7) that ends a restart interval, at pos,
// fill bytes before it allowed: 1 with the DC predictors reset when it is
// there, else 0 with Jpeg.damaged set.
int32_t jpeg_read_restart(int32_t number);

// The next n bits as an unsigned number, first bit highest; 0 for n <= 0.
int32_t jpeg_receive(int32_t n);

// The signed value of a size-bit magnitude field (EXTEND of ITU-T T.81).
int32_t jpeg_extend(int32_t size, int32_t value);

// The symbol of the next code, or the 16 bits read when no code matches.
int32_t jpeg_huffman_decode(const JpegHuffmanTable& table);

// Component c's coefficients (Jpeg.coef, zig-zag order) into Jpeg.block in
// natural order, each times its quantiser and the two AAN scale factors of
// its column and row.
void jpeg_dequantise(int32_t c);

// Arai-Agui-Nakajima inverse DCT in place, columns then rows; the results
// are 8 times the samples, the scale factors having gone into dequantising.
void jpeg_idct_8x8(std::array<float, 64>& block);

// The same one butterfly at a time: what targets without SSE2 run, and the
// reference the vector code is tested against.
void jpeg_idct_8x8_scalar(std::array<float, 64>& block);

// An inverse DCT output to a sample: truncate, divide by 8 rounding down,
// centre on 128, clamp to 0-255.
int32_t jpeg_level_shift(float value);

// Every MCU of the scan into Jpeg.samples, interval by interval. 0 when
// the data prove damaged; the scan stops there.
int32_t jpeg_decode_scan();

void jpeg_ycbcr_to_rgb();
void jpeg_grey_to_rgb();
