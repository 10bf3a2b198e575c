#pragma once

// The video device, its window and the screen-saver switch: the operations
// a full-screen page-flipping display needs from the system. Handles are
// opaque; a null handle makes every operation fail or do nothing. Results
// of type int32_t are negative on failure.

#include <array>
#include <cstdint>

struct VideoLibrary;
struct VideoDevice;
struct VideoSurface;
struct VideoWindow;

// Messages delivered to a window procedure.
constexpr uint32_t MESSAGE_CLOSE = 0x10;
constexpr uint32_t MESSAGE_ACTIVATE_APP = 0x1C;  // wparam: nonzero when the application becomes active
constexpr uint32_t MESSAGE_SET_CURSOR = 0x20;    // the pointer is over the window
constexpr uint32_t MESSAGE_KEY_DOWN = 0x100;     // wparam: the key's code (below); lparam: the platform's own key code

// A key's code: its ASCII code where it has one (Escape: 27), else KEY_OTHER.
// No other key shares Escape's low 8 bits.
constexpr uint32_t KEY_ESCAPE = 27;
constexpr uint32_t KEY_OTHER = 0xFF;

struct VideoMessage {
    VideoWindow* window;
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
};

using WindowProc = intptr_t (*)(VideoWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// The library's entry that makes a device.
using VideoCreateFn = int32_t (*)(VideoDevice** device);

enum class CooperativeLevel { Normal, FullscreenExclusive };

constexpr uint32_t PIXEL_FORMAT_RGB = 0x40;  // flag: the masks below describe RGB pixels

struct PixelFormat {
    uint32_t flags;
    uint32_t rgb_bit_count;
    uint32_t red_mask;
    uint32_t green_mask;
    uint32_t blue_mask;
};

// The eight RGB layouts a display mode can have, each with its name.
struct PixelLayout {
    const char* name;
    PixelFormat format;
};

inline constexpr std::array<PixelLayout, 8> PixelLayouts = {{
    {"rgb32", {PIXEL_FORMAT_RGB, 32, 0xFF0000, 0xFF00, 0xFF}},
    {"bgr32", {PIXEL_FORMAT_RGB, 32, 0xFF, 0xFF00, 0xFF0000}},
    {"rgb24", {PIXEL_FORMAT_RGB, 24, 0xFF0000, 0xFF00, 0xFF}},
    {"bgr24", {PIXEL_FORMAT_RGB, 24, 0xFF, 0xFF00, 0xFF0000}},
    {"rgb565", {PIXEL_FORMAT_RGB, 16, 0xF800, 0x7E0, 0x1F}},
    {"bgr565", {PIXEL_FORMAT_RGB, 16, 0x1F, 0x7E0, 0xF800}},
    {"rgb555", {PIXEL_FORMAT_RGB, 16, 0x7C00, 0x3E0, 0x1F}},
    {"bgr555", {PIXEL_FORMAT_RGB, 16, 0x1F, 0x3E0, 0x7C00}},
}};

struct SurfaceLock {
    uint8_t* address;  // the top row
    int32_t pitch;     // bytes from one row to the next
};

// The video library and its device entry.
VideoLibrary* video_load_library();
VideoCreateFn video_find_create(VideoLibrary* library);
void video_free_library(VideoLibrary* library);

// The device: exclusive use of the screen, the display mode, the flipping chain.
int32_t video_set_cooperative_level(VideoDevice* device, VideoWindow* window, CooperativeLevel level);
int32_t video_set_display_mode(VideoDevice* device, int32_t width, int32_t height, int32_t bits_per_pixel);
int32_t video_create_flip_chain(VideoDevice* device, uint32_t back_buffer_count, VideoSurface** primary);
int32_t video_restore_display_mode(VideoDevice* device);
void video_release_device(VideoDevice* device);

// Surfaces of a chain. Lock waits until the surface can be had; flip waits
// for the screen and shows the back buffer. Releasing the primary surface
// releases the whole chain.
int32_t video_get_back_buffer(VideoSurface* primary, VideoSurface** back_buffer);
int32_t video_get_pixel_format(VideoSurface* surface, PixelFormat* format);
int32_t video_restore_surface(VideoSurface* surface);
int32_t video_lock_surface(VideoSurface* surface, SurfaceLock* lock);
int32_t video_unlock_surface(VideoSurface* surface, uint8_t* address);
int32_t video_flip(VideoSurface* primary);
void video_release_chain(VideoSurface* primary);

// Windows. A class names the procedure that receives a window's messages;
// registering a name that is already known keeps the first procedure.
void video_register_class(const char* class_name, WindowProc procedure);
VideoWindow* video_create_window(const char* class_name, const char* title);
void video_destroy_window(VideoWindow* window);
// Takes the next message for window out of the queue: 1 when one was taken, else 0.
int32_t video_peek_message(VideoMessage* message, VideoWindow* window);
intptr_t video_dispatch_message(const VideoMessage* message);
intptr_t video_default_window_proc(VideoWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
void video_hide_cursor();

// 0 keeps the screen saver from starting; 1 gives the user's own setting back.
void video_set_screen_saver(int32_t on);

// Why the last failing video operation failed.
const char* video_error();

// 1: display modes are shown in a resizable window on the desktop instead
// of taking the whole screen; 0 (the default): the whole screen. Set before
// the display is opened.
void video_set_windowed(int32_t windowed);
int32_t video_windowed();
