#include <gtest/gtest.h>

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

    // Each run on a server of its own: a null sink runs ahead by up to two
    // seconds of silence before its first stream, less before a later one.
    Played play(const std::string& folder, Fault fault)
    {
        Played played;
        if (!restart_server())
            return played;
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
        return played;
    }

    void expect_ends_with_the_song(Fault fault)
    {
        if (run_process({"sh", "-c", "command -v pactl"}, "/", {}, 10).exit_code != 0)
            GTEST_SKIP() << "pactl is not installed (tools/install-deps.sh test installs it)";
        std::string folder = demo_folder();
        Played clean = play(folder, Fault::None);
        Played faulted = play(folder, fault);
        for (const Played* p : {&clean, &faulted}) {
            EXPECT_FALSE(p->run.timed_out);
            EXPECT_EQ(p->run.exit_code, 1);
            EXPECT_EQ(p->run.output, "");
        }
        // From the stream's arrival the song is heard after the sink's first
        // latency, which differs from run to run by a few tenths of a
        // second, as do the silences a busy machine's stream runs dry for:
        // what the comparison catches is a song that stops for good, starts
        // again or runs ahead to what was mixed.
        EXPECT_GT(clean.seconds, 7.5);
        EXPECT_NEAR(faulted.seconds, clean.seconds, 0.5);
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
