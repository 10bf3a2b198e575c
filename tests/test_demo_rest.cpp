#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/paths.h"
#include "support/process.h"
#include "support/screenshot.h"
#include "support/songs.h"
#include "support/x11.h"

// The real program full screen on an X server, its window taken off the
// screen for a while, as a window manager does when it is minimised: it
// costs next to nothing meanwhile, shows its pictures again as soon as it is
// back, and ends with its song as a run that was never hidden does.

namespace {

using Clock = std::chrono::steady_clock;

// The ceiling of what the demo may spend while nothing of it shows: its
// song's mixing, and looking at its messages and the song now and then.
constexpr double REST_CPU_PER_SECOND = 0.05;

bool picture_shows(const Screenshot& shot, const ScreenRect& shown)
{
    for (int y = shown.y; y < shown.y + shown.height; y += 7)
        for (int x = shown.x; x < shown.x + shown.width; x += 7)
            if (shot.at(x, y) != 0)
                return true;
    return false;
}

struct DemoRun {
    double seconds = 0;       // from the first picture to the end
    double rest_cpu = -1;     // per second while hidden
    bool shown_again = false;
    bool first_shown = false;
    ProcessResult result;
};

DemoRun run_demo(const std::string& folder, bool hide)
{
    DemoRun run;
    XServer server = x_start(800, 600);
    EXPECT_NE(server.display, "") << "Xvfb did not start";
    if (server.display.empty())
        return run;
    std::vector<std::string> display = {"DISPLAY=" + server.display};
    ScreenRect shown = picture_place(800, 600, false);
    auto shows = [&](const Screenshot& shot) { return !shot.pixels.empty() && picture_shows(shot, shown); };

    StartedProcess demo = start_process({binary_path("tunnel")}, folder, {display[0], "SDL_AUDIODRIVER=dummy"});
    Screenshot first = x_wait_for_picture(server.display, 30, shows);
    Clock::time_point started = Clock::now();
    run.first_shown = shows(first);

    if (hide) {
        ProcessResult found = run_process({"xdotool", "search", "--name", "^test$"}, "/", display, 20);
        std::string window = found.output.substr(0, found.output.find('\n'));
        EXPECT_EQ(run_process({"xdotool", "windowunmap", "--sync", window}, "/", display, 20).exit_code, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        double cpu_from = cpu_seconds(demo.pid);
        Clock::time_point from = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        run.rest_cpu = (cpu_seconds(demo.pid) - cpu_from) / std::chrono::duration<double>(Clock::now() - from).count();

        EXPECT_EQ(run_process({"xdotool", "windowmap", "--sync", window}, "/", display, 20).exit_code, 0);
        Screenshot before = x_screenshot(server.display);
        Screenshot again = x_wait_for_picture(server.display, 2, [&](const Screenshot& shot) {
            return shows(shot) && shot.pixels != before.pixels;
        });
        run.shown_again = shows(again) && again.pixels != before.pixels;
    }

    ProcessResult ended;
    while (!poll_process(demo, ended) && Clock::now() < started + std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    run.result = Clock::now() < started + std::chrono::seconds(60) ? ended : finish_process(demo, 0);
    x_stop(server);
    return run;
}

TEST(DemoRest, CostsNextToNothingWhileHiddenAndGoesOnInStepWithTheSong)
{
    if (!x_programs_installed({"xdotool"}))
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    std::string folder = make_temporary_folder();
    write_file(folder + "/TRALLOX.MOD", read_file(make_song_file("--logo-test")));  // ends the demo after 8 s
    write_file(folder + "/logo.png", read_file(source_path("data/logo.png")));

    DemoRun shown = run_demo(folder, false);
    DemoRun hidden = run_demo(folder, true);
    for (const DemoRun* run : {&shown, &hidden}) {
        // What the demo said tells why, should it never show.
        EXPECT_TRUE(run->first_shown) << "nothing shows; the demo said: " << run->result.output;
        EXPECT_FALSE(run->result.timed_out);
        EXPECT_EQ(run->result.exit_code, 1) << run->result.output;
    }
    EXPECT_GE(hidden.rest_cpu, 0.0);
    EXPECT_LT(hidden.rest_cpu, REST_CPU_PER_SECOND);
    EXPECT_TRUE(hidden.shown_again) << "no picture once the window was back";
    // Each run is timed from its first picture, which is found by reading
    // the screen: a busy machine (the sanitizers, other tests) finds it a
    // few tenths of a second late. A song held while hidden would end the
    // demo 3.5 s late.
    EXPECT_NEAR(hidden.seconds, shown.seconds, 1.0);
    std::printf("[ figures  ] %.3f s of CPU a second while hidden; played %.3f s shown throughout, %.3f s hidden for "
                "3.5 s\n", hidden.rest_cpu, shown.seconds, hidden.seconds);
}

}  // namespace
