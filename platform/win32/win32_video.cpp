#include <windows.h>

#include <ddraw.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "platform/backend.h"
#include "platform/music.h"
#include "platform/screen.h"
#include "platform/sharp_scale.h"
#include "platform/win32/console.h"

// The video device on the system's own DirectDraw (version-1 interfaces of
// ddraw.dll, loaded at run time) and the Windows user interface.
//
// Exclusive full-screen display modes are DirectDraw's. Where the screen has
// no mode of the requested size at any depth (most of today's monitors have
// no 320x200), the display runs on the desktop's own mode instead: a window
// covering the screen, a picture surface of the requested size as the back
// buffer, and a flip that stretches it into the 4:3 rectangle of the window.
// The --window mode takes the same path in a resizable window.
//
// Where the mode is set but DirectDraw gives it no flipping chain, or the
// chain no back buffer (drivers without DirectDraw hardware, Wine without
// OpenGL), the desktop's mode is restored and the display goes on there.
//
// The program declares itself per-monitor DPI aware in its manifest
// (platform/win32/tunnel.manifest.in): every size and position here is in
// the screen's own pixels, whatever its scaling, and Windows never
// stretches the picture as a bitmap.
//
// For tests, two settings refuse requests here without asking DirectDraw:
// TUNNEL_DISPLAY_DEPTHS lists the depths it may be asked for, e.g. "16" or
// "32,24", and TUNNEL_DISPLAY_BACK_BUFFERS the back-buffer counts of a
// flipping chain, e.g. "1". Empty or "none": none, so the desktop's mode is
// used. A third, TUNNEL_REPORT_WINDOW (any value), makes the display say on
// standard error, once its window exists, the DPI awareness the program
// runs with, the window's DPI and the sizes of its class's icons.

