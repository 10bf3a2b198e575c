#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/music.h"
#include "support/process.h"

// A PulseAudio server of a test's own, on a null sink at 44.1 kHz and a
// socket in a fresh folder, started with the test and stopped with it; and
// the server's own account of the streams it plays (what pactl list
// sink-inputs shows as their buffer and sink latency), read through a
// libpulse client of the test's own.

struct pa_mainloop;
struct pa_context;

constexpr int32_t PULSE_RATE = 44100;

// One moment: the server's latency for the one stream it plays, and the
// playing song's progress and reported position around it, in frames.
struct PulseReading {
    int64_t server_lag;
    MusicProgress before;
    MusicProgress after;
    int32_t order;
    int32_t row;
};

// The readings of one run, summed up, in frames.
struct PulseFigures {
    int64_t server_lag;   // the ear behind the mixing, as the server says (median)
    int64_t our_lag;      // the reported position behind the mixing (median offset applied)
    int64_t low_offset;   // 10th and 90th percentile of server_lag minus our lag
    int64_t high_offset;
    int32_t readings;
};

// The fixture: each test has a server of its own, at PULSE_SERVER, with the
// stream latency its parameter names (PULSE_LATENCY_MSEC, as a user would
// set it). It skips, saying why, where pulseaudio cannot run.
class PulseTest : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plays the song file as the demo does (FSOUND_Init, FMUSIC_LoadSong,
    // FSOUND_SetOutput, FMUSIC_PlaySong) and waits until the stream flows
    // at its own latency; false, with the test failed, when it does not.
    // The song plays on until the test ends.
    bool play(const std::string& path);

    // Reads the server and the song again and again across the server's
    // cycle of requests. Only readings in which no block was handed over
    // and the frame heard moved less than 2 ms either way (the server
    // answered in time, and no fresh report of its own moved it back) count.
    std::vector<PulseReading> read();

    // Ends the server at once, as a crash would.
    void kill_server();

    // A fresh server in place of the one there was, killed if it still
    // ran; false, with the test failed, when none starts.
    bool restart_server();

    // For each playback stream the server plays: what its queue holds plus
    // what its sink holds, the way from the mixing to the ear, in frames.
    std::vector<int64_t> stream_lags();

    MusicSong* song_ = nullptr;

private:
    // Starts a server in a new folder and points PULSE_SERVER at it: "", or
    // the server's last words when it does not start.
    std::string start_server();
    bool connect();
    void disconnect();

    std::string folder_;
    StartedProcess server_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

// Sums the readings up and prints the figures, named, on one line.
PulseFigures pulse_figures(const char* name, const std::vector<PulseReading>& readings);

double frames_to_ms(int64_t frames);
