#pragma once

// Inflate: one zlib stream (deflate blocks in RFC 1950 framing) decoded into
// a caller's buffer. Every input byte comes from png_read_data_byte and
// every failure goes to the PNG loader's error list; decoding stops as soon
// as that list holds a code. A stream whose data ends before its last block
// does records PNG_ERR_CUT_SHORT, with what came before it written. Neither
// the zlib header nor the Adler-32 trailer is checked, and the trailer may
// be missing.

#include <cstddef>
#include <cstdint>

// Decodes one stream into out, writing from out[0] on, never at or past
// out[capacity]. Returns the number of bytes written. Every stream starts
// from the decoder's state in a fresh process, its fixed tables built: what
// it gives never depends on an earlier stream.
size_t inflate_stream(uint8_t* out, size_t capacity);
