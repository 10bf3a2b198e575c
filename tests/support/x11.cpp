#include "support/x11.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

bool x_programs_installed(const std::vector<std::string>& more)
{
    std::vector<std::string> programs = {"Xvfb", "xwd"};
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
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (run_process({"xwd", "-root", "-silent", "-display", display}, "/", {}, 20).exit_code == 0) {
            server.display = display;
            return server;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    x_stop(server);
    return server;
}

void x_stop(const XServer& server)
{
    kill(server.process.pid, SIGTERM);
    finish_process(server.process, 20);
}

Screenshot x_screenshot(const std::string& display)
{
    ProcessResult shot = run_process({"xwd", "-root", "-silent", "-display", display}, "/", {}, 20);
    const std::string& xwd = shot.output;
    Screenshot picture;
    if (shot.exit_code != 0 || xwd.size() < 100)
        return picture;
    // The header is 25 big-endian words; the pixels follow it and the colour map.
    auto word = [&](size_t index) {
        const auto* p = reinterpret_cast<const unsigned char*>(xwd.data()) + 4 * index;
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
    };
    size_t header_size = word(0), width = word(4), height = word(5), byte_order = word(7);
    size_t bits_per_pixel = word(11), bytes_per_line = word(12), colour_count = word(19);
    size_t start = header_size + 12 * colour_count;
    if (bits_per_pixel != 32 || start + bytes_per_line * height > xwd.size())
        return picture;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.pixels.resize(width * height);
    for (size_t y = 0; y < height; y++) {
        const auto* row = reinterpret_cast<const unsigned char*>(xwd.data()) + start + y * bytes_per_line;
        for (size_t x = 0; x < width; x++) {
            const unsigned char* p = row + 4 * x;
            uint32_t value = byte_order == 0 ? static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0]
                                             : static_cast<uint32_t>(p[1]) << 16 | p[2] << 8 | p[3];
            picture.pixels[y * width + x] = value;
        }
    }
    return picture;
}

Screenshot x_wait_for_picture(const std::string& display, double timeout_seconds,
                            const std::function<bool(const Screenshot&)>& good)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    for (;;) {
        Screenshot picture = x_screenshot(display);
        if ((!picture.pixels.empty() && good(picture)) || std::chrono::steady_clock::now() > deadline)
            return picture;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
