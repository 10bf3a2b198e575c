#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "support/paths.h"
#include "support/process.h"

// The real program, run as a user runs it, in a folder of its own.

namespace {

const std::vector<std::string> headless = { "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy" };

// A folder with the logo and a short module that passes order 10 and wraps
// within a few seconds.
std::string demo_folder()
{
    std::string folder = make_temporary_folder();
    ProcessResult song = run_process({ binary_path("tools/make_song"), "--test", folder + "/TRALLOX.MOD" }, folder, {}, 30);
    EXPECT_EQ(song.exit_code, 0) << song.output;
    write_file(folder + "/logo.png", read_file(source_path("data/logo.png")));
    return folder;
}

TEST(DemoRun, EndsByItselfWhenTheSongWraps)
{
    ProcessResult run = run_process({ binary_path("tunnel") }, demo_folder(), headless, 120);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1) << run.output;
}

TEST(DemoRun, WithoutDisplayExitsWithOneAndOpensNoFile)
{
    // Opening a FIFO for reading blocks until a writer comes, so a demo that
    // tried to read "logo.png" would hang here instead of exiting.
    std::string folder = make_temporary_folder();
    ASSERT_EQ(mkfifo((folder + "/logo.png").c_str(), 0644), 0);
    ProcessResult run = run_process({ binary_path("tunnel") }, folder,
        { "SDL_VIDEODRIVER=x11", "DISPLAY=", "WAYLAND_DISPLAY=", "SDL_AUDIODRIVER=dummy" }, 20);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.output.rfind("tunnel: cannot open the display", 0), 0u) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
}

// The bytes of a screenshot of the whole screen, taken with xwd, from the
// first pixel on.
std::string screen_pixels(const std::string& display)
{
    ProcessResult shot = run_process({ "xwd", "-root", "-silent", "-display", display }, "/", {}, 20);
    const std::string& xwd = shot.output;
    if (shot.exit_code != 0 || xwd.size() < 100)
        return {};
    auto field = [&](size_t index) {
        const auto* p = reinterpret_cast<const unsigned char*>(xwd.data()) + 4 * index;
        return static_cast<size_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
    };
    size_t header_size = field(0), colour_count = field(19);
    size_t start = header_size + 12 * colour_count;
    return start < xwd.size() ? xwd.substr(start) : std::string();
}

bool program_exists(const std::string& name)
{
    return run_process({ "sh", "-c", "command -v " + name }, "/", {}, 10).exit_code == 0;
}

// Under a real X server without a window manager: the demo covers the
// screen, its picture moves from one moment to the next, and Escape ends
// it at once with exit code 0.
TEST(DemoRun, DrawsUnderXAndEscapeEndsIt)
{
    for (const char* program : { "Xvfb", "xdotool", "xwd" })
        if (!program_exists(program))
            GTEST_SKIP() << program << " is not installed";

    std::string display = ":";
    display += std::to_string(140 + getpid() % 100);
    StartedProcess server = start_process({ "Xvfb", display, "-screen", "0", "640x480x24", "-nolisten", "tcp" }, "/", {});
    std::this_thread::sleep_for(std::chrono::seconds(2));

    std::string folder = make_temporary_folder();
    write_file(folder + "/logo.png", read_file(source_path("data/logo.png")));
    StartedProcess demo = start_process({ binary_path("tunnel") }, folder, { "DISPLAY=" + display, "SDL_AUDIODRIVER=dummy" });
    std::this_thread::sleep_for(std::chrono::seconds(3));

    std::string first = screen_pixels(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::string second = screen_pixels(display);
    ProcessResult key = run_process({ "xdotool", "key", "Escape" }, "/", { "DISPLAY=" + display }, 20);
    ProcessResult run = finish_process(demo, 20);
    kill(server.pid, SIGTERM);
    finish_process(server, 20);

    ASSERT_FALSE(first.empty());
    EXPECT_NE(first.find_first_not_of('\0'), std::string::npos) << "the screen stayed black";
    EXPECT_NE(first, second) << "the picture did not move";
    EXPECT_EQ(key.exit_code, 0) << key.output;
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 0) << run.output;
}

}  // namespace
