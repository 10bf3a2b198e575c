#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/music.h"
#include "platform/screen.h"
#include "platform/sdl/sdl_gpu.h"
#include "platform/sharp_scale.h"

// The video device on SDL. There is no real mode switch: the window covers
// the desktop and the picture is scaled into it.
//
// TUNNEL_PIXEL_LAYOUT picks the pixel layout the device reports and
// accepts: rgb32 (the default), bgr32, rgb24, bgr24, rgb565, bgr565, rgb555
// or bgr555. Display modes of any other depth are refused.
//
// The SDL video subsystem plays the library, a device is the choice of
// pixel layout plus the window it drives, and a flipping chain is one of
// two ways to show the back buffer, chosen once when the chain is made:
//
// - by the graphics card: a renderer with one streaming texture, the back
//   buffer, which a flip draws, scaled, into the window;
// - by the processor: the back buffer in memory, which a flip scales
//   sharply (platform/sharp_scale) straight into the window's own pixels,
//   1:1 on the screen. Wherever OpenGL would be a software one, this costs
//   a fraction of what the software GL's filtering costs at the screen's
//   size, and no GL is loaded at all.
//
// TUNNEL_PRESENT=gpu or cpu forces the one or the other; by default the
// processor presents where there is no graphics card to draw for us.

namespace {

enum class Presenter { Chosen, Gpu, Cpu };

struct PresenterName {
    const char* name;
    Presenter presenter;
};

constexpr std::array<PresenterName, 3> PresenterNames = {
    {{"auto", Presenter::Chosen}, {"gpu", Presenter::Gpu}, {"cpu", Presenter::Cpu}}};

struct SdlLibrary : VideoLibrary {};

struct SdlWindow : VideoWindow {
    SDL_Window* sdl = nullptr;
};

struct SdlDevice : VideoDevice {
    PixelFormat layout = {};
    Presenter presenter = Presenter::Chosen;
    SdlWindow* window = nullptr;  // set by the exclusive cooperative level
    int32_t width = 0;            // of the display mode; 0 while none is set
    int32_t height = 0;
};

struct RendererDeleter {
    void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
};

struct TextureDeleter {
    void operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
};

struct SurfaceDeleter {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};

struct SdlChain;

struct SdlSurface : VideoSurface {
    SdlChain* chain = nullptr;
};

struct SdlChain {
    PixelFormat layout = {};
    uint32_t format = SDL_PIXELFORMAT_UNKNOWN;  // the layout as SDL names it
    int32_t width = 0;
    int32_t height = 0;
    SDL_Window* window = nullptr;

    // Presenting by the graphics card; no renderer when the processor presents.
    std::unique_ptr<SDL_Renderer, RendererDeleter> renderer;
    std::unique_ptr<SDL_Texture, TextureDeleter> texture;  // declared after the renderer: destroyed first
    // The back buffer enlarged by whole numbers, from which the picture is
    // filtered down to the screen; made when the output's size needs it.
    std::unique_ptr<SDL_Texture, TextureDeleter> enlarged;
    ScreenScale enlarged_scale = {0, 0};

    // Presenting by the processor: the back buffer, and the picture as
    // Pixel32 (the back buffer itself in the rgb32 layout), wrapped for
    // SDL's own blits.
    std::vector<uint8_t> memory;
    std::vector<Pixel32> converted;
    std::unique_ptr<SDL_Surface, SurfaceDeleter> picture;
    // The shown rectangle scaled apart, for a window whose pixels the
    // scaler does not write.
    std::unique_ptr<SDL_Surface, SurfaceDeleter> scaled;
    // The window surface the black bars were last painted on, and its size.
    SDL_Surface* painted = nullptr;
    int painted_width = 0;
    int painted_height = 0;
    bool exposed = false;  // the window system lost what the window showed

