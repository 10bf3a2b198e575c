#include "capture/scale.h"

#include "platform/screen.h"
#include "platform/sharp_scale.h"

static_assert(CAPTURE_MAX_WIDTH <= SHARP_MAX_WIDTH && CAPTURE_MAX_HEIGHT <= SHARP_MAX_HEIGHT);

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
    sharp_scale({frame, FRAME_WIDTH * static_cast<ptrdiff_t>(sizeof(Pixel32)), FRAME_WIDTH, FRAME_HEIGHT},
                {rgb, static_cast<ptrdiff_t>(size.width) * 3, size.width, size.height, SharpLayout::Rgb24});
}
