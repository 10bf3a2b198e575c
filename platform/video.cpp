/*
 * Passes each device, surface and window operation on to one backend object, looked up afresh on
 * every call, and returns the backend's result unchanged. The window classes and the windowed flag
 * are kept here instead, so they survive a change of backend. A class has to be registered before
 * a window is created under its name: creation stores the class's procedure in the window, and
 * dispatch calls it from there without asking the backend.
 */
#include "platform/video.h"

#include <map>
#include <string>

#include "platform/backend.h"

// Null stands for the platform's default backend. The pointer is borrowed: nothing here deletes
// it, so the object must live as long as it is installed.
static PlatformBackend* InstalledBackend = nullptr;

// Returning the replaced pointer lets a caller install a backend for a while and then put the old
// one back, even when that was null. Handles are not carried over: one made by the earlier backend
// would now be passed to the new one.
PlatformBackend* platform_use_backend(PlatformBackend* backend)
{
    PlatformBackend* replaced = InstalledBackend;
    InstalledBackend = backend;
    return replaced;
}

PlatformBackend& platform_backend()
{
    return InstalledBackend ? *InstalledBackend : platform_default_backend();
}

VideoLibrary* video_load_library()
{
    return platform_backend().load_library();
}

VideoCreateFn video_find_create(VideoLibrary* library)
{
    return platform_backend().find_create(library);
}

void video_free_library(VideoLibrary* library)
{
    platform_backend().free_library(library);
}

int32_t video_set_cooperative_level(VideoDevice* device, VideoWindow* window, CooperativeLevel level)
{
    return platform_backend().set_cooperative_level(device, window, level);
}

int32_t video_set_display_mode(VideoDevice* device, int32_t width, int32_t height, int32_t bits_per_pixel)
{
    return platform_backend().set_display_mode(device, width, height, bits_per_pixel);
}

int32_t video_create_flip_chain(VideoDevice* device, uint32_t back_buffer_count, VideoSurface** primary)
{
    return platform_backend().create_flip_chain(device, back_buffer_count, primary);
}

int32_t video_restore_display_mode(VideoDevice* device)
{
    return platform_backend().restore_display_mode(device);
}

void video_release_device(VideoDevice* device)
{
    platform_backend().release_device(device);
}

int32_t video_get_back_buffer(VideoSurface* primary, VideoSurface** back_buffer)
{
    return platform_backend().get_back_buffer(primary, back_buffer);
}

int32_t video_get_pixel_format(VideoSurface* surface, PixelFormat* format)
{
    return platform_backend().get_pixel_format(surface, format);
}

int32_t video_restore_surface(VideoSurface* surface)
{
    return platform_backend().restore_surface(surface);
}

int32_t video_lock_surface(VideoSurface* surface, SurfaceLock* lock)
{
    return platform_backend().lock_surface(surface, lock);
}

int32_t video_unlock_surface(VideoSurface* surface, uint8_t* address)
{
    return platform_backend().unlock_surface(surface, address);
}

int32_t video_flip(VideoSurface* primary)
{
    return platform_backend().flip(primary);
}

void video_release_chain(VideoSurface* primary)
{
    platform_backend().release_chain(primary);
}

// Window classes outlive backends and windows, as they do on a desktop.
static std::map<std::string, WindowProc> WindowClasses;

void video_register_class(const char* class_name, WindowProc procedure)
{
    // The key is a std::string copy, so class_name need not outlive the call.
    WindowClasses.emplace(class_name, procedure);
}

VideoWindow* video_create_window(const char* class_name, const char* title)
{
    auto found = WindowClasses.find(class_name);
    if (found == WindowClasses.end())
        return nullptr;
    VideoWindow* window = platform_backend().create_window(title);
    // The backend is given only the title and knows nothing of classes, so the procedure is filled
    // in once the window exists.
    if (window)
        window->procedure = found->second;
    return window;
}

void video_destroy_window(VideoWindow* window)
{
    platform_backend().destroy_window(window);
}

int32_t video_peek_message(VideoMessage* message, VideoWindow* window)
{
    return platform_backend().peek_message(message, window);
}

intptr_t video_dispatch_message(const VideoMessage* message)
{
    return message->window->procedure(message->window, message->message, message->wparam, message->lparam);
}

intptr_t video_default_window_proc(VideoWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam)
{
    return platform_backend().default_window_proc(window, message, wparam, lparam);
}

void video_hide_cursor()
{
    platform_backend().hide_cursor();
}

void video_set_screen_saver(int32_t on)
{
    platform_backend().set_screen_saver(on);
}

const char* video_error()
{
    // Asks the backend in use now, so read the error before switching backends.
    return platform_backend().error();
}

static int32_t Windowed = 0;

void video_set_windowed(int32_t windowed)
{
    // Any nonzero value is stored as 1: passing -1 reads back as 1. No backend is notified.
    Windowed = windowed ? 1 : 0;
}

int32_t video_windowed()
{
    return Windowed;
}
