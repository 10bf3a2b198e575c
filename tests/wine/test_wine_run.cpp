#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/paths.h"
#include "support/process.h"
#include "support/songs.h"
#include "support/x11.h"

// tunnel.exe (TUNNEL_EXE) run as a person runs it on Windows, under Wine on
// an X server of its own: in Wine's virtual desktop, where 320x200 at 32
// and at 16 bits per pixel are real DirectDraw modes; on Wine's plain X
// desktop, which offers no 320x200 mode, so that the demo falls back to the
// desktop's own mode, as it does where the mode has no flipping chain; with
// the sound going to a PulseAudio null sink, and with no sound device at all.
//
// Every bound is generous: a busy two-core machine runs Wine, Xvfb and the
// demo side by side. Waits poll for what they wait for.

namespace {

constexpr int32_t SCREEN_WIDTH = 1280;
constexpr int32_t SCREEN_HEIGHT = 960;
constexpr double START_BOUND_SECONDS = 120;
constexpr double END_BOUND_SECONDS = 120;

using Clock = std::chrono::steady_clock;

void wait_a_little()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

bool run_ok(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {})
{
    return run_process(argv, "/", environment, 60).exit_code == 0;
}

// How many different colours the rectangle shows.
int32_t colours(const Screenshot& shot, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    std::vector<bool> seen(1 << 24);
    int32_t count = 0;
    for (int32_t y = y0; y < y1; y++)
        for (int32_t x = x0; x < x1; x++) {
            uint32_t colour = shot.at(x, y) & 0xFFFFFF;
            count += !seen[colour];
            seen[colour] = true;
        }
    return count;
}

// Whether the tunnel fills the rectangle: each of its quarters shows many
// colours, as a black screen, Wine's desktop or a window frame do not.
bool shows_tunnel(const Screenshot& shot, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    constexpr int32_t MANY_COLOURS = 32;
    int32_t xm = (x0 + x1) / 2;
    int32_t ym = (y0 + y1) / 2;
    for (auto [qx, qy] : {std::pair{x0, y0}, {xm, y0}, {x0, ym}, {xm, ym}})
        if (colours(shot, qx, qy, qx + (x1 - x0) / 2, qy + (y1 - y0) / 2) < MANY_COLOURS)
            return false;
    return true;
}

bool same_inside(const Screenshot& a, const Screenshot& b, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    for (int32_t y = y0; y < y1; y++)
        for (int32_t x = x0; x < x1; x++)
            if (a.at(x, y) != b.at(x, y))
                return false;
    return true;
}

// An X server, a Wine prefix, and optionally a sound server, all of the
// test's own, and a folder with the demo's files: the logo and a short song
// that never reaches order 10, so that only Escape ends the demo.
class WineRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        exe_ = std::getenv("TUNNEL_EXE") ? std::getenv("TUNNEL_EXE") : "";
        ASSERT_NE(exe_, "") << "TUNNEL_EXE names no tunnel.exe";
        folder_ = make_temporary_folder();
        use_song("--loop-test");
        write_file(folder_ + "/logo.png", read_file(source_path("data/logo.png")));
        std::filesystem::copy_file(exe_, folder_ + "/tunnel.exe");

        x_ = x_start(SCREEN_WIDTH, SCREEN_HEIGHT);
        display_ = x_.display;
        ASSERT_NE(display_, "") << "Xvfb did not start";

