// tunnel-capture: the demo rendered to a video at a fixed frame rate, with
// its song mixed offline in step, or a single picture of it. The same
// inputs give the same pictures and samples, byte for byte, run after run.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/encoder.h"
#include "capture/options.h"
#include "capture/progress.h"
#include "capture/scale.h"
#include "capture/session.h"
#include "demo/driver.h"
#include "demo/frame.h"
#include "demo/memory.h"
#include "image/png_loader.h"
#include "platform/music.h"

namespace {

constexpr const char* SONG_FILE = "TRALLOX.MOD";

int fail(const std::string& reason)
{
    std::fprintf(stderr, "tunnel-capture: %s\n", reason.c_str());
    return 1;
}

int capture_picture(const CaptureOptions& options, const Image32* logo)
{
    render_frame(options.time, options.order, options.row, logo);
    CaptureSize size = capture_picture_size(options.scale);
    std::vector<uint8_t> rgb(static_cast<size_t>(size.width) * size.height * 3);
    capture_scale_frame(FrameBuffer.data(), size, rgb.data());
    if (!encoder_write_png(options.output, rgb.data(), size.width, size.height))
        return fail(encoder_error());
    std::fprintf(stderr, "tunnel-capture: wrote %s, %dx%d\n", options.output.c_str(), size.width, size.height);
    return 0;
}

bool song_readable()
{
    std::FILE* f = std::fopen(SONG_FILE, "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

// How many pictures to capture from `first` on: up to the demo's own end,
// or the duration's pictures when they end first. -1 and the reason in
// `error` when there is nothing to capture.
int64_t picture_count(int32_t fps, int64_t first, int64_t duration_pictures, std::string& error)
{
    MusicSong* song = FMUSIC_LoadSong(SONG_FILE);
    if (!song) {
        error = "out of memory while loading " + std::string(SONG_FILE);
        return -1;
    }
    // Without --duration, a song that never wraps after order 10 would
    // run for ever: an hour of it is as far as we look.
    int64_t limit = first + (duration_pictures > 0 ? duration_pictures
                                                   : static_cast<int64_t>(CAPTURE_MAX_SECONDS) * fps);
    int64_t end = capture_demo_length(song, fps, limit);
    music_free_song(song);
    if (end < 0 && duration_pictures > 0)
        return duration_pictures;
    if (end < 0)
        error = "the song does not wrap around after order 10 within an hour: give --duration";
    else if (end <= first) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(end) / fps);
        error = std::string("--start is past the demo's end, ") + seconds + " s in";
    } else
        return end - first;
    return -1;
}

int capture_video(const CaptureOptions& options, const Image32* logo)
{
    int64_t first = std::llround(options.start * options.fps);
    int64_t duration_pictures = std::llround(options.duration * options.fps);
    if (!song_readable()) {
        if (duration_pictures == 0)
            return fail(std::string(SONG_FILE) + " cannot be read, and without its song the demo never ends: "
                        "give --duration");
        std::fprintf(stderr, "tunnel-capture: %s cannot be read: the sound is silent\n", SONG_FILE);
    }
    std::string error;
    int64_t count = picture_count(options.fps, first, duration_pictures, error);
    if (count < 0)
        return fail(error);

    CaptureSize size = capture_picture_size(options.scale);
    std::string ffmpeg = encoder_find_ffmpeg();
    std::string written = options.output;
    int32_t opened;
    if (!ffmpeg.empty()) {
        opened = encoder_open_ffmpeg(ffmpeg, options.output, size.width, size.height, options.fps);
    } else {
        written = std::filesystem::path(options.output).replace_extension().string();
        opened = encoder_open_folder(written, size.width, size.height);
        if (opened)
            std::fprintf(stderr, "tunnel-capture: no ffmpeg on PATH: writing PNG pictures and audio.wav into %s/\n",
                         written.c_str());
    }
    if (!opened)
        return fail(encoder_error());

    MusicSong* song = FMUSIC_LoadSong(SONG_FILE);
    MusicSong* sound = FMUSIC_LoadSong(SONG_FILE);
    int32_t ran = 0;
    if (song && sound) {
        progress_start(count, options.fps);
        ran = capture_run({song, sound, logo, options.fps, first, count, size, progress_update});
        progress_finish();
    }
    int32_t closed = encoder_close();
    double seconds = progress_seconds();
    music_free_song(song);
    music_free_song(sound);
    if (!song || !sound)
        return fail("out of memory while loading " + std::string(SONG_FILE));
    if (!ran || !closed)
        return fail(encoder_error());
    std::fprintf(stderr, "tunnel-capture: wrote %s: %lld pictures of %dx%d at %d fps, %.2f s, in %.1f s\n",
                 written.c_str(), static_cast<long long>(count), size.width, size.height, options.fps,
                 static_cast<double>(count) / options.fps, seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    CaptureOptions options;
    std::string error;
    if (!capture_parse_options(argc - 1, argv + 1, options, error))
        return fail(error);
    if (options.help) {
        std::fputs(CAPTURE_USAGE, stdout);
        return 0;
    }
    // As in the demo: the logo is optional, the texture and tables are not.
    Image32* logo = png_load("logo.png");
    int result = !demo_prepare_texture_and_tables() ? fail("out of memory while preparing the texture")
                 : options.frame                    ? capture_picture(options, logo)
                                                    : capture_video(options, logo);
    std::free(logo);
    return result;
}