namespace {

// The message numbers and the key code the display's window procedure
// knows are the system's own.
static_assert(MESSAGE_CLOSE == WM_CLOSE && MESSAGE_ACTIVATE_APP == WM_ACTIVATEAPP);
static_assert(MESSAGE_SET_CURSOR == WM_SETCURSOR && MESSAGE_KEY_DOWN == WM_KEYDOWN);
static_assert(KEY_ESCAPE == VK_ESCAPE && PIXEL_FORMAT_RGB == DDPF_RGB);
// The records' sizes the design gives, on 32-bit Windows (64-bit pointers
// make the surface description larger).
static_assert(sizeof(void*) != 4 || sizeof(DDSURFACEDESC) == 108);
static_assert(sizeof(DDPIXELFORMAT) == 32);

// The display tries 32, 24, then 16 bits per pixel: when the last is
// refused too, no exclusive mode of the size exists. Likewise a chain of
// two back buffers, then of one.
constexpr int32_t LAST_DEPTH_TRIED = 16;
constexpr uint32_t LAST_BACK_BUFFER_COUNT_TRIED = 1;

using DirectDrawCreateFn = HRESULT(WINAPI*)(GUID*, IDirectDraw**, IUnknown*);

// The program's icon in its resources (platform/win32/tunnel.rc.in).
constexpr WORD PROGRAM_ICON = 1;

struct Win32Library : VideoLibrary {
    HMODULE module = nullptr;
};

enum class Presentation {
    Exclusive,  // a display mode of the requested size, flipped by DirectDraw
    Desktop,    // the desktop's mode, the picture stretched into a window that covers the screen
    Windowed,   // the same in a resizable window
};

struct Win32Window : VideoWindow {
    HWND handle = nullptr;
    Presentation presentation = Presentation::Exclusive;  // as last shown
};

struct Win32Device : VideoDevice {
    IDirectDraw* ddraw = nullptr;
    Win32Window* window = nullptr;  // set by the exclusive cooperative level
    Presentation presentation = Presentation::Exclusive;
    int32_t width = 0;  // of the display mode; 0 while none is set
    int32_t height = 0;
};

struct Win32Chain;

struct Win32Surface : VideoSurface {
    Win32Chain* chain = nullptr;
};

struct Win32Chain {
    Win32Device* device = nullptr;
    IDirectDrawSurface* primary = nullptr;  // the screen
    IDirectDrawSurface* back = nullptr;     // what the display draws into
    IDirectDrawClipper* clipper = nullptr;  // Desktop and Windowed: keeps the stretch inside the window
    // Desktop and Windowed on a screen of Pixel32's own layout: the picture
    // scaled sharply by the processor to the size it is shown at.
    bool sharp = false;
    IDirectDrawSurface* scaled = nullptr;
    int32_t scaled_width = 0;
    int32_t scaled_height = 0;
    Win32Surface primary_handle;
    Win32Surface back_handle;
    std::chrono::steady_clock::time_point last_present;
};

// The one DirectDrawCreate that find_create handed out.
DirectDrawCreateFn DirectDrawCreateEntry = nullptr;

std::string LastError;

int32_t fail(const char* what, HRESULT result)
{
    std::array<char, 160> text;
    std::snprintf(text.data(), text.size(), "%s: DirectDraw error 0x%08lX", what, static_cast<unsigned long>(result));
    LastError = text.data();
    return -1;
}

int32_t fail(const char* what)
{
    LastError = what;
    return -1;
}

// Whether the test setting `name` (numbers separated by anything else)
// lets DirectDraw be asked for `value`; unset: always.
bool test_allows(const char* name, int64_t value)
{
    const char* allowed = std::getenv(name);
    if (!allowed)
        return true;
    for (const char* p = allowed; *p;) {
        char* end = nullptr;
        long number = std::strtol(p, &end, 10);
        if (end == p) {
            p++;
            continue;
        }
        if (number == value)
            return true;
        p = end;
    }
    return false;
}

Win32Device* device_of(VideoDevice* device)
{
    return static_cast<Win32Device*>(device);
}

Win32Chain* chain_of(VideoSurface* surface)
{
    return surface ? static_cast<Win32Surface*>(surface)->chain : nullptr;
}

bool is_primary(VideoSurface* surface)
{
    Win32Chain* chain = chain_of(surface);
    return chain && surface == &chain->primary_handle;
}

bool is_back_buffer(VideoSurface* surface)
{
    Win32Chain* chain = chain_of(surface);
    return chain && surface == &chain->back_handle;
}

int32_t create_device(VideoDevice** device)
{
    *device = nullptr;
    if (!DirectDrawCreateEntry)
        return fail("no DirectDrawCreate");
    IDirectDraw* ddraw = nullptr;
    HRESULT result = DirectDrawCreateEntry(nullptr, &ddraw, nullptr);
    if (FAILED(result))
        return fail("DirectDrawCreate", result);
    auto* created = new Win32Device;
    created->ddraw = ddraw;
    *device = created;
    return 0;
}

// The screen the display covers: the primary monitor's.
RECT screen_rect()
{
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// Shows the window for the desktop or windowed presentation.
void show_window(Win32Window* window, Presentation presentation)
{
    window->presentation = presentation;
    RECT screen = screen_rect();
    if (presentation == Presentation::Desktop) {
        SetWindowPos(window->handle, HWND_TOPMOST, 0, 0, screen.right, screen.bottom, SWP_SHOWWINDOW);
        return;
    }
    ScreenRect size = screen_window_size(screen.right, screen.bottom);
    constexpr DWORD style = WS_OVERLAPPEDWINDOW;
    RECT frame = {0, 0, size.width, size.height};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    int32_t width = frame.right - frame.left;
    int32_t height = frame.bottom - frame.top;
    SetWindowLongPtrA(window->handle, GWL_STYLE, style);
    SetWindowPos(window->handle, HWND_TOP, std::max<int32_t>((screen.right - width) / 2, 0),
                 std::max<int32_t>((screen.bottom - height) / 2, 0), width, height,
                 SWP_FRAMECHANGED | SWP_SHOWWINDOW);
}

// The window's scaling changed (the screen's setting, or a move to a monitor
// of another): the window that covers the screen covers it again in its new
// pixels, and a windowed one takes the size and place the system suggests,
// so that it keeps its size to the eye. The picture follows the window's
// inside at the next flip.
void follow_dpi_change(Win32Window* window, const RECT& suggested)
{
    if (window->presentation == Presentation::Desktop)
        show_window(window, Presentation::Desktop);
    else if (window->presentation == Presentation::Windowed)
        SetWindowPos(window->handle, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                     suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Hands each message the system sends the window straight to the display's
// procedure, as the system's own dispatch does. Posted messages come through
// peek_message and the display's own dispatch instead. A change of scaling
// is this platform's own business.
LRESULT CALLBACK window_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam)
{
    auto* window = reinterpret_cast<Win32Window*>(GetWindowLongPtrA(handle, GWLP_USERDATA));
    if (window && message == WM_DPICHANGED) {
        follow_dpi_change(window, *reinterpret_cast<const RECT*>(lparam));
        return 0;
    }
    if (!window || !window->procedure)
        return DefWindowProcA(handle, message, wparam, lparam);
    return window->procedure(window, message, wparam, lparam);
}

// The program's icon at `size` pixels, as Windows draws it from the nearest
// of the sizes the program carries.
HICON program_icon(int size)
{
    return static_cast<HICON>(
        LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(PROGRAM_ICON), IMAGE_ICON, size, size, 0));
}

// The DPI awareness the program runs with, in words, and whether the
// system offers per-monitor v2 (Windows 10 1703 on; Wine 8 does not). The
// calls that tell exist from Windows 10 1607 on.
std::string dpi_awareness()
{
    using GetContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)();
    using EqualFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT);
    using ValidFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    HMODULE user32 = GetModuleHandleA("user32.dll");
    auto get_context = reinterpret_cast<GetContextFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetThreadDpiAwarenessContext")));
    auto equal = reinterpret_cast<EqualFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "AreDpiAwarenessContextsEqual")));
    auto valid = reinterpret_cast<ValidFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "IsValidDpiAwarenessContext")));
    if (!get_context || !equal || !valid)
        return "unknown (no GetThreadDpiAwarenessContext)";
    const std::array<std::pair<DPI_AWARENESS_CONTEXT, const char*>, 5> names = {{
        {DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, "per-monitor v2"},
        {DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE, "per-monitor"},
        {DPI_AWARENESS_CONTEXT_SYSTEM_AWARE, "system"},
        {DPI_AWARENESS_CONTEXT_UNAWARE_GDISCALED, "unaware, GDI-scaled"},
        {DPI_AWARENESS_CONTEXT_UNAWARE, "unaware"},
    }};
    DPI_AWARENESS_CONTEXT context = get_context();
    std::string awareness = "unknown";
    for (const auto& [value, name] : names) {
        if (valid(value) && equal(context, value)) {
            awareness = name;
            break;
        }
    }
    if (!valid(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
        awareness += " (per-monitor v2 not offered)";
    return awareness;
}

// The window's DPI: its monitor's where the system tells (Windows 10 1607
// on), else the screen's.
UINT window_dpi(HWND handle)
{
    using GetDpiFn = UINT(WINAPI*)(HWND);
    auto get_dpi = reinterpret_cast<GetDpiFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
    if (get_dpi)
        return get_dpi(handle);
    HDC screen = GetDC(handle);
    UINT dpi = screen ? static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX)) : 0;
    if (screen)
        ReleaseDC(handle, screen);
    return dpi;
}

