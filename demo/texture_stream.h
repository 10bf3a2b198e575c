#pragma once

// The tunnel texture: a baseline JPEG stream (JFIF, 256 x 256, 2x2 luma and
// 1x1 chroma sampling, one interleaved scan) compiled into the program from
// demo/texture.jpg, which tools/make_texture writes.

#include <array>
#include <cstdint>

constexpr int32_t TEXTURE_STREAM_SIZE = 6787;

extern const std::array<uint8_t, TEXTURE_STREAM_SIZE> TextureStream;
