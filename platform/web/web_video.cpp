#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/music.h"
#include "platform/screen.h"
#include "platform/sharp_scale.h"

// The video device in a web page. The window is the page's canvas (the
// element with id "screen"), which fills its parent element, the screen;
// the only display mode is the frame's own size, in the frame's own layout
// at 32 bits. A flip shows the back buffer in the screen's largest 4:3
// rectangle, in the screen's own device pixels: the canvas is placed on
// that rectangle and holds the picture at its size, so that the browser
// only copies it (the page's black shows beside it). Each frame pixel is
// first blown up by whole numbers and then filtered down to the rectangle,
// as on the desktop. Full screen is the page's to ask for, on the click
// that starts the show; the device gives it back when the display mode is
// restored, and leaving it counts as closing the window.
//
// Three presenters draw the picture:
// - WebGL, where the page has it on a graphics card: the back buffer goes
//   up as a texture, and one shader pass computes each screen pixel as the
//   two steps would.
// - Without a card (Chromium's WebGL is then SwiftShader, which runs the
//   shader for every screen pixel on the processor, at several times the
//   cost of the rest), a worker (scaler.js, which the page starts and hands
//   over as Module.tunnelScaler once it is ready): the canvas is handed to
//   it, it gets each frame, and scales it sharply with the project's own
//   scaler while the page's thread goes on with the next.
// - Without the worker, the page's own thread scales the frame sharply and
//   puts it on a 2D canvas.
// Module.tunnelPresent set to "gpu" or "cpu" forces WebGL or the processor.
// Module.tunnelFramesShown counts the pictures that reached the canvas.
//
// Key presses, leaving full screen, the page's end button (the element
// with id "close-button", if any: the window's close box) and the page
// being hidden or shown come from the page's event handlers as messages
// for the window.

