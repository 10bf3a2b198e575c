#include "display/display.h"

#include <array>
#include <cstddef>
#include <cstdio>

#include "display/convert.h"
#include "platform/kernel.h"

struct DisplayState {
    VideoWindow* window;
    VideoLibrary* library;
    VideoDevice* ddraw;  // the video device
    VideoSurface* primary;
    VideoSurface* back_buffer;
    ConvertRowFn convert_row;
    int32_t width;
    int32_t height;
    uint32_t active;  // the last activation notice: nonzero while the application is active
};

static DisplayState Display;

static std::array<char, 256> ErrorText;

// Gives back what an open obtained, last first, and forgets it, so that
// the next open starts from nothing: the chain (its back buffer goes with
// it), the device with the desktop's own mode, the window, the library.
static void display_release()
{
    if (Display.primary) {
        video_release_chain(Display.primary);
        Display.primary = nullptr;
        Display.back_buffer = nullptr;
    }
    if (Display.ddraw) {
        video_restore_display_mode(Display.ddraw);
        video_set_cooperative_level(Display.ddraw, Display.window, CooperativeLevel::Normal);
        video_release_device(Display.ddraw);
        Display.ddraw = nullptr;
    }
    // Forgotten once destroyed, so that no later close can destroy it twice.
    video_destroy_window(Display.window);
    Display.window = nullptr;
    if (Display.library) {
        video_free_library(Display.library);
        Display.library = nullptr;
    }
}

// The reason is read before the release, whose calls may replace it. A
// failed open leaves nothing behind (a page plays again in the same
// process, and its one canvas takes one window) and the screen saver as it
// was.
static int32_t display_fail(const char* step)
{
    std::snprintf(ErrorText.data(), ErrorText.size(), "%s (%s)", step, video_error());
    display_release();
    return 0;
}

int32_t display_open(const char* title, int32_t width, int32_t height)
{
    Display.width = width;
    Display.height = height;

    Display.library = video_load_library();
    if (!Display.library)
        return display_fail("cannot load the video library");
    VideoCreateFn create_device = video_find_create(Display.library);
    if (!create_device)
        return display_fail("the video library has no device entry");
    if (create_device(&Display.ddraw) < 0)
        return display_fail("cannot create the video device");

    video_register_class(title, display_window_proc);
    Display.window = video_create_window(title, title);

    if (video_set_cooperative_level(Display.ddraw, Display.window, CooperativeLevel::FullscreenExclusive) < 0)
        return display_fail("cannot have the screen to ourselves");

    // The deepest mode the screen offers; the first accepted stays.
    if (video_set_display_mode(Display.ddraw, width, height, 32) < 0 &&
        video_set_display_mode(Display.ddraw, width, height, 24) < 0 &&
        video_set_display_mode(Display.ddraw, width, height, 16) < 0)
        return display_fail("no display mode of 32, 24 or 16 bits at this size");

    if (video_create_flip_chain(Display.ddraw, 2, &Display.primary) < 0 &&
        video_create_flip_chain(Display.ddraw, 1, &Display.primary) < 0)
        return display_fail("cannot create a flipping chain");

    if (video_get_back_buffer(Display.primary, &Display.back_buffer) < 0)
        return display_fail("the flipping chain has no back buffer");

    PixelFormat format = {};
    if (video_get_pixel_format(Display.primary, &format) < 0)
        return display_fail("cannot read the pixel format");
    if (!(format.flags & PIXEL_FORMAT_RGB))
        return display_fail("the display mode is not RGB");

    Display.convert_row = select_converter(format.rgb_bit_count, format.red_mask, format.green_mask, format.blue_mask);
    if (!Display.convert_row)
        return display_fail("no converter for the display mode's pixel layout");

    video_set_screen_saver(0);
    return 1;
}

// How long a caller that draws nothing while inactive rests between looks
// at the queue: a wake-up a millisecond costs a loop that computes nothing
// more than all its other work, and a message or the song's end can wait
// well under a picture's time.
static constexpr uint32_t UNSEEN_REST_MS = 10;

static void display_pump()
{
    VideoMessage message;
    while (video_peek_message(&message, Display.window))
        video_dispatch_message(&message);
}

int32_t display_rest_unseen()
{
    display_pump();
    if (Display.active)
        return 0;
    Sleep(UNSEEN_REST_MS);
    return 1;
}

int32_t display_present(const Pixel32* pixels)
{
    display_pump();
    if (!Display.active) {
        Sleep(1);
        return 1;
    }

    // Cheap when nothing was lost, so done every frame.
    video_restore_surface(Display.primary);

    SurfaceLock lock;
    if (video_lock_surface(Display.back_buffer, &lock) < 0)
        return 0;
    for (int32_t y = 0; y < Display.height; y++) {
        const Pixel32* source = pixels + static_cast<ptrdiff_t>(y) * Display.width;
        uint8_t* destination = lock.address + static_cast<ptrdiff_t>(y) * lock.pitch;
        Display.convert_row(source, destination, static_cast<uint32_t>(Display.width));
    }
    video_unlock_surface(Display.back_buffer, lock.address);

    video_flip(Display.primary);
    Sleep(0);
    return 1;
}

void display_close()
{
    display_release();
    video_set_screen_saver(1);
}

intptr_t display_window_proc(VideoWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam)
{
    switch (message) {
    case MESSAGE_ACTIVATE_APP:
        Display.active = static_cast<uint32_t>(wparam);
        return 0;
    case MESSAGE_SET_CURSOR:
        video_hide_cursor();
        return 0;
    case MESSAGE_KEY_DOWN:
        if ((wparam & 0xFF) == KEY_ESCAPE) {
            display_close();
            ExitProcess(0);
        }
        return 0;
    case MESSAGE_CLOSE:
        display_close();
        ExitProcess(0);
    default:
        return video_default_window_proc(window, message, wparam, lparam);
    }
}

const char* display_error()
{
    return ErrorText.data();
}
