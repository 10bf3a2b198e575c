#include <emscripten.h>

#include <cstdint>
#include <cstdlib>

#include "platform/sharp_scale.h"

// The picture scaled sharply in a worker of the page (scaler.js), in a
// module of its own: the scaler alone, no runtime. The worker puts a frame
// where scaler_frame says, and scaler_scale gives the picture for the
// canvas. The memory grows as the screen does, and only then.

namespace {

struct Buffer {
    uint8_t* bytes = nullptr;
    size_t size = 0;
};

Buffer Frame;
Buffer Scaled;

uint8_t* reserve(Buffer& buffer, size_t size)
{
    if (size > buffer.size) {
        std::free(buffer.bytes);
        buffer.bytes = static_cast<uint8_t*>(std::malloc(size));
        buffer.size = buffer.bytes ? size : 0;
    }
    return buffer.bytes;
}

}  // namespace

// Where a frame of width x height Pixel32 values goes; 0 without the memory.
extern "C" EMSCRIPTEN_KEEPALIVE uint8_t* scaler_frame(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    return reserve(Frame, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
}

// The frame scaled sharply to width x height, in a canvas's bytes (red,
// green, blue, 255); 0 where it cannot be (sharp_scale_fits) or without the
// memory.
extern "C" EMSCRIPTEN_KEEPALIVE uint8_t* scaler_scale(int32_t frame_width, int32_t frame_height, int32_t width,
                                                     int32_t height)
{
    if (!Frame.bytes || !sharp_scale_fits(frame_width, frame_height, width, height)
        || static_cast<size_t>(frame_width) * static_cast<size_t>(frame_height) * 4 > Frame.size)
        return nullptr;
    uint8_t* scaled = reserve(Scaled, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    if (scaled)
        sharp_scale({reinterpret_cast<const Pixel32*>(Frame.bytes), frame_width * 4, frame_width, frame_height},
                    {scaled, width * 4, width, height, SharpLayout::Rgba32});
    return scaled;
}