namespace {

// A canvas drawn in one animation frame is composited while the browser
// makes the next and reaches the screen with the one after: two pictures'
// time after the flip (Chromium, measured against the sound heard).
constexpr int32_t BROWSER_PICTURES_LATER = 2;

// Pixel32's own layout: the scaler takes it as it is, and WebGL reads its
// bytes (blue, green, red, unused) in that order.
constexpr PixelFormat FRAME_LAYOUT = {PIXEL_FORMAT_RGB, 32, 0xFF0000, 0xFF00, 0xFF};

// Ties the canvas to the window: its handlers post messages, leaving full
// screen and the end button post a close request. 0 when the page has no
// canvas "screen".
EM_JS(int, web_window_attach, (), {
    const canvas = document.getElementById("screen");
    if (!canvas)
        return 0;
    const closeButton = document.getElementById("close-button");
    const post = (message, wparam) => Module["_web_post_message"](message, wparam);
    const handlers = {
        keydown: (event) => {
            const key = event.key === "Escape" ? 27
                : event.key.length === 1 && event.key.charCodeAt(0) < 0x80 ? event.key.charCodeAt(0) : 0xFF;
            post(0x100, key);
        },
        fullscreenchange: () => {
            if (document.fullscreenElement)
                Module.tunnelWindow.wasFullScreen = true;
            else if (Module.tunnelWindow.wasFullScreen)
                post(0x10, 0);
        },
        visibilitychange: () => post(0x1C, document.visibilityState === "visible" ? 1 : 0),
        close: () => post(0x10, 0),
    };
    window.addEventListener("keydown", handlers.keydown);
    document.addEventListener("fullscreenchange", handlers.fullscreenchange);
    document.addEventListener("visibilitychange", handlers.visibilitychange);
    if (closeButton)
        closeButton.addEventListener("click", handlers.close);
    Module.tunnelWindow = { canvas: canvas, closeButton: closeButton, handlers: handlers,
                            wasFullScreen: !!document.fullscreenElement };
    return 1;
});

EM_JS(void, web_window_detach, (), {
    const state = Module.tunnelWindow;
    if (!state)
        return;
    window.removeEventListener("keydown", state.handlers.keydown);
    document.removeEventListener("fullscreenchange", state.handlers.fullscreenchange);
    document.removeEventListener("visibilitychange", state.handlers.visibilitychange);
    if (state.closeButton)
        state.closeButton.removeEventListener("click", state.handlers.close);
    state.canvas.style.cursor = "";
    Module.tunnelWindow = null;
});

EM_JS(void, web_leave_full_screen, (), {
    if (Module.tunnelWindow)
        Module.tunnelWindow.wasFullScreen = false;
    if (document.fullscreenElement)
        document.exitFullscreen().catch(() => {});
});

EM_JS(void, web_hide_cursor, (), {
    if (Module.tunnelWindow)
        Module.tunnelWindow.canvas.style.cursor = "none";
});

// A screen wake lock stands for the screen saver being off.
EM_JS(void, web_set_wake_lock, (int on), {
    const release = () => {
        if (Module.tunnelWakeLock)
            Module.tunnelWakeLock.then((lock) => lock && lock.release()).catch(() => {});
        Module.tunnelWakeLock = null;
    };
    release();
    if (!on && navigator.wakeLock)
        Module.tunnelWakeLock = navigator.wakeLock.request("screen").catch(() => null);
});

// What every presenter's chain holds: where the canvas is, the last frame
// shown, and the screen's size in device pixels (its CSS pixels times the
// pixel ratio), which it keeps in `output` (two int32_t) as the screen
// changes: read there on every flip, with no call out and no layout
// forced. Measured now, and again whenever the screen's box changes, or the
// window (a turn of a phone, a change of zoom, which changes the ratio
// alone).
EM_JS(void, web_chain_begin, (int width, int height, int32_t* output), {
    const screen = Module.tunnelWindow.canvas.parentElement;
    const measure = () => {
        const box = screen.getBoundingClientRect();
        const ratio = window.devicePixelRatio || 1;
        HEAP32[output >> 2] = Math.max(1, Math.round(box.width * ratio));
        HEAP32[(output >> 2) + 1] = Math.max(1, Math.round(box.height * ratio));
    };
    measure();
    const chain = { placed: [], pixels: 0, measure: measure };
    if (window.ResizeObserver) {
        chain.observer = new ResizeObserver(measure);
        chain.observer.observe(screen);
    }
    window.addEventListener("resize", measure);
    // Red, green, blue and a fourth byte for each pixel, top row first.
    chain.frame = () => {
        const bytes = HEAPU8.slice(chain.pixels, chain.pixels + width * height * 4);
        for (let i = 0; i < bytes.length; i += 4)
            [bytes[i], bytes[i + 2]] = [bytes[i + 2], bytes[i]];
        return bytes;
    };
    Module.tunnelWindow.chain = chain;
});

// The WebGL chain: the back buffer as a texture, and a shader that gives
// each pixel of the canvas what linear filtering of the frame blown up by
// whole numbers gives there. Its position on the blown-up frame falls
// between two blown-up pixels, each of which is one frame pixel: the two
// frame pixels are mixed by how near it is to each, which one linearly
// filtered read of the frame does, between the two frame pixels' centres.
// 0 where the page has no WebGL, or it is a software one and not asked for.
EM_JS(int, web_gl_chain_create, (int width, int height), {
    const state = Module.tunnelWindow;
    // Made once for the canvas, kept for every show after.
    const made = state.canvas.tunnelGl;
    if (made && !made.context.isContextLost() && made.width === width && made.height === height) {
        state.chain.presenter = "gpu";
        state.chain.gl = made;
        return 1;
    }
    if (state.canvas.tunnelScaler)
        return 0;
    // Asked on a canvas of its own, which WebGL the browser has: a canvas
    // that has made a WebGL context can make no 2D one, nor be handed over.
    const software = () => {
        const probe = document.createElement("canvas").getContext("webgl");
        const names = probe && probe.getExtension("WEBGL_debug_renderer_info");
        const renderer = names ? String(probe.getParameter(names.UNMASKED_RENDERER_WEBGL)) : "";
        const lose = probe && probe.getExtension("WEBGL_lose_context");
        if (lose)
            lose.loseContext();
        return /SwiftShader|llvmpipe|softpipe|Software/i.test(renderer);
    };
    const wanted = Module.tunnelPresent === "gpu" || (Module.tunnelPresent !== "cpu" && !software());
    const gl = wanted && state.canvas.getContext("webgl", {
        alpha: false, antialias: false, depth: false, stencil: false, preserveDrawingBuffer: false });
    if (!gl)
        return 0;
    const shader = (kind, source) => {
        const made = gl.createShader(kind);
        gl.shaderSource(made, source);
        gl.compileShader(made);
        return made;
    };
    const program = gl.createProgram();
    gl.attachShader(program, shader(gl.VERTEX_SHADER,
        "attribute vec2 corner; void main() { gl_Position = vec4(corner, 0.0, 1.0); }"));
    gl.attachShader(program, shader(gl.FRAGMENT_SHADER, `
        precision highp float;
        uniform sampler2D frame;
        uniform vec2 frameSize;
        uniform vec2 blownSize;   // the frame blown up by whole numbers
        uniform vec2 unblow;      // 1 / those numbers
        uniform vec2 blownPerPixel;
        uniform float shownHeight;
        void main() {
            vec2 centre = vec2(gl_FragCoord.x, shownHeight - gl_FragCoord.y);
            vec2 blown = centre * blownPerPixel - 0.5;
            vec2 low = floor(blown);
            vec2 first = floor((max(low, 0.0) + 0.5) * unblow);
            vec2 second = floor((min(low + 1.0, blownSize - 1.0) + 0.5) * unblow);
            vec2 between = first + 0.5 + (second - first) * (blown - low);
            gl_FragColor = vec4(texture2D(frame, between / frameSize).bgr, 1.0);
        }`));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS))
        return 0;
    gl.useProgram(program);
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    const corner = gl.getAttribLocation(program, "corner");
    gl.enableVertexAttribArray(corner);
    gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
    gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    const uniform = (name) => gl.getUniformLocation(program, name);
    gl.uniform2f(uniform("frameSize"), width, height);
    state.chain.presenter = "gpu";
    state.chain.gl = state.canvas.tunnelGl = {
        context: gl, width: width, height: height, blownSize: uniform("blownSize"), unblow: uniform("unblow"),
        blownPerPixel: uniform("blownPerPixel"), shownHeight: uniform("shownHeight") };
    return 1;
});