// The width of the window class's icon `which` (GCLP_HICON, GCLP_HICONSM);
// 0 when it has none.
int32_t class_icon_size(HWND handle, int which)
{
    ICONINFO info = {};
    auto icon = reinterpret_cast<HICON>(GetClassLongPtrA(handle, which));
    if (!icon || !GetIconInfo(icon, &info))
        return 0;
    BITMAP bitmap = {};
    GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
}

// TUNNEL_REPORT_WINDOW's line.
void report_window(HWND handle)
{
    if (!std::getenv("TUNNEL_REPORT_WINDOW"))
        return;
    int32_t big = class_icon_size(handle, GCLP_HICON);
    int32_t small = class_icon_size(handle, GCLP_HICONSM);
    std::fprintf(stderr, "tunnel: window: %s DPI awareness, %u DPI, icons %dx%d and %dx%d\n",
                 dpi_awareness().c_str(), window_dpi(handle), big, big, small, small);
}

// A flip waits for the screen's refresh. Where it returns at once (Wine
// without a real screen, or a stretch to the desktop) the rest of the
// refresh period is waited here.
void pace_presents(Win32Chain* chain)
{
    HDC screen = GetDC(nullptr);
    int rate = screen ? GetDeviceCaps(screen, VREFRESH) : 0;
    if (screen)
        ReleaseDC(nullptr, screen);
    auto now = std::chrono::steady_clock::now();
    if (chain->last_present.time_since_epoch().count() != 0) {
        auto since_last = std::chrono::duration_cast<std::chrono::microseconds>(now - chain->last_present).count();
        if (uint32_t wait = screen_pace_wait(static_cast<uint64_t>(since_last), rate)) {
            ::Sleep(wait);
            now = std::chrono::steady_clock::now();
        }
    }
    chain->last_present = now;
}

