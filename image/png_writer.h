#pragma once

// Pictures written as PNG files, for the Linux build's programs: the
// capture's pictures, the tools' previews, icons and the guide's pictures.
// Written with libpng, with no time or other varying chunk: the same
// picture gives the same bytes every time, so a written picture can be
// compared byte for byte with one written before.

#include <cstdint>

enum class PngEffort {
    Fast,   // the quickest deflate level: a video's pictures, one after another
    Small,  // the smallest file: a picture of 256 colours or fewer gets a palette
};

// Writes width x height 8-bit RGB pixels (bytes R, G, B), top row first, to
// `path`. 1 when the whole file was written; 0 otherwise, with errno set
// where the system gave a reason.
int32_t png_write_rgb(const char* path, const uint8_t* rgb, int32_t width, int32_t height, PngEffort effort);

// Writes width x height 8-bit RGB pixels, given upright (top row first), as
// the demo's logo file holds a picture: its rows from the bottom up, red
// and blue exchanged. The demo's loader and frame composition turn both
// back, so that the picture shows upright in its own colours. The smallest
// file, as PngEffort::Small; 1 when the whole file was written.
int32_t png_write_logo(const char* path, const uint8_t* rgb, int32_t width, int32_t height);
