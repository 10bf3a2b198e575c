#pragma once

// A platform whose answers a test scripts and whose calls it records. While
// one exists it stands in for the platform the tests are built for (SDL on
// Linux, Win32 under Wine), or for the one made before it, behind video.h
// and kernel.h.
//
// Every operation succeeds unless the script says otherwise; a second
// window while the first lives is refused, as a page's one canvas refuses
// it. The window is activated as a display mode is accepted, unless that is
// withheld; queued messages are delivered, in order, to whichever window
// asks. Sleeps are recorded, not slept. When the process ends through
// ExitProcess, the record is written to standard error first, for a death
// test to match:
// "exit CODE: CALL; CALL; ... CALL;".

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/backend.h"

class ScriptedPlatform final : public PlatformBackend {
public:
    ScriptedPlatform();
    ~ScriptedPlatform() override;
    ScriptedPlatform(const ScriptedPlatform&) = delete;
    ScriptedPlatform& operator=(const ScriptedPlatform&) = delete;

    // The script.
    bool refuse_library = false;
    bool refuse_create_entry = false;
    bool refuse_device = false;
    bool refuse_cooperative_level = false;
    std::vector<int32_t> refused_depths;
    uint32_t most_back_buffers = 2;  // chains with more are refused
    bool refuse_back_buffer = false;
    bool refuse_pixel_format = false;
    PixelFormat pixel_format = {PIXEL_FORMAT_RGB, 32, 0xFF0000, 0xFF00, 0xFF};
    int32_t extra_pitch = 0;  // bytes of the back buffer between one row's end and the next row
    bool refuse_lock = false;
    bool withhold_activation = false;
    intptr_t default_window_result = 0x5EED;
    uint32_t ticks = 0;  // what GetTickCount returns

    void queue_message(uint32_t message, uintptr_t wparam = 0);

    // The record: one line per call, e.g. "set_display_mode 320x200x24",
    // "create_flip_chain 2 refused", "key 65" (a message taken), "sleep 1".
    std::vector<std::string> calls;
    std::deque<VideoMessage> queue;  // messages not yet taken; window is filled in on delivery

    // The back buffer's memory once a chain exists: height rows of pitch
    // bytes, 0xEE wherever nothing was written.
    std::vector<uint8_t> back_buffer;
    int32_t pitch = 0;

    VideoLibrary* load_library() override;
    VideoCreateFn find_create(VideoLibrary* library) override;
    void free_library(VideoLibrary* library) override;
    int32_t create_device(VideoDevice** device);  // behind the entry find_create hands out

    int32_t set_cooperative_level(VideoDevice* device, VideoWindow* window, CooperativeLevel level) override;
    int32_t set_display_mode(VideoDevice* device, int32_t width, int32_t height, int32_t bits_per_pixel) override;
    int32_t create_flip_chain(VideoDevice* device, uint32_t back_buffer_count, VideoSurface** primary) override;
    int32_t restore_display_mode(VideoDevice* device) override;
    void release_device(VideoDevice* device) override;

    int32_t get_back_buffer(VideoSurface* primary, VideoSurface** back_buffer) override;
    int32_t get_pixel_format(VideoSurface* surface, PixelFormat* format) override;
    int32_t restore_surface(VideoSurface* surface) override;
    int32_t lock_surface(VideoSurface* surface, SurfaceLock* lock) override;
    int32_t unlock_surface(VideoSurface* surface, uint8_t* address) override;
    int32_t flip(VideoSurface* primary) override;
    void release_chain(VideoSurface* primary) override;

    VideoWindow* create_window(const char* title) override;
    void destroy_window(VideoWindow* window) override;
    int32_t peek_message(VideoMessage* message, VideoWindow* window) override;
    intptr_t default_window_proc(VideoWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam) override;
    void hide_cursor() override;
    void set_screen_saver(int32_t on) override;
    const char* error() override;

    uint32_t tick_count() override;
    void sleep(uint32_t milliseconds) override;
    void about_to_exit(uint32_t exit_code) override;

private:
    int32_t answer(bool refused, const std::string& call);

    PlatformBackend* replaced_;
    ScriptedPlatform* enclosing_;

    VideoLibrary library_;
    VideoDevice device_;
    VideoSurface primary_;
    VideoSurface back_buffer_surface_;
    VideoWindow window_;
    bool window_open_ = false;
    int32_t mode_width_ = 0;
    int32_t mode_height_ = 0;
};