// The picture scaled sharply into a surface of the rectangle's own size, for
// a copy to the screen at one to one: DirectDraw's stretch is often nearest
// neighbour (always under Wine), which makes the picture's columns and rows
// unevenly wide. Null where DirectDraw's stretch is left to do it: screens
// of another layout, and rectangles smaller than the picture.
IDirectDrawSurface* sharp_picture(Win32Chain* chain, int32_t width, int32_t height)
{
    int32_t picture_width = chain->device->width;
    int32_t picture_height = chain->device->height;
    if (!chain->sharp || !sharp_scale_fits(picture_width, picture_height, width, height))
        return nullptr;
    if (chain->scaled && (chain->scaled_width != width || chain->scaled_height != height)) {
        chain->scaled->Release();
        chain->scaled = nullptr;
    }
    if (!chain->scaled) {
        DDSURFACEDESC description = {};
        description.dwSize = sizeof(description);
        description.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        description.dwWidth = static_cast<DWORD>(width);
        description.dwHeight = static_cast<DWORD>(height);
        description.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
        if (FAILED(chain->device->ddraw->CreateSurface(&description, &chain->scaled, nullptr))) {
            chain->scaled = nullptr;
            return nullptr;
        }
        chain->scaled_width = width;
        chain->scaled_height = height;
    }

    DDSURFACEDESC source = {};
    source.dwSize = sizeof(source);
    if (FAILED(chain->back->Lock(nullptr, &source, DDLOCK_WAIT | DDLOCK_READONLY, nullptr)))
        return nullptr;
    DDSURFACEDESC target = {};
    target.dwSize = sizeof(target);
    bool scaled = SUCCEEDED(chain->scaled->Lock(nullptr, &target, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr));
    if (scaled) {
        sharp_scale({static_cast<const Pixel32*>(source.lpSurface), source.lPitch, picture_width, picture_height},
                    {static_cast<uint8_t*>(target.lpSurface), target.lPitch, width, height, SharpLayout::Xrgb32});
        chain->scaled->Unlock(target.lpSurface);
    }
    chain->back->Unlock(source.lpSurface);
    return scaled ? chain->scaled : nullptr;
}

