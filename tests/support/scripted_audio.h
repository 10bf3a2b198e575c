#pragma once

// A sound output whose every report a test makes, on a clock it scripts:
// while one exists the music calls play on it instead of the platform's
// sound. It opens at once and does nothing by itself; the test mixes the
// playing song with fill() and says what is heard with report(), as an
// output's own thread would. Each read of the clock takes the next of
// `times`, in nanoseconds; the last one stays.

#include <cstdint>
#include <deque>

#include "platform/audio.h"

class ScriptedAudio {
public:
    ScriptedAudio();
    ~ScriptedAudio();
    ScriptedAudio(const ScriptedAudio&) = delete;
    ScriptedAudio& operator=(const ScriptedAudio&) = delete;

    std::deque<int64_t> times;

    // The rate the song plays at while the output is open, 0 while it is not.
    int32_t rate() const { return open_ ? rate_ : 0; }

    // Mixes the next `frames` frames of the playing song; tells the music
    // what is heard.
    void fill(int32_t frames);
    void report(const AudioClock& clock);

    // The output's side of the music calls.
    bool open(int32_t rate, const AudioFeed& feed);
    void close() { open_ = false; }
    int64_t now_ns();

private:
    AudioFeed feed_{};
    int32_t rate_ = 0;
    bool open_ = false;
};

// The first time at or after which `frame` is at the ear, for a report of
// frame 0 at time 0.
int64_t scripted_frame_time(int64_t frame, int32_t rate);