// The worker's chain: the canvas handed over to the worker the page has
// ready, once, for every show after. A frame goes to the worker at once
// when it is idle; while it draws, the newest frame waits in the back
// buffer, which holds the last frame presented until the next present,
// and is copied out and sent as soon as the worker is done: frames in
// between are not shown, nor copied. The buffers they travel in come back
// with the worker's answers, to be used again. 0 without such a worker, or
// where the canvas cannot be handed over (the browser cannot, or the
// canvas draws already).
EM_JS(int, web_worker_chain_create, (), {
    const state = Module.tunnelWindow;
    let scaler = state.canvas.tunnelScaler;
    if (!scaler) {
        if (!Module.tunnelScaler || !state.canvas.transferControlToOffscreen || state.canvas.tunnelGl)
            return 0;
        let canvas;
        try {
            canvas = state.canvas.transferControlToOffscreen();
        } catch (error) {
            return 0;
        }
        const worker = Module.tunnelScaler;
        worker.postMessage({ canvas: canvas }, [canvas]);
        scaler = state.canvas.tunnelScaler = { worker: worker, free: [], busy: false, next: null };
        // The frame waiting, from the chain that presented it while that
        // chain lasts.
        scaler.send = () => {
            const next = scaler.next;
            const attached = Module.tunnelWindow;
            scaler.next = null;
            scaler.busy = !!next && !!attached && attached.chain === next.chain;
            if (!scaler.busy)
                return;
            const bytes = next.width * next.height * 4;
            let frame = scaler.free.pop();
            if (!frame || frame.byteLength !== bytes)
                frame = new ArrayBuffer(bytes);
            new Uint8Array(frame).set(HEAPU8.subarray(next.chain.pixels, next.chain.pixels + bytes));
            worker.postMessage({ frame: frame, width: next.width, height: next.height,
                                 pictureWidth: next.pictureWidth, pictureHeight: next.pictureHeight }, [frame]);
        };
        worker.onmessage = (event) => {
            scaler.free.push(event.data.frame);
            if (event.data.shown)
                Module.tunnelFramesShown++;
            scaler.send();
        };
    }
    state.chain.presenter = "worker";
    state.chain.scaler = scaler;
    return 1;
});

// The page's own chain: a 2D canvas the picture is put on. 0 when the
// canvas has no 2D context.
EM_JS(int, web_page_chain_create, (), {
    const state = Module.tunnelWindow;
    const screen = !state.canvas.tunnelScaler && state.canvas.getContext("2d", { alpha: false });
    if (!screen)
        return 0;
    state.chain.presenter = "page";
    state.chain.screen = screen;
    return 1;
});

// The canvas back in its place on the whole screen, its last picture kept
// in shape (the page's style sheet).
EM_JS(void, web_chain_release, (), {
    const state = Module.tunnelWindow;
    if (!state || !state.chain)
        return;
    if (state.chain.observer)
        state.chain.observer.disconnect();
    window.removeEventListener("resize", state.chain.measure);
    Object.assign(state.canvas.style, { left: "", top: "", width: "", height: "" });
    state.chain = null;
});