// Desktop and windowed: the picture stretched into the 4:3 rectangle of the
// window's inside, black around it.
int32_t stretch_to_window(Win32Chain* chain)
{
    HWND handle = chain->device->window->handle;
    RECT inside;
    if (!GetClientRect(handle, &inside) || inside.right <= 0 || inside.bottom <= 0)
        return 0;  // minimised: nothing to show
    POINT origin = {0, 0};
    ClientToScreen(handle, &origin);
    ScreenRect shown = screen_letterbox(inside.right, inside.bottom);
    RECT picture = {origin.x + shown.x, origin.y + shown.y, origin.x + shown.x + shown.width,
                    origin.y + shown.y + shown.height};

    DDBLTFX black = {};
    black.dwSize = sizeof(black);
    black.dwFillColor = 0;
    std::array<RECT, 4> bars = {{
        {origin.x, origin.y, origin.x + inside.right, picture.top},
        {origin.x, picture.bottom, origin.x + inside.right, origin.y + inside.bottom},
        {origin.x, picture.top, picture.left, picture.bottom},
        {picture.right, picture.top, origin.x + inside.right, picture.bottom},
    }};
    for (RECT& bar : bars) {
        if (bar.right > bar.left && bar.bottom > bar.top)
            chain->primary->Blt(&bar, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &black);
    }
    IDirectDrawSurface* sharp = sharp_picture(chain, shown.width, shown.height);
    HRESULT result = chain->primary->Blt(&picture, sharp ? sharp : chain->back, nullptr, DDBLT_WAIT, nullptr);
    return FAILED(result) ? fail("Blt", result) : 0;
}

// From the exclusive mode to the desktop's own: its mode back, the screen
// shared again, and the window over the whole of it.
void leave_exclusive(Win32Device* device)
{
    device->ddraw->RestoreDisplayMode();
    device->ddraw->SetCooperativeLevel(device->window->handle, DDSCL_NORMAL);
    device->presentation = Presentation::Desktop;
    show_window(device->window, Presentation::Desktop);
}

// Everything a chain holds, released. A flipping chain's back buffer goes
// with its primary surface.
void release_surfaces(Win32Chain* chain)
{
    if (chain->back && chain->device->presentation != Presentation::Exclusive)
        chain->back->Release();
    if (chain->primary)
        chain->primary->Release();
    if (chain->clipper)
        chain->clipper->Release();
    if (chain->scaled)
        chain->scaled->Release();
    chain->back = nullptr;
    chain->primary = nullptr;
    chain->clipper = nullptr;
    chain->scaled = nullptr;
}

// Desktop and windowed: the screen's primary surface, clipped to the window,
// and the picture the display draws into, which each flip stretches into
// the window. On failure nothing made is kept.
int32_t create_picture_surfaces(Win32Chain* chain)
{
    Win32Device* device = chain->device;
    DDSURFACEDESC description = {};
    description.dwSize = sizeof(description);
    description.dwFlags = DDSD_CAPS;
    description.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    HRESULT result = device->ddraw->CreateSurface(&description, &chain->primary, nullptr);
    if (FAILED(result)) {
        chain->primary = nullptr;
        return fail("CreateSurface (primary)", result);
    }
    // The picture: system memory, written by the processor every frame;
    // the primary's pixel format, so that the stretch needs no conversion.
    description.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    description.dwWidth = static_cast<DWORD>(device->width);
    description.dwHeight = static_cast<DWORD>(device->height);
    description.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
    result = device->ddraw->CreateSurface(&description, &chain->back, nullptr);
    if (SUCCEEDED(result))
        result = device->ddraw->CreateClipper(0, &chain->clipper, nullptr);
    if (SUCCEEDED(result))
        result = chain->clipper->SetHWnd(0, device->window->handle);
    if (SUCCEEDED(result))
        result = chain->primary->SetClipper(chain->clipper);
    if (FAILED(result)) {
        release_surfaces(chain);
        return fail("the picture surface", result);
    }
    DDPIXELFORMAT format = {};
    format.dwSize = sizeof(format);
    chain->sharp = SUCCEEDED(chain->back->GetPixelFormat(&format)) && (format.dwFlags & DDPF_RGB)
                && format.dwRGBBitCount == 32 && format.dwRBitMask == 0xFF0000 && format.dwGBitMask == 0xFF00
                && format.dwBBitMask == 0xFF;
    return 0;
}