    SdlSurface primary;
    SdlSurface back_buffer;
    uint8_t* locked_address = nullptr;
    bool lost = false;  // the renderer's device was reset and took the texture's memory with it
    int32_t refresh_rate = 0;  // the screen's refreshes a second, 0 when unknown
    uint64_t last_present = 0;
};

// A flip waits for the screen's refresh. Where the renderer returns sooner
// (no vsync, or a driver without a screen), or the processor presents, the
// rest of the refresh period is waited here.
static void pace_presents(SdlChain* chain)
{
    uint64_t now = SDL_GetPerformanceCounter();
    if (chain->last_present != 0) {
        uint64_t since_last = (now - chain->last_present) * 1000000 / SDL_GetPerformanceFrequency();
        if (uint32_t wait = screen_pace_wait(since_last, chain->refresh_rate)) {
            SDL_Delay(wait);
            now = SDL_GetPerformanceCounter();
        }
    }
    chain->last_present = now;
}

static int32_t refresh_rate_of(SDL_Window* window)
{
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(std::max(SDL_GetWindowDisplayIndex(window), 0), &mode) == 0)
        return mode.refresh_rate;
    return 0;
}

// What goes into the shown rectangle: the back buffer itself where the
// rectangle is a whole multiple of it (nearest neighbour is then exact);
// otherwise the back buffer enlarged by whole numbers to just past the
// rectangle, which the renderer filters linearly down to it, so that every
// pixel keeps the same size on the screen. Null when the renderer fails.
static SDL_Texture* sharpen(SdlChain* chain, const ScreenRect& shown)
{
    ScreenScale scale = screen_prescale(chain->width, chain->height, shown.width, shown.height);
    if (chain->width * scale.x == shown.width && chain->height * scale.y == shown.height)
        return chain->texture.get();
    SDL_Renderer* renderer = chain->renderer.get();
    if (!SDL_RenderTargetSupported(renderer))
        return chain->texture.get();
    if (!chain->enlarged || chain->enlarged_scale.x != scale.x || chain->enlarged_scale.y != scale.y) {
        chain->enlarged.reset(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                                chain->width * scale.x, chain->height * scale.y));
        if (!chain->enlarged)
            return nullptr;
        SDL_SetTextureScaleMode(chain->enlarged.get(), SDL_ScaleModeLinear);
        chain->enlarged_scale = scale;
    }
    if (SDL_SetRenderTarget(renderer, chain->enlarged.get()) < 0)
        return nullptr;
    int copied = SDL_RenderCopy(renderer, chain->texture.get(), nullptr, nullptr);
    if (SDL_SetRenderTarget(renderer, nullptr) < 0 || copied < 0)
        return nullptr;
    return chain->enlarged.get();
}

int32_t present_by_renderer(SdlChain* chain)
{
    SDL_Renderer* renderer = chain->renderer.get();
    int output_width = 0;
    int output_height = 0;
    if (SDL_GetRendererOutputSize(renderer, &output_width, &output_height) < 0)
        return -1;
    ScreenRect shown = screen_letterbox(output_width, output_height);
    SDL_Texture* picture = sharpen(chain, shown);
    if (!picture)
        return -1;
    SDL_Rect target = {shown.x, shown.y, shown.width, shown.height};
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, SDL_ALPHA_OPAQUE);
    if (SDL_RenderClear(renderer) < 0 || SDL_RenderCopy(renderer, picture, nullptr, &target) < 0)
        return -1;
    SDL_RenderPresent(renderer);
    return 0;
}

// The window pixels the scaler writes itself.
bool sharp_layout_of(uint32_t format, SharpLayout* layout)
{
    if (format == SDL_PIXELFORMAT_RGB888)
        *layout = SharpLayout::Xrgb32;
    else if (format == SDL_PIXELFORMAT_RGB24)
        *layout = SharpLayout::Rgb24;
    else
        return false;
    return true;
}

