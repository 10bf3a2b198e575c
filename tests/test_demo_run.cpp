#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "support/paths.h"
#include "support/process.h"
#include "support/screenshot.h"
#include "support/x11.h"

// The real program, run as a user runs it, in a folder of its own.

namespace {

const std::vector<std::string> headless = { "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy" };

// No display of any kind: SDL is left to find one by itself.
const std::vector<std::string> no_display = { "SDL_VIDEODRIVER=", "DISPLAY=", "WAYLAND_DISPLAY=", "SDL_AUDIODRIVER=dummy" };

// A folder with the logo and a module made by the song tool: "--test"
// passes order 10 and wraps within a few seconds, "--loop-test" never ends
// the demo.
std::string demo_folder(const std::string& song = "--test")
{
    std::string folder = make_temporary_folder();
    ProcessResult made = run_process({ binary_path("tools/make_song"), song, folder + "/TRALLOX.MOD" }, folder, {}, 30);
    EXPECT_EQ(made.exit_code, 0) << made.output;
    write_file(folder + "/logo.png", read_file(source_path("data/logo.png")));
    return folder;
}

size_t line_count(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(DemoRun, EndsByItselfWhenTheSongWraps)
{
    ProcessResult run = run_process({ binary_path("tunnel") }, demo_folder(), headless, 120);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1) << run.output;
}

// An X display no server here answers at. (Appended, not added to a
// literal: GCC 12 warns of an overlap that cannot happen.)
std::string unanswered_x_display()
{
    std::string display;
    for (int number = 9000; display.empty() || access(("/tmp/.X11-unix/X" + display.substr(1)).c_str(), F_OK) == 0;
         number++) {
        display = ":";
        display += std::to_string(number);
    }
    return display;
}

// Opening a FIFO for reading blocks until a writer comes, so a demo that
// tried to read "logo.png" would hang here instead of exiting.
TEST(DemoRun, WithoutDisplayExitsWithOneLineAndOpensNoFile)
{
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::string reason;
    };
    std::string x = "DISPLAY=" + unanswered_x_display();
    // Wayland's library complains on standard error without a runtime folder.
    std::string runtime = "XDG_RUNTIME_DIR=" + make_temporary_folder();
    const std::vector<Case> cases = {
        // SDL finds no screen and falls back to a driver that shows nothing.
        { "no driver chosen", no_display, "neither DISPLAY nor WAYLAND_DISPLAY is set" },
        // X asked for by name, and no X server to be had.
        { "x11 chosen", { "SDL_VIDEODRIVER=x11", "DISPLAY=", "WAYLAND_DISPLAY=", "SDL_AUDIODRIVER=dummy" }, "" },
        // A display named that nobody answers at: which one, and what to try.
        { "X display unreachable", { "SDL_VIDEODRIVER=", x, "WAYLAND_DISPLAY=", "SDL_AUDIODRIVER=dummy" },
            x + " cannot be reached; check that the X server it names runs and lets this user in (XAUTHORITY), "
                "or start it under xvfb-run" },
        { "Wayland display unreachable",
            { "SDL_VIDEODRIVER=", "DISPLAY=", "WAYLAND_DISPLAY=wayland-none", runtime, "SDL_AUDIODRIVER=dummy" },
            "WAYLAND_DISPLAY=wayland-none cannot be reached; check that the Wayland compositor it names runs, "
            "or start it under xvfb-run" },
        { "both unreachable",
            { "SDL_VIDEODRIVER=", x, "WAYLAND_DISPLAY=wayland-none", runtime, "SDL_AUDIODRIVER=dummy" },
            "neither " + x + " nor WAYLAND_DISPLAY=wayland-none can be reached; check that the servers they name "
            "run, or start it under xvfb-run" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = make_temporary_folder();
        ASSERT_EQ(mkfifo((folder + "/logo.png").c_str(), 0644), 0);
        ProcessResult run = run_process({ binary_path("tunnel") }, folder, c.environment, 20);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.output.rfind("tunnel: cannot open the display", 0), 0u) << run.output;
        EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
        EXPECT_EQ(line_count(run.output), 1u) << run.output;
    }
}

// --help and --version answer without opening anything (there is no
// display to open here); anything else is refused with the usage.
TEST(DemoRun, ArgumentsAnswerWithoutOpeningAWindow)
{
    ProcessResult help = run_process({ binary_path("tunnel"), "--help" }, "/", no_display, 20);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.output.rfind("usage: tunnel [--window]\n", 0), 0u) << help.output;
    EXPECT_NE(help.output.find("--window"), std::string::npos);
    // Where the files are read from, in Linux's words (tests/wine has Windows').
    EXPECT_NE(help.output.find("from the working folder, or else from\nbeside the program, or from the folder it was "
                               "installed with.\n"),
              std::string::npos)
        << help.output;
    ProcessResult short_help = run_process({ binary_path("tunnel"), "-h" }, "/", no_display, 20);
    EXPECT_EQ(short_help.exit_code, 0);
    EXPECT_EQ(short_help.output, help.output);

    ProcessResult version = run_process({ binary_path("tunnel"), "--version" }, "/", no_display, 20);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.output.rfind("tunnel ", 0), 0u) << version.output;
    EXPECT_EQ(line_count(version.output), 1u) << version.output;

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{ { "--fullscreen" }, { "-w" }, { "--window", "extra" } }) {
        std::vector<std::string> argv = { binary_path("tunnel") };
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessResult refused = run_process(argv, "/", no_display, 20);
        EXPECT_EQ(refused.exit_code, 2) << args.back();
        EXPECT_EQ(refused.output, "tunnel: unknown argument \"" + args.back() + "\"\n" + help.output);
    }
}

