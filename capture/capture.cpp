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
#include "capture/interrupt.h"
#include "capture/options.h"
#include "capture/output.h"
#include "capture/progress.h"
#include "capture/scale.h"
#include "capture/session.h"
#include "demo/assets.h"
#include "demo/driver.h"
#include "demo/frame.h"
#include "demo/memory.h"
#include "platform/music.h"

namespace {

void say(const std::string& line)
{
    std::fprintf(stderr, "tunnel-capture: %s\n", line.c_str());
}

int fail(const std::string& reason)
{
    say(reason);
    return 1;
}

// The end after a signal: one line, and the shell's code for that signal.
int stopped(const std::string& what_became_of_the_output)
{
    int32_t signal = interrupt_signal();
    say(std::string("stopped by ") + interrupt_name(signal) + what_became_of_the_output);
    return interrupt_exit_code(signal);
}

std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

std::string size_text(uint64_t bytes)
{
    char text[32];
    if (bytes >= 1000000)
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
    return text;
}

// The logo, found and loaded as the demo does; without one the pictures
// have none, as in the demo, and a line says why.
Image32* load_logo()
{
    std::string problem;
    Image32* logo = assets_load_logo(problem);
    if (!problem.empty())
        say(std::string(LOGO_FILE) + ": " + problem + ": the pictures have no logo");
    std::string note = assets_logo_note(logo);
    if (!note.empty())
        say(std::string(LOGO_FILE) + ": " + note);
    return logo;
}

// What is missing from a song that loaded, if anything is known to be.
void say_song_note(const MusicSong* song)
{
    std::string note = assets_song_note(song);
    if (!note.empty())
        say(std::string(SONG_FILE) + ": " + note);
}

const std::string SONG_MEMORY = std::string("out of memory while loading ") + SONG_FILE;

// The picture shown at a moment: the last one that starts at or before it,
// with a millionth of a picture's leeway for seconds written in decimals.
int64_t picture_at(double seconds, int32_t fps)
{
    return static_cast<int64_t>(std::floor(seconds * fps + 1e-6));
}

// The moment the options name: from --at, the demo_time and song position
// the video path gives that picture; 0 with the reason when it is past the
// demo's end or memory runs out.
int32_t moment_at(const CaptureOptions& options, CaptureMoment& moment, std::string& error)
{
    int64_t picture = picture_at(options.at, options.fps);
    // One song to find the demo's end, one to reach the position.
    std::string problem;
    MusicSong* scanned = assets_load_song(problem);
    MusicSong* song = assets_load_song(problem);
    int32_t found = 0;
    if (!scanned || !song)
        error = SONG_MEMORY;
    else {
        if (!problem.empty())
            say(std::string(SONG_FILE) + ": " + problem + ": the song position stays at order 0, row 0");
        say_song_note(song);
        CaptureSongScan scan = capture_scan_song(scanned, options.fps, picture, picture + 1);
        if (scan.length >= 0 && picture >= scan.length)
            error = "--at " + seconds_text(options.at) + " is past the demo's end, " +
                    seconds_text(static_cast<double>(scan.length) / options.fps) + " in";
        else {
            moment = capture_moment(song, picture, options.fps);
            found = 1;
        }
    }
    music_free_song(scanned);
    music_free_song(song);
    return found;
}

int capture_picture(const CaptureOptions& options, const Image32* logo)
{
    CaptureMoment moment{options.time, options.order, options.row};
    std::string error;
    if (options.at >= 0 && !moment_at(options, moment, error))
        return interrupt_signal() ? stopped(" before anything was written") : fail(error);
    if (interrupt_signal())
        return stopped(" before anything was written");

    render_frame(moment.demo_time, moment.order, moment.row, logo);
    CaptureSize size = capture_picture_size(options.scale);
    std::vector<uint8_t> rgb(static_cast<size_t>(size.width) * size.height * 3);
    capture_scale_frame(FrameBuffer.data(), size, rgb.data());
    std::string partial = output_partial(options.output);
    int32_t written = encoder_write_png(partial, rgb.data(), size.width, size.height);
    if (interrupt_signal()) {
        output_discard(options.output);
        return stopped(": the unfinished " + partial + " is removed");
    }
    if (!written || !output_finish(options.output, options.overwrite, error)) {
        output_discard(options.output);
        return fail(written ? error : encoder_error());
    }
    std::string shown = options.at >= 0 ? ", " + seconds_text(options.at) + " in" : "";
    say("wrote " + options.output + ", " + std::to_string(size.width) + "x" + std::to_string(size.height) + shown +
        ": demo_time " + std::to_string(moment.demo_time) + ", order " + std::to_string(moment.order) + ", row " +
        std::to_string(moment.row));
    return 0;
}

// How many pictures to capture from `first` on: up to the demo's own end,
// or the duration's pictures when they end first, with the song's scan;
// `song` is spent. A length of -1 and the reason in `error` when there is
// nothing to capture.
CaptureSongScan capture_span(MusicSong* song, int32_t fps, int64_t first, int64_t duration_pictures,
                             std::string& error)
{
    // Without --duration, a song that never wraps after order END_ORDER would
    // run for ever: an hour of it is as far as we look.
    int64_t limit = first + (duration_pictures > 0 ? duration_pictures
                                                   : static_cast<int64_t>(CAPTURE_MAX_SECONDS) * fps);
    CaptureSongScan scan = capture_scan_song(song, fps, first, limit);
    if (scan.length < 0 && duration_pictures > 0)
        return {duration_pictures, scan.audible};
    if (scan.length < 0)
        error = "the song does not wrap around after order " + std::to_string(END_ORDER) +
                " within an hour: give --duration";
    else if (scan.length <= first)
        error = "--start is past the demo's end, " + seconds_text(static_cast<double>(scan.length) / fps) + " in";
    else
        return {scan.length - first, scan.audible};
    return {-1, false};
}

// Runs the capture into the open encoder and closes it. 1 when all of it
// went out; 0 with the reason in `error`.
int32_t run_and_close(const CaptureOptions& options, const Image32* logo, int64_t first, int64_t count,
                      CaptureSize size, std::string& error)
{
    std::string problem;
    MusicSong* song = assets_load_song(problem);
    MusicSong* sound = assets_load_song(problem);
    int32_t ran = 0;
    if (song && sound) {
        progress_start(count, options.fps);
        ran = capture_run({song, sound, logo, options.fps, first, count, size, progress_update});
        progress_finish();
    }
    int32_t closed = encoder_close();
    music_free_song(song);
    music_free_song(sound);
    if (!song || !sound)
        error = SONG_MEMORY;
    else if (!ran || !closed)
        error = encoder_error();
    return song && sound && ran && closed;
}

// Where a capture goes: the picture or video file, or without ffmpeg the
// folder named after the video without its extension.
struct CaptureTarget {
    std::string ffmpeg;   // "" for a picture, or when there is no ffmpeg
    std::string written;  // the file or the folder
    bool to_folder;
};

CaptureTarget capture_target(const CaptureOptions& options)
{
    if (options.frame)
        return {"", options.output, false};
    std::string ffmpeg = encoder_find_ffmpeg();
    if (!ffmpeg.empty())
        return {ffmpeg, options.output, false};
    return {"", std::filesystem::path(options.output).replace_extension().string(), true};
}

int capture_video(const CaptureOptions& options, const CaptureTarget& target, const Image32* logo)
{
    int64_t first = std::llround(options.start * options.fps);
    int64_t duration_pictures = std::llround(options.duration * options.fps);
    const std::string& written = target.written;
    bool to_folder = target.to_folder;

    std::string why;
    MusicSong* song = assets_load_song(why);
    if (!song)
        return fail(SONG_MEMORY);
    if (!why.empty() && duration_pictures == 0) {
        music_free_song(song);
        return fail(std::string(SONG_FILE) + ": " + why + "; without its song the demo never ends: give --duration");
    }
    if (!why.empty())
        say(std::string(SONG_FILE) + ": " + why + ": the sound is silent");
    say_song_note(song);

    std::string error;
    CaptureSongScan span = capture_span(song, options.fps, first, duration_pictures, error);
    music_free_song(song);
    if (interrupt_signal())
        return stopped(" before anything was written");
    if (span.length < 0)
        return fail(error);
    int64_t count = span.length;
    if (why.empty() && !span.audible)
        say(std::string("warning: ") + SONG_FILE + " mixes to silence from " +
            seconds_text(static_cast<double>(first) / options.fps) + " to " +
            seconds_text(static_cast<double>(first + count) / options.fps) + ": the video has no sound");

    CaptureSize size = capture_picture_size(options.scale);
    std::string partial = output_partial(written);
    int32_t opened = to_folder ? encoder_open_folder(partial, size.width, size.height)
                               : encoder_open_ffmpeg(target.ffmpeg, partial, options.container, options.quality,
                                                     size.width, size.height, options.fps);
    if (!opened) {
        output_discard(written);
        return fail(encoder_error());
    }
    if (to_folder)
        say("no ffmpeg on PATH: writing PNG pictures and audio.wav into " + written + "/");

    int32_t done = run_and_close(options, logo, first, count, size, error);
    if (interrupt_signal()) {
        output_discard(written);
        return stopped(": the unfinished " + partial + " is removed");
    }
    if (!done || !output_finish(written, options.overwrite, error)) {
        output_discard(written);
        return fail(error);
    }
    double seconds = static_cast<double>(count) / options.fps;
    uint64_t bytes = output_size(written);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.2f Mbit/s", static_cast<double>(bytes) * 8 / seconds / 1e6);
    say("wrote " + written + ": " + std::to_string(count) + " pictures of " + std::to_string(size.width) + "x" +
        std::to_string(size.height) + " at " + std::to_string(options.fps) + " fps, " + seconds_text(seconds) +
        ", " + size_text(bytes) + " (" + rate + "), in " + seconds_text(progress_seconds()));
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
        std::fputs(capture_usage().c_str(), stdout);
        return 0;
    }
    CaptureTarget target = capture_target(options);
    std::string problem = output_check(options.output, target.written, target.to_folder, options.overwrite);
    if (!problem.empty())
        return fail(problem);
    interrupt_catch();
    // As in the demo: the logo is optional, the texture and tables are not.
    Image32* logo = load_logo();
    int result = !demo_prepare_texture_and_tables() ? fail("out of memory while preparing the texture")
                 : options.frame                    ? capture_picture(options, logo)
                                                    : capture_video(options, target, logo);
    std::free(logo);
    return result;
}
