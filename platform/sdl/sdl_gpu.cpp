/*
 * Tells in two stages whether OpenGL drawing would fall to the processor. The first needs only a
 * window and looks at the environment and the X server; it answers false where it cannot tell. The
 * second asks a renderer that has already been made, by its flags and then by the name its GL
 * gives.
 */
#include "platform/sdl/sdl_gpu.h"

#include <SDL_syswm.h>

#include <array>
#include <cstdlib>
#include <cstring>

// Xlib is SDL's to load: the X server is asked through SDL's own connection,
// which costs one round trip and no library of our own.
static bool x_server_renders_directly(Display* display)
{
    void* xlib = SDL_LoadObject("libX11.so.6");
    if (!xlib)
        return true;  // cannot ask: let a renderer tell
    using QueryExtension = Bool (*)(Display*, const char*, int*, int*, int*);
    auto query = reinterpret_cast<QueryExtension>(SDL_LoadFunction(xlib, "XQueryExtension"));
    // Without the query function nothing can be asked, so the answer starts as true; otherwise one
    // extension found is enough.
    bool direct = !query;
    for (const char* extension : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0;
        int event = 0;
        int error = 0;
        if (query && query(display, extension, &opcode, &event, &error))
            direct = true;
    }
    SDL_UnloadObject(xlib);
    return direct;
}

bool sdl_gl_is_software_here(SDL_Window* window)
{
    const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    // An empty value or "0" counts as not forced.
    if (forced && *forced && std::strcmp(forced, "0") != 0)
        return true;
    SDL_SysWMinfo info;
    // SDL reads the version from the struct before filling it in, so it must be set first.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    return !x_server_renders_directly(info.info.x11.display);
}

bool sdl_renderer_is_software(SDL_Renderer* renderer)
{
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) < 0)
        return false;
    if (info.flags & SDL_RENDERER_SOFTWARE)
        return true;
    // Six characters match both "opengl" and "opengles2"; without a current context glGetString
    // has nothing to answer from.
    if (std::strncmp(info.name, "opengl", 6) != 0 || !SDL_GL_GetCurrentContext())
        return false;
    // The renderer's context is current once it is made.
    constexpr unsigned GL_RENDERER = 0x1F01;
    using GetString = const unsigned char* (*)(unsigned);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const auto* name = get_string ? reinterpret_cast<const char*>(get_string(GL_RENDERER)) : nullptr;
    constexpr std::array<const char*, 4> SoftwareRasterisers = {"llvmpipe", "softpipe", "SwiftShader",
                                                                 "Software Rasterizer"};
    // A name that could not be had matches nothing, and the renderer then counts as hardware.
    for (const char* rasteriser : SoftwareRasterisers)
        if (name && std::strstr(name, rasteriser))
            return true;
    return false;
}
