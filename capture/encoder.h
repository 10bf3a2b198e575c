#pragma once

// Where a capture's pictures and sound go: into the ffmpeg program through
// two pipes (a video file, nothing written to temporary files), or as
// numbered PNG pictures and one WAV file in a folder, or nowhere (for
// measuring the rest). One capture at a time; its pictures and its sound
// may each come from a thread of their own.

#include <array>
#include <cstdint>
#include <string>

#include "platform/music.h"

// The ffmpeg program found on PATH, or "" when there is none.
std::string encoder_find_ffmpeg();

// The video files ffmpeg writes for us, named by their extension: H.264
// and AAC in .mp4 (plays everywhere), H.264 and FLAC (the sound exactly as
// mixed) in .mkv, VP9 and Opus in .webm (for web pages).
enum class VideoContainer { mp4, mkv, webm };

// The container that the name's extension asks for (.mp4, .mkv or .webm,
// in any case); 0 when it names none of them.
int32_t encoder_container(const std::string& path, VideoContainer& container);

// x264's presets, fastest first: each is slower than the one before and
// makes a smaller file at the same quality.
constexpr std::array<const char*, 10> ENCODER_PRESETS = {
    "ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow", "placebo",
};
constexpr int32_t ENCODER_MAX_CRF = 51;

// H.264's settings: x264's constant rate factor (0 lossless to 51, lower
// is better and larger) and its preset.
struct VideoQuality {
    int32_t crf;
    const char* preset;
};

// The last CRF before the texture's single pixels visibly smear, at the
// preset beyond which slower ones gain nothing on this texture: measured on
// the demo, see the README.
constexpr VideoQuality DEFAULT_QUALITY = {22, "medium"};

// Starts `ffmpeg` writing the video file `path` in `container` from RGB
// pictures of the given size at `fps` a second and 16-bit stereo audio at
// MUSIC_MIX_RATE. `quality` is for H.264 (.mp4 and .mkv).
int32_t encoder_open_ffmpeg(const std::string& ffmpeg, const std::string& path, VideoContainer container,
                            VideoQuality quality, int32_t width, int32_t height, int32_t fps);

// Writes 000000.png, 000001.png, ... and audio.wav into `folder`, which is
// made when missing and must be empty when it is there.
int32_t encoder_open_folder(const std::string& folder, int32_t width, int32_t height);

// Takes everything and keeps nothing.
int32_t encoder_open_discard(int32_t width, int32_t height);

// One picture, width x height 8-bit RGB, top row first.
int32_t encoder_write_picture(const uint8_t* rgb);

// `frames` stereo frames, 16-bit, left then right.
int32_t encoder_write_audio(const int16_t* interleaved, int32_t frames);

// No more pictures, or no more sound: each stream's end reaches ffmpeg as
// soon as it comes, since ffmpeg may wait for one before it reads the
// other (when it probes its inputs, and when it interleaves by time).
void encoder_end_pictures();
void encoder_end_sound();

// Ends ffmpeg at once, so that no write waits for it any more: the video
// stays unfinished and encoder_close fails. Safe while the other stream's
// thread is writing; nothing for the other outputs.
void encoder_cancel();

// Finishes the output: closes the files, or ends ffmpeg's input and waits
// for it (ending it at once when a signal is noted meanwhile). 1 when
// everything was written.
int32_t encoder_close();

// Why the last call failed.
const std::string& encoder_error();

// A single RGB picture as a PNG file.
int32_t encoder_write_png(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height);
