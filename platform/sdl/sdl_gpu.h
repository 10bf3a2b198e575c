#pragma once

#include <SDL.h>

// Whether a window's OpenGL would be drawn by the graphics card or by the
// processor (Mesa's llvmpipe or softpipe, SwiftShader). A software GL
// filters the picture at the screen's size for every frame and costs more
// than the demo itself; the processor does better scaling the picture by
// itself.

// Known without loading GL: Mesa is told to draw in software, or the window
// is on an X server that offers no direct rendering (neither DRI2, DRI3 nor
// NVIDIA's GLX): Xvfb, most VNC and remote-desktop servers, an X server
// reached over the network. Elsewhere only a renderer can tell.
bool sdl_gl_is_software_here(SDL_Window* window);

// The renderer draws in software: SDL's own software renderer, or an
// OpenGL renderer whose GL_RENDERER names a software rasteriser.
bool sdl_renderer_is_software(SDL_Renderer* renderer);
