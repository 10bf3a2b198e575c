#include "support/x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

bool x_programs_installed(const std::vector<std::string>& more)
{
    std::vector<std::string> programs = {"Xvfb"};
    programs.insert(programs.end(), more.begin(), more.end());
    for (const std::string& program : programs)
        if (run_process({"sh", "-c", "command -v " + program}, "/", {}, 10).exit_code != 0)
            return false;
    return true;
}

XServer x_start(int width, int height)
{
    // A display number of this process's own, so that test programs running
    // side by side each have theirs.
    int number = 200 + getpid() % 400 * 4;
    while (access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0)
        number++;
    XServer server;
    std::string display = ":" + std::to_string(number);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    server.process = start_process({"Xvfb", display, "-screen", "0", screen, "-nolisten", "tcp"}, "/", {});
    // It listens once its socket is there.
    std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (access(socket.c_str(), F_OK) == 0) {
            server.display = display;
            return server;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    x_stop(server);
    return server;
}

void x_stop(const XServer& server)
{
    kill(server.process.pid, SIGTERM);
    finish_process(server.process, 20);
}

// Read through Xlib itself: the layout of a screen's pixels (24 bits packed
// into 3 bytes or kept in 4, which files written by xwd do not always say
// right) is then the library's business.
Screenshot x_screenshot(const std::string& display)
{
    Screenshot shot;
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return shot;
    Window root = DefaultRootWindow(connection);
    XWindowAttributes attributes;
    XGetWindowAttributes(connection, root, &attributes);
    XImage* image = XGetImage(connection, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image) {
        shot.width = image->width;
        shot.height = image->height;
        shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
        for (int y = 0; y < shot.height; y++)
            for (int x = 0; x < shot.width; x++) {
                unsigned long p = XGetPixel(image, x, y);
                auto channel = [p](unsigned long mask) {
                    int shift = 0;
                    while (mask && !(mask & 1)) {
                        mask >>= 1;
                        shift++;
                    }
                    return static_cast<uint32_t>((p >> shift) & 0xFF);
                };
                shot.pixels[static_cast<size_t>(y) * shot.width + x] =
                    channel(image->red_mask) << 16 | channel(image->green_mask) << 8 | channel(image->blue_mask);
            }
        XDestroyImage(image);
    }
    XCloseDisplay(connection);
    return shot;
}

Screenshot x_wait_for_picture(const std::string& display, double timeout_seconds,
                              const std::function<bool(const Screenshot&)>& good, const std::function<void()>& draw)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    for (;;) {
        draw();
        Screenshot picture = x_screenshot(display);
        if ((!picture.pixels.empty() && good(picture)) || std::chrono::steady_clock::now() > deadline)
            return picture;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