// The canvas on the shown rectangle, in device pixels, holding a picture
// of picture_width x picture_height (the worker sizes its own).
EM_JS(void, web_place, (int x, int y, int width, int height, int picture_width, int picture_height), {
    const state = Module.tunnelWindow;
    const chain = state.chain;
    const ratio = window.devicePixelRatio || 1;
    const placed = chain.placed;
    if (placed[0] !== x || placed[1] !== y || placed[2] !== width || placed[3] !== height || placed[4] !== ratio) {
        chain.placed = [x, y, width, height, ratio];
        Object.assign(state.canvas.style, {
            left: x / ratio + "px", top: y / ratio + "px", width: width / ratio + "px", height: height / ratio + "px" });
    }
    if (chain.presenter !== "worker" && (state.canvas.width !== picture_width || state.canvas.height !== picture_height)) {
        state.canvas.width = picture_width;
        state.canvas.height = picture_height;
    }
});

// The back buffer up as the texture, the canvas drawn from it.
EM_JS(void, web_gl_draw, (const uint8_t* pixels, int width, int height, int shown_width, int shown_height,
                          int scale_x, int scale_y), {
    const chain = Module.tunnelWindow.chain;
    const gl = chain.gl.context;
    chain.pixels = pixels;
    if (gl.isContextLost())
        return;
    gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE,
                     HEAPU8.subarray(pixels, pixels + width * height * 4));
    gl.viewport(0, 0, shown_width, shown_height);
    gl.uniform2f(chain.gl.blownSize, width * scale_x, height * scale_y);
    gl.uniform2f(chain.gl.unblow, 1 / scale_x, 1 / scale_y);
    gl.uniform2f(chain.gl.blownPerPixel, width * scale_x / shown_width, height * scale_y / shown_height);
    gl.uniform1f(chain.gl.shownHeight, shown_height);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    Module.tunnelFramesShown++;
});

// The back buffer for the worker: sent at once when it is idle, else the
// next to go.
EM_JS(void, web_worker_draw, (const uint8_t* pixels, int width, int height, int picture_width,
                              int picture_height), {
    const chain = Module.tunnelWindow.chain;
    const scaler = chain.scaler;
    chain.pixels = pixels;
    scaler.next = { chain: chain, width: width, height: height, pictureWidth: picture_width, pictureHeight: picture_height };
    if (!scaler.busy)
        scaler.send();
});

// The scaled picture onto the 2D canvas.
EM_JS(void, web_page_draw, (const uint8_t* pixels, const uint8_t* picture, int width, int height), {
    const chain = Module.tunnelWindow.chain;
    chain.pixels = pixels;
    const bytes = new Uint8ClampedArray(HEAPU8.buffer, picture, width * height * 4);
    chain.screen.putImageData(new ImageData(bytes, width, height), 0, 0);
    Module.tunnelFramesShown++;
});

struct WebLibrary : VideoLibrary {};
struct WebWindow : VideoWindow {};

struct WebDevice : VideoDevice {
    WebWindow* window = nullptr;  // set by the exclusive cooperative level
    int32_t width = 0;            // of the display mode; 0 while none is set
    int32_t height = 0;
};

struct WebChain;

struct WebSurface : VideoSurface {
    WebChain* chain = nullptr;
};

enum class Presenter { Gl, Worker, Page };

struct WebChain {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    Presenter presenter = Presenter::Page;
    std::vector<uint8_t> picture;  // the page's own scaling, for the 2D canvas
    std::array<int32_t, 2> output{};  // the screen in device pixels, as the page keeps it
    WebSurface primary;
    WebSurface back_buffer;
    bool locked = false;
};

class WebBackend final : public PlatformBackend {
public:
    VideoLibrary* load_library() override { return &library_; }
    VideoCreateFn find_create(VideoLibrary* library) override;
    void free_library(VideoLibrary*) override {}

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
    intptr_t default_window_proc(VideoWindow*, uint32_t, uintptr_t, intptr_t) override { return 0; }
    void hide_cursor() override { web_hide_cursor(); }
    void set_screen_saver(int32_t on) override { web_set_wake_lock(on); }
    const char* error() override { return error_.c_str(); }

    // The browser paces the frames through its animation callback; waiting
    // on the page's only thread would freeze it.
    void sleep(uint32_t) override {}
    // The show ends, not the page: the stack unwinds to the page's frame
    // callback, which shows the end screen.
    void about_to_exit(uint32_t exit_code) override;

