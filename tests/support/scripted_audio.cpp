/*
 * Stands in for the audio device, so that a test decides when sound is requested, what the clock
 * reads and what is reported as heard. The music code calls plain functions, which pass on to the
 * one live object through a static pointer. Fills and reports take effect only after the output
 * has been opened.
 */
#include "support/scripted_audio.h"

#include <vector>

#include "platform/music.h"

static ScriptedAudio* Current = nullptr;

static bool scripted_init() { return true; }
static bool scripted_open(int32_t rate, const AudioFeed& feed) { return Current->open(rate, feed); }
static void scripted_close() { Current->close(); }
static void scripted_quit() {}
static const char* scripted_problem() { return ""; }
static int64_t scripted_now_ns() { return Current->now_ns(); }

static constexpr MusicOutput SCRIPTED_OUTPUT = {scripted_init,  scripted_open,    scripted_close,
                                                scripted_quit, scripted_problem, scripted_now_ns};

ScriptedAudio::ScriptedAudio()
{
    Current = this;
    music_use_output(&SCRIPTED_OUTPUT);
}

ScriptedAudio::~ScriptedAudio()
{
    // The table's functions dereference Current, so the output is withdrawn before the pointer is
    // cleared.
    music_use_output(nullptr);
    Current = nullptr;
}

bool ScriptedAudio::open(int32_t rate, const AudioFeed& feed)
{
    feed_ = feed;
    rate_ = rate;
    open_ = true;
    return true;
}

int64_t ScriptedAudio::now_ns()
{
    // The last time stays and repeats: 5 and 9 give 5, 9, 9. An empty script gives 0.
    int64_t now = times.empty() ? 0 : times.front();
    if (times.size() > 1)
        times.pop_front();
    return now;
}

void ScriptedAudio::fill(int32_t frames)
{
    // Two samples a frame; the sound is thrown away.
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    if (open_)
        feed_.fill(pcm.data(), frames);
}

void ScriptedAudio::report(const AudioClock& clock)
{
    if (open_)
        feed_.heard(clock);
}

int64_t scripted_frame_time(int64_t frame, int32_t rate)
{
    // Rounds up, so that converting back does not land one frame early: frame 1 at 44100 Hz is
    // 22676 ns, as 22675 ns would still count as frame 0.
    return (frame * NS_PER_SECOND + rate - 1) / rate;
}