        ASSERT_FALSE(TemplatePrefix.empty()) << "no Wine prefix could be made";
        prefix_ = make_temporary_folder() + "/prefix";
        ASSERT_TRUE(run_ok({"cp", "-a", TemplatePrefix, prefix_}));
        // No sound server unless the test starts one.
        environment_ = wine_environment(prefix_);
        environment_.insert(environment_.end(),
                            {"DISPLAY=" + display_, "PULSE_SERVER=unix:" + prefix_ + "/no-sound-server"});
    }

    // A prefix is made on Wine's first start, which takes long: once for all
    // tests, copied for each.
    static void SetUpTestSuite()
    {
        std::string prefix = make_temporary_folder() + "/prefix";
        std::vector<std::string> environment = wine_environment(prefix);
        environment.push_back("DISPLAY=");
        if (run_process({"wineboot", "--init"}, "/", environment, 300).exit_code == 0 &&
            run_process({"wineserver", "--wait"}, "/", environment, 300).exit_code == 0)
            TemplatePrefix = prefix;
    }

    static void TearDownTestSuite()
    {
        if (!TemplatePrefix.empty())
            std::filesystem::remove_all(TemplatePrefix);
    }

    static std::vector<std::string> wine_environment(const std::string& prefix)
    {
        return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="};
    }

    static inline std::string TemplatePrefix;

    void TearDown() override
    {
        if (!prefix_.empty()) {
            run_process({"wineserver", "--kill"}, "/", environment_, 60);
            std::filesystem::remove_all(prefix_);
        }
        if (sound_.pid > 0) {
            kill(sound_.pid, SIGTERM);
            finish_process(sound_, 30);
        }
        if (!display_.empty())
            x_stop(x_);
    }

    // The song made by make_song with `option`, as the demo's TRALLOX.MOD.
    void use_song(const std::string& option)
    {
        std::string song = make_song_file(option);
        ASSERT_NE(song, "");
        write_file(folder_ + "/TRALLOX.MOD", read_file(song));
    }

    // A PulseAudio server with a null sink, which plays at the pace of the
    // wall clock, on a socket of its own.
    void start_sound_server()
    {
        std::string runtime = make_temporary_folder();
        std::string socket = runtime + "/native";
        sound_ = start_process({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                                "-L", "module-null-sink sink_name=null rate=44100", "-L",
                                "module-native-protocol-unix auth-anonymous=1 socket=" + socket},
                               "/", {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime});
        for (std::string& setting : environment_)
            if (setting.rfind("PULSE_SERVER=", 0) == 0)
                setting = "PULSE_SERVER=unix:" + socket;
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!run_ok({"pactl", "info"}, environment_) && Clock::now() < deadline)
            wait_a_little();
    }

    // Streams playing into the sound server now.
    int32_t sound_streams()
    {
        ProcessResult list = run_process({"pactl", "list", "short", "sink-inputs"}, "/", environment_, 30);
        return static_cast<int32_t>(std::count(list.output.begin(), list.output.end(), '\n'));
    }

    // The demo on Wine's plain X desktop, or in a virtual desktop as big as
    // the screen, with extra settings. The virtual desktop is the prefix's
    // setting rather than explorer's /desktop option, so that Wine ends with
    // the demo's own exit code.
    StartedProcess start_demo(bool virtual_desktop, const std::vector<std::string>& settings = {})
    {
        if (virtual_desktop) {
            std::string size = std::to_string(SCREEN_WIDTH) + "x" + std::to_string(SCREEN_HEIGHT);
            EXPECT_TRUE(run_ok({"wine", "reg", "add", "HKCU\\Software\\Wine\\Explorer\\Desktops", "/v", "tunnel",
                                "/d", size, "/f"},
                               environment_));
            EXPECT_TRUE(run_ok({"wine", "reg", "add", "HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/d",
                                "tunnel", "/f"},
                               environment_));
        }
        std::vector<std::string> environment = environment_;
        environment.insert(environment.end(), settings.begin(), settings.end());
        return start_process({"wine", "tunnel.exe"}, folder_, environment);
    }

    // Polls until the tunnel fills the rectangle of the screen and moves:
    // two screenshots that show it there and differ there. Returns them.
    std::pair<Screenshot, Screenshot> wait_for_moving_picture(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        Screenshot first;
        Screenshot last = x_wait_for_picture(display_, START_BOUND_SECONDS, [&](const Screenshot& shot) {
            if (shot.pixels.empty() || !shows_tunnel(shot, x0, y0, x1, y1))
                return false;
            if (!first.pixels.empty() && !same_inside(shot, first, x0, y0, x1, y1))
                return true;
            first = shot;
            return false;
        });
        return {first, last};
    }

    // Escape, typed into the demo's own X window once it has the focus.
    void press_escape(const std::string& window_name)
    {
        ProcessResult found = run_process({"xdotool", "search", "--name", window_name}, "/", environment_, 30);
        ASSERT_EQ(found.exit_code, 0) << "no X window named " << window_name;
        std::string window = found.output.substr(0, found.output.find('\n'));
        EXPECT_TRUE(run_ok({"xdotool", "windowfocus", "--sync", window}, environment_));
        EXPECT_TRUE(run_ok({"xdotool", "key", "--window", window, "Escape"}, environment_));
    }

    // Waits for the tunnel to fill the rectangle and move, then ends it with
    // Escape: exit code 0.
    void expect_tunnel_then_escape(StartedProcess& demo, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        auto [first, second] = wait_for_moving_picture(x0, y0, x1, y1);
        if (first.pixels.empty())
            FAIL() << "the tunnel never filled " << x0 << "," << y0 << " to " << x1 << "," << y1
                   << "; the demo said: " << finish_process(demo, 0).output;
        EXPECT_FALSE(same_inside(first, second, x0, y0, x1, y1)) << "the picture did not move";
        press_escape("test");
        ProcessResult run = finish_process(demo, 60);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.exit_code, 0) << run.output;
    }

    std::string exe_;
    std::string folder_;
    std::string display_;
    std::string prefix_;
    std::vector<std::string> environment_;
    XServer x_;
    StartedProcess sound_;
};

