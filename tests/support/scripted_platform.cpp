/*
 * Answers video, window and kernel calls from a script and keeps a text record of them.
 * Constructing an object installs it as the backend and destroying it puts back what it replaced,
 * so nested objects must end in reverse order. The handles it gives out are addresses of its own
 * members, which lets many operations refuse a handle that is not theirs. The accepted display
 * mode sets the size from which the flip chain lays out the back buffer, and locking exposes that
 * memory.
 */
#include "support/scripted_platform.h"

#include <algorithm>
#include <cstdio>

// The innermost scripted platform; the device entry it hands out is a plain
// function and finds it here.
static ScriptedPlatform* Current = nullptr;

// enclosing_ has to read Current before the body overwrites it; the destructor needs that old
// value to hand control back to the outer platform.
ScriptedPlatform::ScriptedPlatform() : replaced_(platform_use_backend(this)), enclosing_(Current)
{
    Current = this;
}

ScriptedPlatform::~ScriptedPlatform()
{
    platform_use_backend(replaced_);
    Current = enclosing_;
}

void ScriptedPlatform::queue_message(uint32_t message, uintptr_t wparam)
{
    queue.push_back({nullptr, message, wparam, 0});
}

// Turns a refusal flag into both a record and a result: the call gains " refused" and gives -1, or
// is recorded as it stands and gives 0.
int32_t ScriptedPlatform::answer(bool refused, const std::string& call)
{
    calls.push_back(refused ? call + " refused" : call);
    return refused ? -1 : 0;
}

// Current is read when the entry is called, not when it was handed out, so a platform must be
// alive then and the innermost one answers.
static int32_t create_scripted_device(VideoDevice** device)
{
    return Current->create_device(device);
}

VideoLibrary* ScriptedPlatform::load_library()
{
    answer(refuse_library, "load_library");
    return refuse_library ? nullptr : &library_;
}

VideoCreateFn ScriptedPlatform::find_create(VideoLibrary* library)
{
    bool refused = refuse_create_entry || library != &library_;
    answer(refused, "find_create");
    return refused ? nullptr : create_scripted_device;
}

int32_t ScriptedPlatform::create_device(VideoDevice** device)
{
    *device = refuse_device ? nullptr : &device_;
    return answer(refuse_device, "create_device");
}

void ScriptedPlatform::free_library(VideoLibrary*)
{
    calls.push_back("free_library");
}

int32_t ScriptedPlatform::set_cooperative_level(VideoDevice* device, VideoWindow* window, CooperativeLevel level)
{
    // Going back to normal checks only the device: the window is ignored and
    // refuse_cooperative_level does not apply, so a script can refuse exclusive mode alone.
    if (level == CooperativeLevel::Normal)
        return answer(device != &device_, "set_cooperative_level normal");
    return answer(refuse_cooperative_level || device != &device_ || window != &window_,
                  "set_cooperative_level exclusive");
}

int32_t ScriptedPlatform::set_display_mode(VideoDevice* device, int32_t width, int32_t height, int32_t bits_per_pixel)
{
    bool refused = device != &device_ ||
                   std::find(refused_depths.begin(), refused_depths.end(), bits_per_pixel) != refused_depths.end();
    answer(refused, "set_display_mode " + std::to_string(width) + "x" + std::to_string(height) + "x" +
                        std::to_string(bits_per_pixel));
    // A refused mode returns before the size is stored, so an earlier accepted mode stays in force
    // and no activation is queued.
    if (refused)
        return -1;
    mode_width_ = width;
    mode_height_ = height;
    // The activation waits in the queue behind earlier messages until the program polls; its
    // window is null until peek_message fills it in.
    if (!withhold_activation)
        queue.push_back({nullptr, MESSAGE_ACTIVATE_APP, 1, 0});
    return 0;
}

int32_t ScriptedPlatform::create_flip_chain(VideoDevice* device, uint32_t back_buffer_count, VideoSurface** primary)
{
    bool refused = device != &device_ || back_buffer_count > most_back_buffers;
    *primary = refused ? nullptr : &primary_;
    if (!refused) {
        // Row size follows the scripted pixel_format, not the depth asked of set_display_mode. A
        // 320x200 mode at 32 bits with extra_pitch 8 gives 320 * 4 + 8 = 1288 bytes a row and
        // 257600 in all.
        pitch = mode_width_ * static_cast<int32_t>(pixel_format.rgb_bit_count / 8) + extra_pitch;
        // Refilling wipes earlier drawing and may move the memory, so an address from a lock
        // before this call must not be used again.
        back_buffer.assign(static_cast<size_t>(pitch) * static_cast<size_t>(mode_height_), 0xEE);
    }
    return answer(refused, "create_flip_chain " + std::to_string(back_buffer_count));
}

