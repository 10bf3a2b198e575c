#pragma once

// Where a capture's pictures and sound go: into the ffmpeg program through
// two pipes (H.264 and AAC in MP4, nothing written to temporary files), or
// as numbered PNG pictures and one WAV file in a folder, or nowhere (for
// measuring the rest). One capture at a time; its pictures and its sound
// may each come from a thread of their own.

#include <cstdint>
#include <string>

constexpr int32_t CAPTURE_AUDIO_RATE = 44100;  // stereo, 16-bit

// The ffmpeg program found on PATH, or "" when there is none.
std::string encoder_find_ffmpeg();

// Starts `ffmpeg` writing the MP4 file `path` from RGB pictures of the given
// size at `fps` a second and stereo audio at CAPTURE_AUDIO_RATE.
int32_t encoder_open_ffmpeg(const std::string& ffmpeg, const std::string& path, int32_t width, int32_t height,
                            int32_t fps);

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

// Finishes the output: closes the files, or ends ffmpeg's input and waits
// for it. 1 when everything was written.
int32_t encoder_close();

// Why the last call failed.
const std::string& encoder_error();

// A single RGB picture as a PNG file.
int32_t encoder_write_png(const std::string& path, const uint8_t* rgb, int32_t width, int32_t height);
