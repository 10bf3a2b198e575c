#pragma once

// The sound output under the music calls of music.h: where the frames the
// music module mixes go, and how far the listener has got. Each platform
// folder implements the five audio_ functions for its system's sound; the
// arithmetic at the end is shared.
//
// The output pulls: on a thread of its own it asks the feed to fill the
// next frames, in order, and tells it as often as it can what is being
// heard, in the one form every system can give: "at this moment of the
// steady clock, this frame was at the listener's ear". A PulseAudio stream
// knows it from the server's timing, SDL from its buffer's length, waveOut
// from waveOutGetPosition, Web Audio from its output timestamp. The music
// module carries it forward at the mixing rate until the next report.

#include <chrono>
#include <cstdint>
#include <limits>

// What the listener hears: frames count from the first one the output took.
struct AudioClock {
    int64_t time_ns;  // audio_now_ns() when this was so
    int64_t heard;    // the frame at the ear then; below 0 while the start is still on its way
    int64_t limit;    // the frame the listener cannot pass before the output takes more
};

// Both called on the output's thread only, never at the same time.
struct AudioFeed {
    void (*fill)(int16_t* interleaved, int32_t frames);  // stereo, left then right
    void (*heard)(const AudioClock& clock);
};

// Brings the system's sound up. false, with audio_problem() saying why,
// when there is none.
bool audio_init();

// Starts playing 16-bit stereo at `rate` Hz, pulling from `feed` until
// audio_close. false, with audio_problem() saying why, when no output opens.
bool audio_open(int32_t rate, const AudioFeed& feed);

// Stops the output; the feed is not called again once this returns.
void audio_close();

// Closes the output and brings the system's sound down again.
void audio_quit();

// Why the last audio_init or audio_open failed, in one line; empty
// when it did not.
const char* audio_problem();

// The clock every report is read on.
inline int64_t audio_now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int64_t NS_PER_SECOND = 1'000'000'000;

// value × numerator / denominator rounded down, for numerator and
// denominator whose product fits in 63 bits. No step can overflow, so
// frame counts of any length of play convert: a value below 0 counts as 0,
// a result beyond 64 bits is INT64_MAX.
constexpr int64_t audio_rescale(int64_t value, int64_t numerator, int64_t denominator)
{
    if (value <= 0)
        return 0;
    int64_t whole = value / denominator;
    int64_t part = value % denominator * numerator / denominator;
    if (whole > (std::numeric_limits<int64_t>::max() - part) / numerator)
        return std::numeric_limits<int64_t>::max();
    return whole * numerator + part;
}

// When frame `frames` is due, in nanoseconds from the start, at `rate` Hz.
constexpr int64_t audio_frames_to_ns(int64_t frames, int32_t rate)
{
    return audio_rescale(frames, NS_PER_SECOND, rate);
}

// The frame at the listener's ear at `now_ns`: the report carried forward
// at the rate, never back before it and never past its limit.
constexpr int64_t audio_heard_frame(const AudioClock& clock, int64_t now_ns, int32_t rate)
{
    int64_t elapsed = audio_rescale(now_ns - clock.time_ns, rate, NS_PER_SECOND);
    return elapsed >= clock.limit - clock.heard ? clock.limit : clock.heard + elapsed;
}

// Where the listener was when the output was lost mid-song (its device or
// its sound server gone).
struct AudioLost {
    int64_t since_ns;  // audio_now_ns() then
    int64_t heard;     // the frame at the ear then
};

// The song goes on unheard from where the listener was, at its pace, as it
// does without a device, so that the picture still follows it to its end:
// called by the output's thread every block or so, this mixes the frames
// due into `scratch` (block_frames stereo frames) and reports them heard.
// `taken` counts the frames taken from the feed so far.
inline void audio_go_on_unheard(const AudioFeed& feed, const AudioLost& lost, int32_t rate, int64_t& taken,
                                int16_t* scratch, int32_t block_frames)
{
    int64_t now = audio_now_ns();
    int64_t heard = lost.heard + audio_rescale(now - lost.since_ns, rate, NS_PER_SECOND);
    while (taken < heard + block_frames) {
        feed.fill(scratch, block_frames);
        taken += block_frames;
    }
    feed.heard({now, heard, heard + block_frames});
}