// The picture scaled into the shown rectangle of the window's surface:
// sharply where it fits the scaler, by nearest neighbour into a window
// smaller than the picture.
int draw_shown(SdlChain* chain, SDL_Surface* window, const ScreenRect& shown)
{
    SDL_Rect target = {shown.x, shown.y, shown.width, shown.height};
    if (!sharp_scale_fits(chain->width, chain->height, shown.width, shown.height))
        return SDL_BlitScaled(chain->picture.get(), nullptr, window, &target);
    SharpPicture picture = {static_cast<const Pixel32*>(chain->picture->pixels), chain->picture->pitch, chain->width,
                            chain->height};
    SharpLayout layout = SharpLayout::Xrgb32;
    if (sharp_layout_of(window->format->format, &layout)) {
        if (SDL_MUSTLOCK(window) && SDL_LockSurface(window) < 0)
            return -1;
        uint8_t* top_left = static_cast<uint8_t*>(window->pixels) + static_cast<ptrdiff_t>(shown.y) * window->pitch +
                            static_cast<ptrdiff_t>(shown.x) * window->format->BytesPerPixel;
        sharp_scale(picture, {top_left, window->pitch, shown.width, shown.height, layout});
        if (SDL_MUSTLOCK(window))
            SDL_UnlockSurface(window);
        return 0;
    }
    if (!chain->scaled || chain->scaled->w != shown.width || chain->scaled->h != shown.height) {
        chain->scaled.reset(SDL_CreateRGBSurfaceWithFormat(0, shown.width, shown.height, 32, SDL_PIXELFORMAT_RGB888));
        if (!chain->scaled)
            return -1;
    }
    sharp_scale(picture, {static_cast<uint8_t*>(chain->scaled->pixels), chain->scaled->pitch, shown.width,
                          shown.height, SharpLayout::Xrgb32});
    return SDL_BlitSurface(chain->scaled.get(), nullptr, window, &target);
}

// The black bars are painted when the window's surface is new or has
// changed size, or the window system lost what it showed; otherwise only
// the shown rectangle is drawn and sent.
int32_t present_by_processor(SdlChain* chain)
{
    SDL_Surface* window = SDL_GetWindowSurface(chain->window);
    if (!window)
        return -1;
    if (!chain->converted.empty() &&
        SDL_ConvertPixels(chain->width, chain->height, chain->format, chain->memory.data(),
                          static_cast<int>(chain->memory.size()) / chain->height, SDL_PIXELFORMAT_RGB888,
                          chain->converted.data(), chain->width * 4) < 0)
        return -1;
    ScreenRect shown = screen_letterbox(window->w, window->h);
    bool repaint = chain->exposed || window != chain->painted || window->w != chain->painted_width ||
                   window->h != chain->painted_height;
    if (repaint) {
        if (SDL_FillRect(window, nullptr, SDL_MapRGB(window->format, 0, 0, 0)) < 0)
            return -1;
        chain->painted = window;
        chain->painted_width = window->w;
        chain->painted_height = window->h;
        chain->exposed = false;
    }
    if (shown.width > 0 && shown.height > 0 && draw_shown(chain, window, shown) < 0)
        return -1;
    SDL_Rect sent = {shown.x, shown.y, shown.width, shown.height};
    return repaint ? SDL_UpdateWindowSurface(chain->window) : SDL_UpdateWindowSurfaceRects(chain->window, &sent, 1);
}

class SdlBackend final : public PlatformBackend {
public:
    VideoLibrary* load_library() override;
    VideoCreateFn find_create(VideoLibrary* library) override;
    void free_library(VideoLibrary* library) override;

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

private:
    void translate_event(const SDL_Event& event, SdlWindow* window);

    SdlLibrary library_;
    std::vector<SdlChain*> chains_;
    std::deque<VideoMessage> pending_;  // translated from SDL events, not yet taken
    bool screen_saver_held_ = false;    // holds the video subsystem while the screen saver is kept off
};

int32_t fail(const char* reason)
{
    SDL_SetError("%s", reason);
    return -1;
}

SdlDevice* device_of(VideoDevice* device)
{
    return static_cast<SdlDevice*>(device);
}

SdlChain* chain_of(VideoSurface* surface)
{
    return surface ? static_cast<SdlSurface*>(surface)->chain : nullptr;
}

bool is_primary(VideoSurface* surface)
{
    SdlChain* chain = chain_of(surface);
    return chain && surface == &chain->primary;
}

bool is_back_buffer(VideoSurface* surface)
{
    SdlChain* chain = chain_of(surface);
    return chain && surface == &chain->back_buffer;
}

// The display everything opens on: SDL lists the primary one first.
constexpr int PRIMARY_DISPLAY = 0;