    void post(uint32_t message, uintptr_t wparam);

private:
    int32_t fail(const char* reason)
    {
        error_ = reason;
        return -1;
    }

    WebLibrary library_;
    std::unique_ptr<WebChain> chain_;
    WebWindow* window_ = nullptr;  // the one window the page has
    std::deque<VideoMessage> pending_;
    std::string error_;
};

WebBackend& web_backend()
{
    static WebBackend backend;
    return backend;
}

WebDevice* device_of(VideoDevice* device)
{
    return static_cast<WebDevice*>(device);
}

WebChain* chain_of(VideoSurface* surface)
{
    return surface ? static_cast<WebSurface*>(surface)->chain : nullptr;
}

int32_t create_device(VideoDevice** device)
{
    *device = new WebDevice;
    return 0;
}

EM_JS(void, web_unwind_show, (uint32_t exit_code), {
    Module.tunnelExitCode = exit_code;
    throw "unwind";
});

}  // namespace

VideoCreateFn WebBackend::find_create(VideoLibrary* library)
{
    return library == &library_ ? create_device : nullptr;
}

int32_t WebBackend::set_cooperative_level(VideoDevice* device, VideoWindow* window, CooperativeLevel level)
{
    if (!device)
        return fail("no video device");
    if (level == CooperativeLevel::Normal) {
        device_of(device)->window = nullptr;
        return 0;
    }
    if (!window)
        return fail("the page has no canvas with the id \"screen\"");
    device_of(device)->window = static_cast<WebWindow*>(window);
    return 0;
}

int32_t WebBackend::set_display_mode(VideoDevice* device, int32_t width, int32_t height, int32_t bits_per_pixel)
{
    if (!device || !device_of(device)->window)
        return fail("a display mode needs exclusive use of the screen");
    if (width <= 0 || height <= 0 || bits_per_pixel != 32)
        return fail("display mode not available");
    device_of(device)->width = width;
    device_of(device)->height = height;
    // The canvas is on the page from the start: the window is shown.
    post(MESSAGE_ACTIVATE_APP, 1);
    post(MESSAGE_SET_CURSOR, 0);
    return 0;
}

int32_t WebBackend::create_flip_chain(VideoDevice* device, uint32_t back_buffer_count, VideoSurface** primary)
{
    *primary = nullptr;
    if (!device || !device_of(device)->window || device_of(device)->width == 0)
        return fail("a flipping chain needs a display mode");
    if (back_buffer_count < 1 || back_buffer_count > 2)
        return fail("a flipping chain has one or two back buffers");
    if (chain_)
        return fail("the canvas has a flipping chain already");
    auto chain = std::make_unique<WebChain>();
    chain->width = device_of(device)->width;
    chain->height = device_of(device)->height;
    web_chain_begin(chain->width, chain->height, chain->output.data());
    if (web_gl_chain_create(chain->width, chain->height))
        chain->presenter = Presenter::Gl;
    else if (web_worker_chain_create())
        chain->presenter = Presenter::Worker;
    else if (web_page_chain_create())
        chain->presenter = Presenter::Page;
    else {
        web_chain_release();
        return fail("the canvas has neither a WebGL nor a 2D drawing context");
    }
    chain->pixels.assign(static_cast<size_t>(chain->width) * static_cast<size_t>(chain->height), 0);
    chain->primary.chain = chain.get();
    chain->back_buffer.chain = chain.get();
    chain_ = std::move(chain);
    *primary = &chain_->primary;
    return 0;
}

int32_t WebBackend::restore_display_mode(VideoDevice* device)
{
    if (!device)
        return fail("no video device");
    device_of(device)->width = 0;
    device_of(device)->height = 0;
    web_leave_full_screen();
    return 0;
}

void WebBackend::release_device(VideoDevice* device)
{
    delete device_of(device);
}

int32_t WebBackend::get_back_buffer(VideoSurface* primary, VideoSurface** back_buffer)
{
    *back_buffer = nullptr;
    WebChain* chain = chain_of(primary);
    if (!chain || primary != &chain->primary)
        return fail("only the primary surface has a back buffer");
    *back_buffer = &chain->back_buffer;
    return 0;
}

int32_t WebBackend::get_pixel_format(VideoSurface* surface, PixelFormat* format)
{
    if (!chain_of(surface))
        return fail("no surface");
    *format = FRAME_LAYOUT;
    return 0;
}

int32_t WebBackend::restore_surface(VideoSurface* surface)
{
    // The back buffer lives in the program's own memory: it is never lost.
    return chain_of(surface) ? 0 : fail("no surface");
}

