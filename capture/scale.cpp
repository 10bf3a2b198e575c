#include "capture/scale.h"

#include <array>
#include <cstring>

#include "platform/screen.h"

CaptureSize capture_picture_size(int32_t scale)
{
    if (scale == 0)
        return {FRAME_WIDTH, FRAME_HEIGHT};
    // The screen's rule for the 4:3 shape: the largest such rectangle in a
    // square of the picture's width is the full width at 3/4 of its height.
    int32_t width = FRAME_WIDTH * scale;
    return {width, screen_letterbox(width, width).height};
}

void capture_scale_frame(const Pixel32* frame, CaptureSize size, uint8_t* rgb)
{
    static std::array<int32_t, CAPTURE_MAX_WIDTH> source_column;
    for (int32_t x = 0; x < size.width; x++)
        source_column[x] = x * FRAME_WIDTH / size.width;

    size_t row_bytes = static_cast<size_t>(size.width) * 3;
    for (int32_t y = 0; y < size.height; y++) {
        int32_t source_row = y * FRAME_HEIGHT / size.height;
        uint8_t* out = rgb + y * row_bytes;
        // A frame row that covers several picture rows is converted once.
        if (y > 0 && source_row == (y - 1) * FRAME_HEIGHT / size.height) {
            std::memcpy(out, out - row_bytes, row_bytes);
            continue;
        }
        const Pixel32* in = frame + source_row * FRAME_WIDTH;
        for (int32_t x = 0; x < size.width; x++) {
            Pixel32 p = in[source_column[x]];
            out[3 * x] = static_cast<uint8_t>(p >> 16);
            out[3 * x + 1] = static_cast<uint8_t>(p >> 8);
            out[3 * x + 2] = static_cast<uint8_t>(p);
        }
    }
}
