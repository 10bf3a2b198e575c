#include "capture/session.h"

#include <algorithm>
#include <array>

#include "capture/encoder.h"
#include "demo/driver.h"

namespace {

struct CaptureSession {
    CaptureRun run;
    int64_t tick_reads;
    int64_t done;
    bool failed;
};

CaptureSession Session;

// One picture's audio at the lowest frame rate, 1 a second.
std::array<int16_t, CAPTURE_AUDIO_RATE * 2> Audio;
std::array<uint8_t, CAPTURE_MAX_WIDTH * CAPTURE_MAX_HEIGHT * 3> Picture;

int32_t audio_of_picture(int64_t picture, int32_t fps)
{
    return static_cast<int32_t>(capture_audio_before(picture + 1, fps) - capture_audio_before(picture, fps));
}

void skip_audio(MusicSong* song, int64_t frames)
{
    while (frames > 0) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(frames, CAPTURE_AUDIO_RATE));
        music_render(song, CAPTURE_AUDIO_RATE, Audio.data(), n);
        frames -= n;
    }
}

// The loop reads the clock once before its first picture, which is the
// demo's start, then once for each picture.
uint32_t session_tick()
{
    int64_t reads = Session.tick_reads++;
    if (reads == 0)
        return 0;
    int64_t picture = Session.run.first + reads - 1;
    return static_cast<uint32_t>(picture * 1000 / Session.run.fps);
}

int32_t session_order() { return FMUSIC_GetOrder(Session.run.song); }
int32_t session_row() { return FMUSIC_GetRow(Session.run.song); }

int32_t session_present(const Pixel32* frame)
{
    const CaptureRun& run = Session.run;
    int32_t audio_frames = audio_of_picture(run.first + Session.done, run.fps);
    capture_scale_frame(frame, run.size, Picture.data());
    music_render(run.song, CAPTURE_AUDIO_RATE, Audio.data(), audio_frames);
    bool ok = encoder_write_picture(Picture.data()) && encoder_write_audio(Audio.data(), audio_frames);
    Session.done++;
    if (run.progress)
        run.progress(Session.done);
    if (!ok) {
        Session.failed = true;
        return DEMO_PRESENT_STOP;
    }
    return Session.done == run.count ? DEMO_PRESENT_STOP : 1;
}

}  // namespace

int64_t capture_audio_before(int64_t picture, int32_t fps)
{
    return picture * CAPTURE_AUDIO_RATE / fps;
}

int64_t capture_demo_length(MusicSong* song, int32_t fps, int64_t limit)
{
    int32_t exit_state = 0;
    for (int64_t picture = 0; picture < limit; picture++) {
        exit_state = demo_next_exit_state(exit_state, FMUSIC_GetOrder(song));
        if (exit_state == 2)
            return picture + 1;
        skip_audio(song, audio_of_picture(picture, fps));
    }
    return -1;
}

int32_t capture_run(const CaptureRun& run)
{
    Session = CaptureSession{run, 0, 0, false};
    if (run.count <= 0)
        return 1;
    skip_audio(run.song, capture_audio_before(run.first, run.fps));
    const DemoLoopIo io = {session_tick, session_order, session_row, session_present};
    demo_run_frames(io, run.logo);
    return !Session.failed && Session.done == run.count;
}