int32_t WebBackend::lock_surface(VideoSurface* surface, SurfaceLock* lock)
{
    WebChain* chain = chain_of(surface);
    if (!chain || surface != &chain->back_buffer)
        return fail("only the back buffer can be locked");
    if (chain->locked)
        return fail("the surface is locked already");
    chain->locked = true;
    lock->address = reinterpret_cast<uint8_t*>(chain->pixels.data());
    lock->pitch = chain->width * 4;
    return 0;
}

int32_t WebBackend::unlock_surface(VideoSurface* surface, uint8_t* address)
{
    WebChain* chain = chain_of(surface);
    if (!chain || surface != &chain->back_buffer)
        return fail("only the back buffer can be locked");
    if (!chain->locked || address != reinterpret_cast<uint8_t*>(chain->pixels.data()))
        return fail("the surface is not locked at that address");
    chain->locked = false;
    return 0;
}

// The picture handed to the canvas, by the chain's presenter.
static void present(WebChain& chain)
{
    ScreenRect shown = screen_letterbox(chain.output[0], chain.output[1]);
    const auto* pixels = reinterpret_cast<const uint8_t*>(chain.pixels.data());
    if (chain.presenter == Presenter::Gl) {
        web_place(shown.x, shown.y, shown.width, shown.height, shown.width, shown.height);
        ScreenScale scale = screen_prescale(chain.width, chain.height, shown.width, shown.height);
        web_gl_draw(pixels, chain.width, chain.height, shown.width, shown.height, scale.x, scale.y);
        return;
    }
    // The processor's picture is the frame scaled sharply to the rectangle;
    // where the scaler cannot (a rectangle smaller than the frame), the
    // frame itself, which the browser scales down.
    ScreenRect picture = shown;
    if (!sharp_scale_fits(chain.width, chain.height, shown.width, shown.height))
        picture = {0, 0, chain.width, chain.height};
    web_place(shown.x, shown.y, shown.width, shown.height, picture.width, picture.height);
    if (chain.presenter == Presenter::Worker) {
        web_worker_draw(pixels, chain.width, chain.height, picture.width, picture.height);
        return;
    }
    chain.picture.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 4);
    sharp_scale({chain.pixels.data(), chain.width * 4, chain.width, chain.height},
                {chain.picture.data(), picture.width * 4, picture.width, picture.height, SharpLayout::Rgba32});
    web_page_draw(pixels, chain.picture.data(), picture.width, picture.height);
}

int32_t WebBackend::flip(VideoSurface* primary)
{
    WebChain* chain = chain_of(primary);
    if (!chain || primary != &chain->primary)
        return fail("only the primary surface flips");
    if (chain->locked)
        return fail("the back buffer is locked");
    present(*chain);
    music_picture_shown(BROWSER_PICTURES_LATER);
    return 0;
}

void WebBackend::release_chain(VideoSurface* primary)
{
    WebChain* chain = chain_of(primary);
    if (!chain || primary != &chain->primary || chain != chain_.get())
        return;
    web_chain_release();
    chain_.reset();
}

VideoWindow* WebBackend::create_window(const char*)
{
    if (window_ || !web_window_attach())
        return nullptr;
    window_ = new WebWindow;
    return window_;
}

void WebBackend::destroy_window(VideoWindow* window)
{
    if (!window || window != window_)
        return;
    std::erase_if(pending_, [window](const VideoMessage& message) { return message.window == window; });
    web_window_detach();
    delete window_;
    window_ = nullptr;
}

int32_t WebBackend::peek_message(VideoMessage* message, VideoWindow* window)
{
    auto found = std::find_if(pending_.begin(), pending_.end(),
                              [window](const VideoMessage& pending) { return window && pending.window == window; });
    if (found == pending_.end())
        return 0;
    *message = *found;
    pending_.erase(found);
    return 1;
}

void WebBackend::post(uint32_t message, uintptr_t wparam)
{
    if (window_)
        pending_.push_back({window_, message, wparam, static_cast<intptr_t>(wparam)});
}

void WebBackend::about_to_exit(uint32_t exit_code)
{
    pending_.clear();
    web_unwind_show(exit_code);
}

PlatformBackend& platform_default_backend()
{
    return web_backend();
}

// The page's event handlers post through here.
extern "C" EMSCRIPTEN_KEEPALIVE void web_post_message(uint32_t message, uint32_t wparam)
{
    web_backend().post(message, wparam);
}
