#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/paths.h"
#include "support/process.h"
#include "support/pulse_server.h"
#include "support/songs.h"

// The real program playing to a PulseAudio server of the test's own, whose
// only sink is removed, or which is killed, 3 s into the song: the demo
// plays on silently and ends with its song, as a run without the fault does.

namespace {

using Clock = std::chrono::steady_clock;

// The song that wraps, and so ends the demo, 8 s after it starts.
std::string demo_folder()
{
    std::string folder = make_temporary_folder();
    write_file(folder + "/TRALLOX.MOD", read_file(make_song_file("--logo-test")));
    write_file(folder + "/logo.png", read_file(source_path("data/logo.png")));
    return folder;
}

enum class Fault { None, SinkRemoved, ServerKilled };

// How long the demo played: from the moment its stream reached the server,
// when the song starts, to its end; and how it ended.
struct Played {
    double seconds = 0;
    ProcessResult run;
};

class DemoSound : public PulseTest {
protected:
    bool streams_playing() { return !stream_lags().empty(); }

    // Each run on a server of its own, whose sink's monitor is recorded
    // with a short latency, as a desktop's sink plays: a null sink runs two
    // seconds of silence ahead while nothing asks for less, and a song that
    // came in meanwhile would start up to that much later, a different
    // amount on each run. The demo starts once that silence has played.
    Played play(const std::string& folder, Fault fault)
    {
        Played played;
        if (!restart_server())
            return played;
        StartedProcess recorder = start_process(
            {"parec", "--device=null.monitor", "--latency-msec=5", "--file-format=wav", folder + "/heard.wav"}, "/", {});
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        StartedProcess demo = start_process({binary_path("tunnel")}, folder, {"SDL_VIDEODRIVER=dummy"});
        Clock::time_point begun = Clock::now();
        while (!streams_playing() && Clock::now() < begun + std::chrono::seconds(20))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Clock::time_point started = Clock::now();
        EXPECT_LT(started, begun + std::chrono::seconds(20)) << "the demo's song never reached the server";

        std::this_thread::sleep_for(std::chrono::seconds(3));
        if (fault == Fault::SinkRemoved) {
            ProcessResult unloaded = run_process({"pactl", "unload-module", "module-null-sink"}, "/", {}, 10);
            EXPECT_EQ(unloaded.exit_code, 0) << unloaded.output;
            EXPECT_FALSE(streams_playing());
        } else if (fault == Fault::ServerKilled) {
            kill_server();
        }
        while (!poll_process(demo, played.run) && Clock::now() < started + std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        played.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (Clock::now() >= started + std::chrono::seconds(60))
            played.run = finish_process(demo, 0);
        kill(recorder.pid, SIGTERM);
        finish_process(recorder, 10);
        return played;
    }

    void expect_ends_with_the_song(Fault fault)
    {
        if (run_process({"sh", "-c", "command -v pactl && command -v parec"}, "/", {}, 10).exit_code != 0)
            GTEST_SKIP() << "pactl or parec is not installed (tools/install-deps.sh test installs them)";
        std::string folder = demo_folder();
        Played clean = play(folder, Fault::None);
        Played faulted = play(folder, fault);
        for (const Played* p : {&clean, &faulted}) {
            EXPECT_FALSE(p->run.timed_out);
            EXPECT_EQ(p->run.exit_code, 1);
            EXPECT_EQ(p->run.output, "");
        }
        // Silences that a busy machine's stream runs dry for delay the song
        // by a little: what the comparison catches is a song that stops for
        // good, starts again or runs ahead to what was mixed.
        EXPECT_GT(clean.seconds, 7.5);
        EXPECT_NEAR(faulted.seconds, clean.seconds, 0.25);
        std::printf("[ figures  ] played %.3f s without the fault, %.3f s with it\n", clean.seconds, faulted.seconds);
    }
};

TEST_P(DemoSound, PlaysOnSilentlyAndEndsWithTheSongWhenTheSinkIsRemoved)
{
    expect_ends_with_the_song(Fault::SinkRemoved);
}

TEST_P(DemoSound, PlaysOnSilentlyAndEndsWithTheSongWhenTheServerIsKilled)
{
    expect_ends_with_the_song(Fault::ServerKilled);
}

INSTANTIATE_TEST_SUITE_P(Latencies, DemoSound, ::testing::Values(40, 250),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

}  // namespace
