#include "platform/screen.h"

ScreenRect screen_letterbox(int32_t output_width, int32_t output_height)
{
    int64_t width = output_width;
    int64_t height = output_height;
    if (width * 3 > height * 4)
        width = height * 4 / 3;
    else
        height = width * 3 / 4;
    return {static_cast<int32_t>((output_width - width) / 2), static_cast<int32_t>((output_height - height) / 2),
            static_cast<int32_t>(width), static_cast<int32_t>(height)};
}
