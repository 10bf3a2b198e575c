#pragma once

// What stands behind the plain functions of video.h and kernel.h. One
// implementation is in use at a time: the platform's own unless another is
// installed (the tests install a scripted one). Each implementation derives its own
// handle types from the bases below and gets back only handles it made.

#include <cstdint>

#include "platform/video.h"

struct VideoLibrary {};
struct VideoDevice {};
struct VideoSurface {};

struct VideoWindow {
    WindowProc procedure = nullptr;
};

class PlatformBackend {
public:
    virtual ~PlatformBackend() = default;

    virtual VideoLibrary* load_library() = 0;
    virtual VideoCreateFn find_create(VideoLibrary* library) = 0;
    virtual void free_library(VideoLibrary* library) = 0;

    virtual int32_t set_cooperative_level(VideoDevice* device, VideoWindow* window, CooperativeLevel level) = 0;
    virtual int32_t set_display_mode(VideoDevice* device, int32_t width, int32_t height, int32_t bits_per_pixel) = 0;
    virtual int32_t create_flip_chain(VideoDevice* device, uint32_t back_buffer_count, VideoSurface** primary) = 0;
    virtual int32_t restore_display_mode(VideoDevice* device) = 0;
    virtual void release_device(VideoDevice* device) = 0;

    virtual int32_t get_back_buffer(VideoSurface* primary, VideoSurface** back_buffer) = 0;
    virtual int32_t get_pixel_format(VideoSurface* surface, PixelFormat* format) = 0;
    virtual int32_t restore_surface(VideoSurface* surface) = 0;
    virtual int32_t lock_surface(VideoSurface* surface, SurfaceLock* lock) = 0;
    virtual int32_t unlock_surface(VideoSurface* surface, uint8_t* address) = 0;
    virtual int32_t flip(VideoSurface* primary) = 0;
    virtual void release_chain(VideoSurface* primary) = 0;

    // The window comes back without its procedure; the caller sets it.
    virtual VideoWindow* create_window(const char* title) = 0;
    virtual void destroy_window(VideoWindow* window) = 0;
    virtual int32_t peek_message(VideoMessage* message, VideoWindow* window) = 0;
    virtual intptr_t default_window_proc(VideoWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;
    virtual void hide_cursor() = 0;
    virtual void set_screen_saver(int32_t on) = 0;
    virtual const char* error() = 0;

    // The kernel calls; the system's own unless overridden.
    virtual uint32_t tick_count();
    virtual void sleep(uint32_t milliseconds);
    // Called by ExitProcess right before the process ends, which no
    // implementation can prevent.
    virtual void about_to_exit(uint32_t) {}
    // Ends the process the system's own way, standard output and error
    // flushed, where the system has one; returns where it has none, and
    // ExitProcess then ends it at once, without destructors or exit handlers.
    virtual void exit_process(uint32_t) {}
};

// Installs backend (nullptr: the platform's own) and returns the one it replaces.
PlatformBackend* platform_use_backend(PlatformBackend* backend);
PlatformBackend& platform_backend();

// The implementation of the platform the program is built for (SDL, the
// browser, ...), made on first use.
PlatformBackend& platform_default_backend();
