#include "support/x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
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

// The server chooses a free display number itself and writes it to the
// pipe once it takes connections (-displayfd): no other server, of this
// test program or one running beside it, can take the number in between,
// and nobody connects before it listens.
static XServer start_server(std::vector<std::string> argv)
{
    XServer server;
    int ready[2];
    if (pipe(ready) != 0)
        return server;
    fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    argv.insert(argv.begin() + 1, {"-displayfd", std::to_string(ready[1])});
    server.process = start_process(argv, "/", {});
    close(ready[1]);
    std::string number;
    char c = 0;
    pollfd answer = {ready[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (c != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(&answer, 1, static_cast<int>(left.count())) != 1 || read(ready[0], &c, 1) != 1)
            break;
        if (c != '\n')
            number += c;
    }
    close(ready[0]);
    if (c != '\n' || number.empty()) {
        x_stop(server);
        return server;
    }
    server.display = ":" + number;
    return server;
}

// -noreset: by default the server starts over whenever its last client
// leaves, as each screenshot's connection does, and a program connecting
// in the middle of that is turned away.
XServer x_start(int width, int height)
{
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    return start_server({"Xvfb", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
}

XServer x_start_primary_on_the_right()
{
    if (!x_programs_installed({"Xorg", "xrandr"}) || access("/usr/lib/xorg/modules/drivers/dummy_drv.so", F_OK) != 0)
        return {};
    std::string folder = make_temporary_folder();
    write_file(folder + "/xorg.conf",
               "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n  VideoRam 65536\nEndSection\n"
               "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n  DefaultDepth 24\n"
               "  SubSection \"Display\"\n    Depth 24\n    Virtual 1824 768\n  EndSubSection\nEndSection\n");
    XServer server = start_server({"Xorg", "-config", folder + "/xorg.conf", "-logfile",
                                   folder + "/log", "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts"});
    if (server.display.empty())
        return server;
    std::vector<std::string> environment = {"DISPLAY=" + server.display};
    bool laid_out =
        run_process({"xrandr", "--output", "DUMMY0", "--mode", "1024x768", "--pos", "0x0"}, "/", environment, 30).exit_code == 0 &&
        run_process({"xrandr", "--addmode", "DUMMY1", "800x600"}, "/", environment, 30).exit_code == 0 &&
        run_process({"xrandr", "--output", "DUMMY1", "--mode", "800x600", "--pos", std::to_string(X_PRIMARY_LEFT) + "x0",
                     "--primary"}, "/", environment, 30).exit_code == 0 &&
        // A full query makes the new layout the one every later client sees.
        run_process({"xrandr", "--query"}, "/", environment, 30).exit_code == 0;
    if (!laid_out) {
        x_stop(server);
        server.display.clear();
    }
    return server;
}

void x_stop(const XServer& server)
{
    if (server.process.pid <= 0)
        return;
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