// The picture the demo draws, as far as this test can tell without knowing
// the frame: inside its 4:3 rectangle something shows, around it all is black.
bool tunnel_shows(const Screenshot& shot, const ScreenRect& shown)
{
    if (shot.pixels.empty())
        return false;
    for (int y = shown.y; y < shown.y + shown.height; y += 7)
        for (int x = shown.x; x < shown.x + shown.width; x += 7)
            if (shot.at(x, y) != 0)
                return true;
    return false;
}

// The OpenGL libraries the process has loaded, one a line.
std::string gl_loaded(int pid)
{
    std::string loaded;
    std::string maps = read_file("/proc/" + std::to_string(pid) + "/maps");
    for (size_t at = 0, end; at < maps.size(); at = end + 1) {
        end = std::min(maps.find('\n', at), maps.size());
        std::string line = maps.substr(at, end - at);
        std::string path = line.substr(line.rfind(' ') + 1);
        bool gl = path.find("libGL") != std::string::npos || path.find("_dri.so") != std::string::npos;
        if (gl && loaded.find(path) == std::string::npos)
            loaded += path + "\n";
    }
    return loaded;
}

// Under a real X server without a window manager, full screen and in a
// window at the screen sizes people have: the picture fills its rectangle,
// moves from one moment to the next, and Escape ends the demo at once with
// exit code 0. The screenshots are kept in the build folder to look at.
// Xvfb offers no direct rendering, so that GL could only be a software one:
// the processor presents, and no GL is loaded at all.
TEST(DemoRun, DrawsUnderXAndEscapeEndsIt)
{
    if (!x_programs_installed({ "xdotool" }))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    std::string folder = demo_folder("--loop-test");
    struct Size {
        int width, height;
    };
    for (bool windowed : { false, true }) {
        for (Size screen : { Size{ 1920, 1080 }, Size{ 800, 600 } }) {
            std::string name = std::string(windowed ? "window-" : "full-") + std::to_string(screen.width) + "x" +
                               std::to_string(screen.height);
            SCOPED_TRACE(name);
            XServer server = x_start(screen.width, screen.height);
            ASSERT_NE(server.display, "") << "Xvfb did not start";
            std::vector<std::string> argv = { binary_path("tunnel") };
            if (windowed)
                argv.push_back("--window");
            StartedProcess demo = start_process(argv, folder, { "DISPLAY=" + server.display, "SDL_AUDIODRIVER=dummy" });

            ScreenRect shown = picture_place(screen.width, screen.height, windowed);
            auto shows = [&](const Screenshot& shot) { return tunnel_shows(shot, shown); };
            Screenshot first = x_wait_for_picture(server.display, 60, shows);
            // Whether the demo still ran when the wait ended, to tell why nothing showed.
            ProcessResult ended;
            bool ran_on = !poll_process(demo, ended);
            Screenshot second = first;
            if (ran_on && shows(first))
                second = x_wait_for_picture(server.display, 60,
                    [&](const Screenshot& shot) { return shows(shot) && shot.pixels != first.pixels; });
            save_png(first, binary_path("shot-demo-" + name + ".png"));
            std::string gl = ran_on ? gl_loaded(demo.pid) : "";

            ProcessResult key = run_process({ "xdotool", "key", "Escape" }, "/", { "DISPLAY=" + server.display }, 20);
            ProcessResult run = ran_on ? finish_process(demo, 30) : ended;
            x_stop(server);

            ASSERT_TRUE(shows(first)) << "nothing shows; the demo "
                                      << (ran_on ? "ran on" : "had ended, with exit code " + std::to_string(ended.exit_code))
                                      << " and said:\n" << run.output;
            expect_black_around(first, shown);
            EXPECT_NE(first.pixels, second.pixels) << "the picture did not move";
            EXPECT_EQ(gl, "") << "GL is loaded";
            EXPECT_EQ(key.exit_code, 0) << key.output;
            EXPECT_FALSE(run.timed_out);
            EXPECT_EQ(run.exit_code, 0) << run.output;
        }
    }
}

// Two monitors, the primary one not at the origin: the demo fills the
// primary monitor, or sits in its middle as a window, and leaves the other
// one alone.
TEST(DemoRun, OpensOnThePrimaryMonitor)
{
    XServer server = x_start_primary_on_the_right();
    if (server.display.empty())
        GTEST_SKIP() << "no X server with two monitors here (Xorg, its dummy driver and xrandr are needed)";
    std::string folder = demo_folder("--loop-test");
    for (bool windowed : { false, true }) {
        SCOPED_TRACE(windowed ? "window" : "full screen");
        std::vector<std::string> argv = { binary_path("tunnel") };
        if (windowed)
            argv.push_back("--window");
        StartedProcess demo = start_process(argv, folder, { "DISPLAY=" + server.display, "SDL_AUDIODRIVER=dummy" });
        ScreenRect window = { X_PRIMARY_LEFT, 0, 800, 600 };
        if (windowed)
            window = { X_PRIMARY_LEFT + 80, 60, 640, 480 };
        Screenshot shot = x_wait_for_picture(server.display, 60, [&](const Screenshot& s) { return tunnel_shows(s, window); });
        save_png(shot, binary_path(std::string("shot-demo-primary-") + (windowed ? "window" : "full") + ".png"));
        run_process({ "xdotool", "key", "Escape" }, "/", { "DISPLAY=" + server.display }, 20);
        ProcessResult run = finish_process(demo, 30);

        ASSERT_TRUE(tunnel_shows(shot, window)) << "nothing shows on the primary monitor";
        expect_black_around(shot, window);
        EXPECT_EQ(run.exit_code, 0) << run.output;
    }
    x_stop(server);
}

}  // namespace