bool is_set(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

// With no screen to reach, SDL falls back to a driver that shows nothing.
// Asked for by name (the tests do) that is fine; found by itself it means
// there is no display.
bool shows_nothing_unasked()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    return !is_set("SDL_VIDEODRIVER") && driver &&
           (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

bool no_display_server()
{
    return !is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY");
}

// A variable with its value, as "DISPLAY=:1", or "" when it is not set.
std::string variable_set(const char* variable)
{
    return is_set(variable) ? std::string(variable) + "=" + std::getenv(variable) : "";
}

// Names the display that could not be reached, and what to try.
int32_t fail_for_no_screen()
{
    if (no_display_server())
        return fail("no screen to show it on: neither DISPLAY nor WAYLAND_DISPLAY is set; "
                    "start it from a desktop, or under xvfb-run");
    std::string x = variable_set("DISPLAY");
    std::string wayland = variable_set("WAYLAND_DISPLAY");
    std::string unreached;
    if (wayland.empty())
        unreached = x + " cannot be reached; check that the X server it names runs and lets this user in (XAUTHORITY)";
    else if (x.empty())
        unreached = wayland + " cannot be reached; check that the Wayland compositor it names runs";
    else
        unreached = "neither " + x + " nor " + wayland + " can be reached; check that the servers they name run";
    return fail(("no screen to show it on: " + unreached + ", or start it under xvfb-run").c_str());
}

// Unless the user names a driver, the one the environment points at: a
// display server named by DISPLAY or WAYLAND_DISPLAY, or without either the
// console's screen through KMS. Left to probe every kind in turn, SDL would
// settle on one that shows nothing, and some libraries it tries on the way
// complain on standard error.
const char* video_driver_for_environment()
{
    bool x = is_set("DISPLAY");
    bool wayland = is_set("WAYLAND_DISPLAY");
    if (x && wayland)
        return nullptr;  // SDL's own preference between the two
    return x ? "x11" : wayland ? "wayland" : "kmsdrm";
}

// The video subsystem without its habit of switching the screen saver off
// on start: that is for the screen-saver switch alone to decide.
int init_video()
{
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1", SDL_HINT_OVERRIDE);
    if (!is_set("SDL_VIDEODRIVER"))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, video_driver_for_environment());
    return SDL_InitSubSystem(SDL_INIT_VIDEO);
}

// The entry of a table that an environment variable names: the first one
// when the variable is unset or empty, null when it names none.
template <typename Entry, size_t Count>
const Entry* named_in(const std::array<Entry, Count>& table, const char* variable)
{
    const char* name = std::getenv(variable);
    if (!name || !*name)
        return &table[0];
    for (const Entry& entry : table) {
        if (std::strcmp(entry.name, name) == 0)
            return &entry;
    }
    return nullptr;
}

int32_t create_device(VideoDevice** device)
{
    *device = nullptr;
    if (shows_nothing_unasked())
        return fail_for_no_screen();
    if (SDL_GetNumVideoDisplays() < 1)
        return -1;
    const PixelLayout* layout = named_in(PixelLayouts, "TUNNEL_PIXEL_LAYOUT");
    if (!layout)
        return fail("TUNNEL_PIXEL_LAYOUT names no pixel layout");
    const PresenterName* presenter = named_in(PresenterNames, "TUNNEL_PRESENT");
    if (!presenter)
        return fail("TUNNEL_PRESENT names no way to present: auto, gpu or cpu");
    auto* created = new SdlDevice;
    created->layout = layout->format;
    created->presenter = presenter->presenter;
    *device = created;
    return 0;
}

int32_t create_texture(SdlChain* chain)
{
    chain->texture.reset(SDL_CreateTexture(chain->renderer.get(), chain->format, SDL_TEXTUREACCESS_STREAMING,
                                           chain->width, chain->height));
    if (!chain->texture)
        return -1;
    SDL_SetTextureScaleMode(chain->texture.get(), SDL_ScaleModeNearest);
    return 0;
}

// The renderer that presents, or null for the processor. Unless forced, the
// processor presents wherever OpenGL would be a software one, and where no
// renderer can be made.
SDL_Renderer* presenting_renderer(SDL_Window* window, Presenter presenter)
{
    if (presenter == Presenter::Cpu || (presenter == Presenter::Chosen && sdl_gl_is_software_here(window)))
        return nullptr;
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!renderer)
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (renderer && presenter == Presenter::Chosen && sdl_renderer_is_software(renderer)) {
        SDL_DestroyRenderer(renderer);
        return nullptr;
    }
    return renderer;
}

