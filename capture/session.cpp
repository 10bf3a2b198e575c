#include "capture/session.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <span>
#include <thread>

#include "capture/encoder.h"
#include "capture/interrupt.h"
#include "demo/driver.h"

namespace {

struct CaptureSession {
    CaptureRun run;
    int64_t tick_reads;
    int64_t done;
    bool pictures_failed;
    std::atomic<bool> sound_failed;
    std::atomic<bool> stop_sound;  // the pictures failed: the sound gives up too
};

CaptureSession Session;

// The pictures' thread mixes one picture's share at a time, at most a
// second's at 1 fps; the sound's thread mixes in blocks of its own.
std::array<int16_t, MUSIC_MIX_RATE * 2> PictureAudio;
std::array<int16_t, 4096 * 2> SoundBlock;
std::array<uint8_t, CAPTURE_MAX_WIDTH * CAPTURE_MAX_HEIGHT * 3> Picture;

int32_t audio_of_picture(int64_t picture, int32_t fps)
{
    return static_cast<int32_t>(capture_audio_before(picture + 1, fps) - capture_audio_before(picture, fps));
}

// Mixes `frames` of the song through `buffer` (interleaved stereo) and
// drops them: the song then reads the position after them.
void skip_audio(MusicSong* song, int64_t frames, std::span<int16_t> buffer)
{
    auto block = static_cast<int64_t>(buffer.size() / 2);
    while (frames > 0) {
        auto n = static_cast<int32_t>(std::min(frames, block));
        music_render(song, MUSIC_MIX_RATE, buffer.data(), n);
        frames -= n;
    }
}

void write_sound()
{
    const CaptureRun& run = Session.run;
    int64_t start = capture_audio_before(run.first, run.fps);
    int64_t left = capture_audio_before(run.first + run.count, run.fps) - start;
    constexpr int32_t block_frames = static_cast<int32_t>(SoundBlock.size() / 2);
    skip_audio(run.sound, start, SoundBlock);
    while (left > 0 && !Session.stop_sound.load() && !interrupt_signal()) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(left, block_frames));
        music_render(run.sound, MUSIC_MIX_RATE, SoundBlock.data(), n);
        if (!encoder_write_audio(SoundBlock.data(), n)) {
            Session.sound_failed.store(true);
            break;
        }
        left -= n;
    }
    encoder_end_sound();
}

// The loop reads the clock once before its first picture, which is the
// demo's start, then once for each picture.
uint32_t session_tick()
{
    int64_t reads = Session.tick_reads++;
    if (reads == 0)
        return 0;
    return capture_picture_tick(Session.run.first + reads - 1, Session.run.fps);
}

int32_t session_order() { return FMUSIC_GetOrder(Session.run.song); }
int32_t session_row() { return FMUSIC_GetRow(Session.run.song); }

int32_t session_present(const Pixel32* frame)
{
    const CaptureRun& run = Session.run;
    // The position was read before this share: mix it to reach the next.
    music_render(run.song, MUSIC_MIX_RATE, PictureAudio.data(), audio_of_picture(run.first + Session.done, run.fps));
    capture_scale_frame(frame, run.size, Picture.data());
    bool written = encoder_write_picture(Picture.data());
    Session.done++;
    if (run.progress)
        run.progress(Session.done);
    if (!written) {
        Session.pictures_failed = true;
        Session.stop_sound.store(true);
        return DEMO_PRESENT_STOP;
    }
    if (Session.sound_failed.load() || interrupt_signal())
        return DEMO_PRESENT_STOP;
    return Session.done == run.count ? DEMO_PRESENT_STOP : 1;
}

}  // namespace

int64_t capture_audio_before(int64_t picture, int32_t fps)
{
    return picture * MUSIC_MIX_RATE / fps;
}

uint32_t capture_picture_tick(int64_t picture, int32_t fps)
{
    return static_cast<uint32_t>(picture * 1000 / fps);
}

CaptureSongScan capture_scan_song(MusicSong* song, int32_t fps, int64_t first, int64_t limit)
{
    CaptureSongScan scan{-1, false};
    int32_t exit_state = 0;
    for (int64_t picture = 0; picture < limit && !interrupt_signal(); picture++) {
        exit_state = demo_next_exit_state(exit_state, FMUSIC_GetOrder(song));
        if (exit_state == 2) {
            scan.length = picture + 1;
            break;
        }
        int32_t frames = audio_of_picture(picture, fps);
        music_render(song, MUSIC_MIX_RATE, PictureAudio.data(), frames);
        if (picture >= first && !scan.audible)
            scan.audible = std::any_of(PictureAudio.begin(), PictureAudio.begin() + 2 * frames,
                                       [](int16_t sample) { return sample != 0; });
    }
    return scan;
}

CaptureMoment capture_moment(MusicSong* song, int64_t picture, int32_t fps)
{
    skip_audio(song, capture_audio_before(picture, fps), PictureAudio);
    return {demo_time_since(0, capture_picture_tick(picture, fps)), FMUSIC_GetOrder(song), FMUSIC_GetRow(song)};
}

int32_t capture_run(const CaptureRun& run)
{
    Session.run = run;
    Session.tick_reads = 0;
    Session.done = 0;
    Session.pictures_failed = false;
    Session.sound_failed.store(false);
    Session.stop_sound.store(false);
    if (run.count <= 0)
        return 1;

    std::thread sound(write_sound);
    skip_audio(run.song, capture_audio_before(run.first, run.fps), PictureAudio);
    const DemoLoopIo io = {session_tick, session_order, session_row, session_present, nullptr};
    demo_run_frames(io, run.logo);
    // The sound's thread may be waiting for ffmpeg to read: ending ffmpeg
    // makes that write fail at once.
    if (interrupt_signal())
        encoder_cancel();
    encoder_end_pictures();
    sound.join();
    return !Session.pictures_failed && !Session.sound_failed.load() && Session.done == run.count &&
           !interrupt_signal();
}