int32_t ScriptedPlatform::restore_display_mode(VideoDevice* device)
{
    return answer(device != &device_, "restore_display_mode");
}

void ScriptedPlatform::release_device(VideoDevice*)
{
    calls.push_back("release_device");
}

int32_t ScriptedPlatform::get_back_buffer(VideoSurface* primary, VideoSurface** back_buffer)
{
    bool refused = refuse_back_buffer || primary != &primary_;
    *back_buffer = refused ? nullptr : &back_buffer_surface_;
    return answer(refused, "get_back_buffer");
}

int32_t ScriptedPlatform::get_pixel_format(VideoSurface* surface, PixelFormat* format)
{
    bool refused = refuse_pixel_format || surface != &primary_;
    if (!refused)
        *format = pixel_format;
    return answer(refused, "get_pixel_format");
}

int32_t ScriptedPlatform::restore_surface(VideoSurface* surface)
{
    return answer(surface != &primary_, "restore_surface");
}

int32_t ScriptedPlatform::lock_surface(VideoSurface* surface, SurfaceLock* lock)
{
    bool refused = refuse_lock || surface != &back_buffer_surface_;
    if (!refused)
        *lock = {back_buffer.data(), pitch};
    return answer(refused, "lock");
}

int32_t ScriptedPlatform::unlock_surface(VideoSurface* surface, uint8_t* address)
{
    // The address must be the start of the buffer, as lock_surface gave it; a pointer advanced
    // while drawing is refused.
    return answer(surface != &back_buffer_surface_ || address != back_buffer.data(), "unlock");
}

int32_t ScriptedPlatform::flip(VideoSurface* primary)
{
    return answer(primary != &primary_, "flip");
}

void ScriptedPlatform::release_chain(VideoSurface*)
{
    calls.push_back("release_chain");
}

VideoWindow* ScriptedPlatform::create_window(const char* title)
{
    // A second window is refused while the first is open, but the attempt is still recorded with
    // its title.
    if (answer(window_open_, std::string("create_window ") + title) < 0)
        return nullptr;
    window_open_ = true;
    return &window_;
}

void ScriptedPlatform::destroy_window(VideoWindow* window)
{
    calls.push_back(window == &window_ ? "destroy_window" : "destroy_window none");
    // Only this platform's own window clears the flag; null or a foreign window leaves it as it
    // was.
    window_open_ = window_open_ && window != &window_;
}

static std::string message_name(const VideoMessage& message)
{
    switch (message.message) {
    case MESSAGE_ACTIVATE_APP:
        return "activate " + std::to_string(message.wparam);
    case MESSAGE_SET_CURSOR:
        return "set_cursor";
    case MESSAGE_KEY_DOWN:
        return "key " + std::to_string(message.wparam);
    case MESSAGE_CLOSE:
        return "close";
    default:
        return "message " + std::to_string(message.message);
    }
}

int32_t ScriptedPlatform::peek_message(VideoMessage* message, VideoWindow* window)
{
    // An empty poll leaves no record, so the calls do not depend on how often a message loop
    // spins.
    if (!window || queue.empty())
        return 0;
    *message = queue.front();
    message->window = window;
    queue.pop_front();
    calls.push_back(message_name(*message));
    return 1;
}

intptr_t ScriptedPlatform::default_window_proc(VideoWindow*, uint32_t message, uintptr_t, intptr_t)
{
    calls.push_back("default_window_proc " + std::to_string(message));
    return default_window_result;
}

void ScriptedPlatform::hide_cursor()
{
    calls.push_back("hide_cursor");
}

void ScriptedPlatform::set_screen_saver(int32_t on)
{
    calls.push_back(on ? "screen_saver on" : "screen_saver off");
}

const char* ScriptedPlatform::error()
{
    return "refused by the script";
}

uint32_t ScriptedPlatform::tick_count()
{
    return ticks;
}

void ScriptedPlatform::sleep(uint32_t milliseconds)
{
    calls.push_back("sleep " + std::to_string(milliseconds));
}

void ScriptedPlatform::about_to_exit(uint32_t exit_code)
{
    // With exit code 1 and the calls "load_library" and "sleep 1", the line reads "exit 1:
    // load_library; sleep 1;".
    std::string record = "exit " + std::to_string(exit_code) + ":";
    for (const std::string& call : calls)
        record += " " + call + ";";
    std::fprintf(stderr, "%s\n", record.c_str());
}