// The back buffer in memory and the picture the scaler reads. The window's
// own pixels stay in the program's memory: SDL is kept from handing them to
// a renderer of its own.
int32_t make_processor_chain(SdlChain* chain)
{
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!SDL_GetWindowSurface(chain->window))
        return -1;
    int32_t pitch = chain->width * static_cast<int32_t>(chain->layout.rgb_bit_count / 8);
    chain->memory.assign(static_cast<size_t>(pitch) * static_cast<size_t>(chain->height), 0);
    void* picture = chain->memory.data();
    if (chain->format != SDL_PIXELFORMAT_RGB888) {
        chain->converted.assign(static_cast<size_t>(chain->width) * static_cast<size_t>(chain->height), 0);
        picture = chain->converted.data();
    }
    chain->picture.reset(SDL_CreateRGBSurfaceWithFormatFrom(picture, chain->width, chain->height, 32,
                                                            chain->width * 4, SDL_PIXELFORMAT_RGB888));
    return chain->picture ? 0 : -1;
}

}  // namespace

VideoLibrary* SdlBackend::load_library()
{
    if (init_video() == 0)
        return &library_;
    if (!is_set("SDL_VIDEODRIVER"))
        fail_for_no_screen();
    return nullptr;
}

VideoCreateFn SdlBackend::find_create(VideoLibrary* library)
{
    return library == &library_ ? create_device : nullptr;
}

void SdlBackend::free_library(VideoLibrary* library)
{
    if (library == &library_)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

int32_t SdlBackend::set_cooperative_level(VideoDevice* device, VideoWindow* window, CooperativeLevel level)
{
    if (!device)
        return fail("no video device");
    if (level == CooperativeLevel::Normal) {
        device_of(device)->window = nullptr;
        return 0;
    }
    if (!window)
        return fail("exclusive use of the screen needs a window");
    device_of(device)->window = static_cast<SdlWindow*>(window);
    return 0;
}

int32_t SdlBackend::set_display_mode(VideoDevice* device, int32_t width, int32_t height, int32_t bits_per_pixel)
{
    if (!device || !device_of(device)->window)
        return fail("a display mode needs exclusive use of the screen");
    SdlDevice* sdl_device = device_of(device);
    if (width <= 0 || height <= 0 || static_cast<uint32_t>(bits_per_pixel) != sdl_device->layout.rgb_bit_count)
        return fail("display mode not available");
    SDL_Window* window = sdl_device->window->sdl;
    if (!video_windowed() && SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) < 0)
        return -1;
    SDL_ShowWindow(window);
    sdl_device->width = width;
    sdl_device->height = height;
    return 0;
}

int32_t SdlBackend::create_flip_chain(VideoDevice* device, uint32_t back_buffer_count, VideoSurface** primary)
{
    *primary = nullptr;
    if (!device || !device_of(device)->window || device_of(device)->width == 0)
        return fail("a flipping chain needs a display mode");
    if (back_buffer_count < 1 || back_buffer_count > 2)
        return fail("a flipping chain has one or two back buffers");
    SdlDevice* sdl_device = device_of(device);

    SDL_Window* window = sdl_device->window->sdl;
    auto chain = std::make_unique<SdlChain>();
    chain->layout = sdl_device->layout;
    chain->format = SDL_MasksToPixelFormatEnum(static_cast<int>(chain->layout.rgb_bit_count), chain->layout.red_mask,
                                               chain->layout.green_mask, chain->layout.blue_mask, 0);
    chain->width = sdl_device->width;
    chain->height = sdl_device->height;
    chain->window = window;
    chain->renderer.reset(presenting_renderer(window, sdl_device->presenter));
    if (chain->renderer) {
        if (create_texture(chain.get()) < 0)
            return -1;
    } else if (sdl_device->presenter == Presenter::Gpu || make_processor_chain(chain.get()) < 0) {
        return -1;
    }
    chain->refresh_rate = refresh_rate_of(window);
    chain->primary.chain = chain.get();
    chain->back_buffer.chain = chain.get();
    *primary = &chain->primary;
    chains_.push_back(chain.release());
    return 0;
}

int32_t SdlBackend::restore_display_mode(VideoDevice* device)
{
    if (!device)
        return fail("no video device");
    SdlDevice* sdl_device = device_of(device);
    sdl_device->width = 0;
    sdl_device->height = 0;
    if (sdl_device->window) {
        SDL_SetWindowFullscreen(sdl_device->window->sdl, 0);
        SDL_HideWindow(sdl_device->window->sdl);
    }
    return 0;
}