// The exclusive mode failed at `step`: the desktop's own mode in its place.
// On failure there too, both reasons are kept.
int32_t fall_back_to_desktop(Win32Chain* chain, const char* step, HRESULT result)
{
    fail(step, result);
    std::string refused = LastError;
    leave_exclusive(chain->device);
    if (create_picture_surfaces(chain) < 0)
        return fail((refused + "; on the desktop's mode then, " + LastError).c_str());
    return 0;
}

class Win32Backend final : public PlatformBackend {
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

    uint32_t tick_count() override;
    void sleep(uint32_t milliseconds) override;
    void exit_process(uint32_t exit_code) override;

private:
    Win32Library library_;
};

}  // namespace

VideoLibrary* Win32Backend::load_library()
{
    library_.module = LoadLibraryA("ddraw.dll");
    if (!library_.module) {
        fail("ddraw.dll cannot be loaded");
        return nullptr;
    }
    return &library_;
}

VideoCreateFn Win32Backend::find_create(VideoLibrary* library)
{
    if (library != &library_ || !library_.module)
        return nullptr;
    DirectDrawCreateEntry =
        reinterpret_cast<DirectDrawCreateFn>(reinterpret_cast<void*>(GetProcAddress(library_.module, "DirectDrawCreate")));
    if (!DirectDrawCreateEntry) {
        fail("ddraw.dll has no DirectDrawCreate");
        return nullptr;
    }
    return create_device;
}

void Win32Backend::free_library(VideoLibrary* library)
{
    if (library != &library_ || !library_.module)
        return;
    FreeLibrary(library_.module);
    library_.module = nullptr;
    DirectDrawCreateEntry = nullptr;
}

int32_t Win32Backend::set_cooperative_level(VideoDevice* device, VideoWindow* window, CooperativeLevel level)
{
    if (!device)
        return fail("no video device");
    Win32Device* win32_device = device_of(device);
    HWND handle = window ? static_cast<Win32Window*>(window)->handle : nullptr;
    bool exclusive = level == CooperativeLevel::FullscreenExclusive && !video_windowed();
    HRESULT result = win32_device->ddraw->SetCooperativeLevel(handle, exclusive ? DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE
                                                                                : DDSCL_NORMAL);
    if (FAILED(result))
        return fail("SetCooperativeLevel", result);
    if (level == CooperativeLevel::FullscreenExclusive) {
        if (!handle)
            return fail("exclusive use of the screen needs a window");
        win32_device->window = static_cast<Win32Window*>(window);
        win32_device->presentation = exclusive ? Presentation::Exclusive : Presentation::Windowed;
    }
    return 0;
}

int32_t Win32Backend::set_display_mode(VideoDevice* device, int32_t width, int32_t height, int32_t bits_per_pixel)
{
    if (!device || !device_of(device)->window)
        return fail("a display mode needs exclusive use of the screen");
    Win32Device* win32_device = device_of(device);
    if (win32_device->presentation == Presentation::Exclusive) {
        HRESULT result = DDERR_UNSUPPORTEDMODE;
        if (test_allows("TUNNEL_DISPLAY_DEPTHS", bits_per_pixel))
            result = win32_device->ddraw->SetDisplayMode(width, height, bits_per_pixel);
        if (FAILED(result) && bits_per_pixel != LAST_DEPTH_TRIED)
            return fail("SetDisplayMode", result);
        // No exclusive mode of this size at any depth.
        if (FAILED(result))
            leave_exclusive(win32_device);
    } else {
        show_window(win32_device->window, win32_device->presentation);
    }
    win32_device->width = width;
    win32_device->height = height;
    return 0;
}

