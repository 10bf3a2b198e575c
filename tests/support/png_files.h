#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// PNG files taken apart with zlib, for the tests of files cut short: what
// arrives of an image when its file ends early, and the same image in
// other deflate blocks. For 8-bit images that are not interlaced.

// The whole rows of the image that zlib decodes from the image data within
// the file's first `size` bytes.
uint32_t png_whole_rows(const std::string& file, size_t size);

// The same file with its image data deflated again into stored blocks, in
// one IDAT chunk, and without the chunks that followed the IHDR.
std::string png_with_stored_blocks(const std::string& file);
