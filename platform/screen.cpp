/*
 * Integer arithmetic with no shared state: each result depends on the arguments alone, and sizes
 * are widened to 64 bits before they are multiplied.
 */
#include "platform/screen.h"

#include <algorithm>

ScreenRect screen_letterbox(int32_t output_width, int32_t output_height)
{
    int64_t width = output_width;
    int64_t height = output_height;
    // Cross-multiplying avoids fractions: 1920x1080 gives 5760 > 4320, so the width becomes 1440
    // and x 240.
    if (width * 3 > height * 4)
        width = height * 4 / 3;
    else
        height = width * 3 / 4;
    return {static_cast<int32_t>((output_width - width) / 2), static_cast<int32_t>((output_height - height) / 2),
            static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

static int32_t ceiling_ratio(int32_t a, int32_t b)
{
    // Rounds up, so 1440 over 320 gives 5; a zero or negative size gives 1.
    return b > 0 && a > 0 ? static_cast<int32_t>((static_cast<int64_t>(a) + b - 1) / b) : 1;
}

ScreenScale screen_prescale(int32_t frame_width, int32_t frame_height, int32_t rect_width, int32_t rect_height)
{
    return {ceiling_ratio(rect_width, frame_width), ceiling_ratio(rect_height, frame_height)};
}

ScreenRect screen_window_size(int32_t screen_width, int32_t screen_height)
{
    constexpr int32_t unit_width = 320;
    constexpr int32_t unit_height = 240;
    // The tighter side decides: 1920x1080 allows 4 across but 3 down, hence 960x720.
    int64_t k = std::min(static_cast<int64_t>(screen_width) * 4 / 5 / unit_width,
                         static_cast<int64_t>(screen_height) * 4 / 5 / unit_height);
    k = std::max<int64_t>(k, 1);
    return {0, 0, static_cast<int32_t>(k * unit_width), static_cast<int32_t>(k * unit_height)};
}

uint32_t screen_pace_wait(uint64_t since_last, int32_t rate)
{
    if (rate < 24 || rate > 500)
        rate = 60;
    uint64_t period = 1000000 / static_cast<uint64_t>(rate);
    // The comparison keeps the unsigned subtraction from wrapping; 2000 of 16666 microseconds
    // leaves 15 ms.
    return since_last < period ? static_cast<uint32_t>((period - since_last + 500) / 1000) : 0;
}