int32_t Win32Backend::create_flip_chain(VideoDevice* device, uint32_t back_buffer_count, VideoSurface** primary)
{
    *primary = nullptr;
    if (!device || device_of(device)->width == 0)
        return fail("a flipping chain needs a display mode");
    Win32Device* win32_device = device_of(device);

    auto chain = std::make_unique<Win32Chain>();
    chain->device = win32_device;
    chain->primary_handle.chain = chain.get();
    chain->back_handle.chain = chain.get();

    if (win32_device->presentation == Presentation::Exclusive) {
        DDSURFACEDESC description = {};
        description.dwSize = sizeof(description);
        description.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
        description.dwBackBufferCount = back_buffer_count;
        description.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
        HRESULT result = DDERR_NODIRECTDRAWHW;
        if (test_allows("TUNNEL_DISPLAY_BACK_BUFFERS", back_buffer_count))
            result = win32_device->ddraw->CreateSurface(&description, &chain->primary, nullptr);
        if (FAILED(result) && back_buffer_count != LAST_BACK_BUFFER_COUNT_TRIED)
            return fail("CreateSurface (flipping chain)", result);
        if (FAILED(result) && fall_back_to_desktop(chain.get(), "CreateSurface (flipping chain)", result) < 0)
            return -1;
    } else if (create_picture_surfaces(chain.get()) < 0) {
        return -1;
    }
    *primary = &chain.release()->primary_handle;
    return 0;
}

int32_t Win32Backend::restore_display_mode(VideoDevice* device)
{
    if (!device)
        return fail("no video device");
    Win32Device* win32_device = device_of(device);
    win32_device->width = 0;
    win32_device->height = 0;
    HRESULT result = win32_device->ddraw->RestoreDisplayMode();
    return FAILED(result) ? fail("RestoreDisplayMode", result) : 0;
}

void Win32Backend::release_device(VideoDevice* device)
{
    if (!device)
        return;
    device_of(device)->ddraw->Release();
    delete device_of(device);
}

int32_t Win32Backend::get_back_buffer(VideoSurface* primary, VideoSurface** back_buffer)
{
    *back_buffer = nullptr;
    if (!is_primary(primary))
        return fail("only the primary surface has a back buffer");
    Win32Chain* chain = chain_of(primary);
    if (!chain->back) {
        DDSCAPS caps = {DDSCAPS_BACKBUFFER};
        HRESULT result = chain->primary->GetAttachedSurface(&caps, &chain->back);
        if (FAILED(result)) {
            chain->back = nullptr;
            release_surfaces(chain);
            if (fall_back_to_desktop(chain, "GetAttachedSurface", result) < 0)
                return -1;
        }
    }
    *back_buffer = &chain->back_handle;
    return 0;
}

int32_t Win32Backend::get_pixel_format(VideoSurface* surface, PixelFormat* format)
{
    Win32Chain* chain = chain_of(surface);
    if (!chain)
        return fail("no surface");
    DDPIXELFORMAT pixel_format = {};
    pixel_format.dwSize = sizeof(pixel_format);
    HRESULT result = (is_primary(surface) ? chain->primary : chain->back)->GetPixelFormat(&pixel_format);
    if (FAILED(result))
        return fail("GetPixelFormat", result);
    *format = {pixel_format.dwFlags, pixel_format.dwRGBBitCount, pixel_format.dwRBitMask, pixel_format.dwGBitMask,
               pixel_format.dwBBitMask};
    return 0;
}

int32_t Win32Backend::restore_surface(VideoSurface* surface)
{
    Win32Chain* chain = chain_of(surface);
    if (!chain)
        return fail("no surface");
    // Restoring the primary surface restores its whole chain; the picture
    // of the other presentations lives in system memory, never lost.
    HRESULT result = (is_primary(surface) ? chain->primary : chain->back)->Restore();
    return FAILED(result) ? fail("Restore", result) : 0;
}