void SdlBackend::release_device(VideoDevice* device)
{
    delete device_of(device);
}

int32_t SdlBackend::get_back_buffer(VideoSurface* primary, VideoSurface** back_buffer)
{
    *back_buffer = nullptr;
    if (!is_primary(primary))
        return fail("only the primary surface has a back buffer");
    *back_buffer = &chain_of(primary)->back_buffer;
    return 0;
}

int32_t SdlBackend::get_pixel_format(VideoSurface* surface, PixelFormat* format)
{
    SdlChain* chain = chain_of(surface);
    if (!chain)
        return fail("no surface");
    *format = chain->layout;
    return 0;
}

int32_t SdlBackend::restore_surface(VideoSurface* surface)
{
    SdlChain* chain = chain_of(surface);
    if (!chain)
        return fail("no surface");
    if (!chain->lost)
        return 0;
    chain->enlarged.reset();
    chain->texture.reset();
    chain->locked_address = nullptr;
    if (create_texture(chain) < 0)
        return -1;
    chain->lost = false;
    return 0;
}

int32_t SdlBackend::lock_surface(VideoSurface* surface, SurfaceLock* lock)
{
    if (!is_back_buffer(surface))
        return fail("only the back buffer can be locked");
    SdlChain* chain = chain_of(surface);
    if (chain->lost)
        return fail("the surface's memory is lost");
    if (chain->locked_address)
        return fail("the surface is locked already");
    void* pixels = chain->memory.data();
    int pitch = chain->width * static_cast<int>(chain->layout.rgb_bit_count / 8);
    if (chain->renderer && SDL_LockTexture(chain->texture.get(), nullptr, &pixels, &pitch) < 0)
        return -1;
    chain->locked_address = static_cast<uint8_t*>(pixels);
    lock->address = chain->locked_address;
    lock->pitch = pitch;
    return 0;
}

int32_t SdlBackend::unlock_surface(VideoSurface* surface, uint8_t* address)
{
    if (!is_back_buffer(surface))
        return fail("only the back buffer can be locked");
    SdlChain* chain = chain_of(surface);
    if (!chain->locked_address || address != chain->locked_address)
        return fail("the surface is not locked at that address");
    if (chain->renderer)
        SDL_UnlockTexture(chain->texture.get());
    chain->locked_address = nullptr;
    return 0;
}

int32_t SdlBackend::flip(VideoSurface* primary)
{
    if (!is_primary(primary))
        return fail("only the primary surface flips");
    SdlChain* chain = chain_of(primary);
    if (chain->locked_address)
        return fail("the back buffer is locked");
    if (chain->lost)
        return fail("the surface's memory is lost");
    if ((chain->renderer ? present_by_renderer(chain) : present_by_processor(chain)) < 0)
        return -1;
    music_picture_shown(0);
    pace_presents(chain);
    return 0;
}

void SdlBackend::release_chain(VideoSurface* primary)
{
    if (!is_primary(primary))
        return;
    SdlChain* chain = chain_of(primary);
    std::erase(chains_, chain);
    delete chain;
}

VideoWindow* SdlBackend::create_window(const char* title)
{
    // On the primary display: covering it, so that without a window manager
    // (a bare X server) the full-screen request finds the window in place;
    // or, as a window, in its middle.
    SDL_Rect place = {0, 0, 0, 0};
    SDL_GetDisplayBounds(PRIMARY_DISPLAY, &place);
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS;
    if (video_windowed()) {
        ScreenRect size = screen_window_size(place.w, place.h);
        place = {SDL_WINDOWPOS_CENTERED_DISPLAY(PRIMARY_DISPLAY), SDL_WINDOWPOS_CENTERED_DISPLAY(PRIMARY_DISPLAY),
                 size.width, size.height};
        flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE;
    }
    SDL_Window* sdl = SDL_CreateWindow(title, place.x, place.y, place.w, place.h, flags);
    if (!sdl)
        return nullptr;
    auto* window = new SdlWindow;
    window->sdl = sdl;
    return window;
}