// The real DirectDraw modes: Wine draws a 320x200 mode into the top left
// corner of its virtual desktop.
TEST_F(WineRun, ExclusiveModeOf32BitsShowsTheTunnelAndEscapeEndsIt)
{
    StartedProcess demo = start_demo(true, {"TUNNEL_DISPLAY_DEPTHS=32"});
    expect_tunnel_then_escape(demo, 0, 0, 320, 200);
}

TEST_F(WineRun, ExclusiveModeOf16BitsShowsTheTunnelAndEscapeEndsIt)
{
    StartedProcess demo = start_demo(true, {"TUNNEL_DISPLAY_DEPTHS=16"});
    expect_tunnel_then_escape(demo, 0, 0, 320, 200);
}

// Wine's plain X desktop offers no 320x200 mode: the picture fills the 4:3
// screen at the desktop's own mode.
TEST_F(WineRun, WithoutA320x200ModeTheDesktopModeShowsTheTunnelAndEscapeEndsIt)
{
    StartedProcess demo = start_demo(false);
    expect_tunnel_then_escape(demo, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
}

// The mode is set but DirectDraw gives no flipping chain (Wine without
// OpenGL, drivers without DirectDraw hardware): the desktop's mode comes
// back, and with it the picture fills the 4:3 screen.
TEST_F(WineRun, WithoutAFlippingChainTheDesktopModeShowsTheTunnelAndEscapeEndsIt)
{
    StartedProcess demo = start_demo(true, {"TUNNEL_DISPLAY_BACK_BUFFERS=none"});
    expect_tunnel_then_escape(demo, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
}

// The short song passes order 10 and wraps every 2.4 s.
TEST_F(WineRun, UnderANullSinkTheSongIsHeardAndEndsTheDemo)
{
    use_song("--test");
    start_sound_server();
    ASSERT_EQ(sound_streams(), 0);
    // What reaches the sink, as 16-bit samples.
    StartedProcess recording = start_process(
        {"parec", "--device=null.monitor", "--raw", "--format=s16le", "--channels=2", "--rate=44100"}, "/",
        environment_);
    StartedProcess demo = start_demo(true);
    int32_t most_streams = 0;
    auto deadline = Clock::now() + std::chrono::duration<double>(END_BOUND_SECONDS);
    ProcessResult run;
    bool ended = false;
    while (!ended && Clock::now() < deadline) {
        most_streams = std::max(most_streams, sound_streams());
        ended = poll_process(demo, run);
        if (!ended)
            wait_a_little();
    }
    if (!ended)
        run = finish_process(demo, 0);
    kill(recording.pid, SIGTERM);
    std::string heard = finish_process(recording, 30).output;
    EXPECT_EQ(most_streams, 1) << "the demo played nothing into the sound server";
    EXPECT_GT(std::count_if(heard.begin(), heard.end(), [](char c) { return c != 0; }), 44100)
        << "the sink heard silence";
    EXPECT_TRUE(ended) << "still running after " << END_BOUND_SECONDS << " s";
    EXPECT_EQ(run.exit_code, 1) << run.output;
}

TEST_F(WineRun, WithoutASoundDeviceTheSongStillEndsTheDemo)
{
    use_song("--test");
    StartedProcess demo = start_demo(true);
    ProcessResult run = finish_process(demo, END_BOUND_SECONDS);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_code, 1) << run.output;
}

}  // namespace