int32_t Win32Backend::lock_surface(VideoSurface* surface, SurfaceLock* lock)
{
    if (!is_back_buffer(surface))
        return fail("only the back buffer can be locked");
    DDSURFACEDESC description = {};
    description.dwSize = sizeof(description);
    HRESULT result = chain_of(surface)->back->Lock(nullptr, &description, DDLOCK_WAIT, nullptr);
    if (FAILED(result))
        return fail("Lock", result);
    lock->address = static_cast<uint8_t*>(description.lpSurface);
    lock->pitch = description.lPitch;
    return 0;
}

int32_t Win32Backend::unlock_surface(VideoSurface* surface, uint8_t* address)
{
    if (!is_back_buffer(surface))
        return fail("only the back buffer can be locked");
    HRESULT result = chain_of(surface)->back->Unlock(address);
    return FAILED(result) ? fail("Unlock", result) : 0;
}

int32_t Win32Backend::flip(VideoSurface* primary)
{
    if (!is_primary(primary))
        return fail("only the primary surface flips");
    Win32Chain* chain = chain_of(primary);
    int32_t result = 0;
    if (chain->device->presentation == Presentation::Exclusive) {
        HRESULT flipped = chain->primary->Flip(nullptr, DDFLIP_WAIT);
        result = FAILED(flipped) ? fail("Flip", flipped) : 0;
    } else {
        result = stretch_to_window(chain);
    }
    if (result == 0)
        music_picture_shown(0);
    pace_presents(chain);
    return result;
}

void Win32Backend::release_chain(VideoSurface* primary)
{
    if (!is_primary(primary))
        return;
    Win32Chain* chain = chain_of(primary);
    release_surfaces(chain);
    delete chain;
}

VideoWindow* Win32Backend::create_window(const char* title)
{
    // The class: the procedure, the name and the program's icon, big (Alt+Tab)
    // and small (the taskbar, the title bar), at the sizes the screen's
    // scaling asks for.
    WNDCLASSEXA window_class = {};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = window_procedure;
    window_class.lpszClassName = title;
    window_class.hIcon = program_icon(GetSystemMetrics(SM_CXICON));
    window_class.hIconSm = program_icon(GetSystemMetrics(SM_CXSMICON));
    RegisterClassExA(&window_class);
    HWND handle = CreateWindowExA(0, title, title, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!handle) {
        fail("CreateWindowExA failed");
        return nullptr;
    }
    auto* window = new Win32Window;
    window->handle = handle;
    SetWindowLongPtrA(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    report_window(handle);
    return window;
}

void Win32Backend::destroy_window(VideoWindow* window)
{
    if (!window)
        return;
    auto* win32_window = static_cast<Win32Window*>(window);
    DestroyWindow(win32_window->handle);
    delete win32_window;
}

int32_t Win32Backend::peek_message(VideoMessage* message, VideoWindow* window)
{
    if (!window)
        return 0;
    MSG taken;
    if (!PeekMessageA(&taken, static_cast<Win32Window*>(window)->handle, 0, 0, PM_REMOVE))
        return 0;
    TranslateMessage(&taken);
    *message = {window, taken.message, taken.wParam, taken.lParam};
    return 1;
}

intptr_t Win32Backend::default_window_proc(VideoWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam)
{
    HWND handle = window ? static_cast<Win32Window*>(window)->handle : nullptr;
    return DefWindowProcA(handle, message, wparam, lparam);
}

void Win32Backend::hide_cursor()
{
    SetCursor(nullptr);
}

void Win32Backend::set_screen_saver(int32_t on)
{
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, on ? 1 : 0, nullptr, 0);
}

const char* Win32Backend::error()
{
    return LastError.c_str();
}

uint32_t Win32Backend::tick_count()
{
    return ::GetTickCount();
}

void Win32Backend::sleep(uint32_t milliseconds)
{
    ::Sleep(milliseconds);
}

void Win32Backend::exit_process(uint32_t exit_code)
{
    console_finish();
    ::ExitProcess(exit_code);
}

PlatformBackend& platform_default_backend()
{
    static Win32Backend backend;
    return backend;
}