void SdlBackend::destroy_window(VideoWindow* window)
{
    if (!window)
        return;
    std::erase_if(pending_, [window](const VideoMessage& message) { return message.window == window; });
    auto* sdl_window = static_cast<SdlWindow*>(window);
    SDL_DestroyWindow(sdl_window->sdl);
    delete sdl_window;
}

// The key's code as the window procedure sees it: only plain ASCII codes
// pass, so that no character code (U+011B, say) can share Escape's low byte.
static uintptr_t key_code(SDL_Keycode key)
{
    return key >= 0 && key < 0x80 ? static_cast<uintptr_t>(key) : KEY_OTHER;
}

void SdlBackend::translate_event(const SDL_Event& event, SdlWindow* window)
{
    auto post = [&](uint32_t message, uintptr_t wparam, intptr_t lparam) {
        pending_.push_back({window, message, wparam, lparam});
    };
    Uint32 window_id = SDL_GetWindowID(window->sdl);

    switch (event.type) {
    case SDL_QUIT:
        post(MESSAGE_CLOSE, 0, 0);
        break;
    case SDL_KEYDOWN:
        // Without a window manager no window has the keyboard focus, and the
        // keys arrive addressed to none.
        if (event.key.windowID == window_id || event.key.windowID == 0)
            post(MESSAGE_KEY_DOWN, key_code(event.key.keysym.sym), event.key.keysym.sym);
        break;
    case SDL_RENDER_DEVICE_RESET:
        for (SdlChain* chain : chains_)
            chain->lost = chain->renderer != nullptr;
        break;
    case SDL_WINDOWEVENT:
        if (event.window.windowID != window_id)
            break;
        switch (event.window.event) {
        case SDL_WINDOWEVENT_SHOWN:
            // Shown is enough to be active: without a window manager no
            // focus ever arrives.
            post(MESSAGE_ACTIVATE_APP, 1, 0);
            post(MESSAGE_SET_CURSOR, 0, 0);
            break;
        case SDL_WINDOWEVENT_RESTORED:
            post(MESSAGE_ACTIVATE_APP, 1, 0);
            break;
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED:
            post(MESSAGE_ACTIVATE_APP, 0, 0);
            break;
        // Full screen, the demo rests while another program has the keyboard;
        // a window goes on playing beside the others for as long as it shows.
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (!video_windowed())
                post(MESSAGE_ACTIVATE_APP, 1, 0);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (!video_windowed())
                post(MESSAGE_ACTIVATE_APP, 0, 0);
            break;
        case SDL_WINDOWEVENT_ENTER:
            post(MESSAGE_SET_CURSOR, 0, 0);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            for (SdlChain* chain : chains_)
                chain->exposed = true;
            break;
        case SDL_WINDOWEVENT_CLOSE:
            post(MESSAGE_CLOSE, 0, 0);
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

int32_t SdlBackend::peek_message(VideoMessage* message, VideoWindow* window)
{
    if (!window)
        return 0;
    SdlWindow* sdl_window = static_cast<SdlWindow*>(window);
    auto addressed = [window](const VideoMessage& pending) { return pending.window == window; };
    auto found = std::find_if(pending_.begin(), pending_.end(), addressed);
    SDL_Event event;
    while (found == pending_.end() && SDL_PollEvent(&event)) {
        translate_event(event, sdl_window);
        found = std::find_if(pending_.begin(), pending_.end(), addressed);
    }
    if (found == pending_.end())
        return 0;
    *message = *found;
    pending_.erase(found);
    return 1;
}

intptr_t SdlBackend::default_window_proc(VideoWindow*, uint32_t, uintptr_t, intptr_t)
{
    // SDL draws and manages the window itself: no message needs more.
    return 0;
}

void SdlBackend::hide_cursor()
{
    SDL_ShowCursor(SDL_DISABLE);
}

void SdlBackend::set_screen_saver(int32_t on)
{
    if (on) {
        if (screen_saver_held_) {
            SDL_EnableScreenSaver();
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            screen_saver_held_ = false;
        }
        return;
    }
    if (!screen_saver_held_) {
        if (init_video() < 0)
            return;
        screen_saver_held_ = true;
    }
    SDL_DisableScreenSaver();
}

const char* SdlBackend::error()
{
    return SDL_GetError();
}

PlatformBackend& platform_default_backend()
{
    static SdlBackend backend;
    return backend;
}
