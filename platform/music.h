#pragma once

// The music calls the demo makes, under the names it knows them by, on
// libopenmpt (the module player) and SDL audio (the output), plus the
// offline path that renders a song without any device.
//
// The demo's order: FSOUND_Init, FMUSIC_LoadSong, FSOUND_SetOutput,
// FMUSIC_PlaySong, then FMUSIC_GetOrder and FMUSIC_GetRow every frame. The
// song loops for ever: after its last order it starts again at order 0.
// The position reported is the one being heard, the device's buffering
// taken into account, so the picture pulses with the sound.
//
// All calls belong to one thread. The mixing runs on SDL's audio thread
// (or on our own clock thread when no device opens) and hands the position
// over through atomics inside this module.

#include <cstddef>
#include <cstdint>

// A loaded song. A file that is missing or not a module gives a song that
// plays nothing and whose position stays at order 0, row 0.
struct MusicSong;

// FSOUND_SetOutput's choices.
constexpr int32_t MUSIC_OUTPUT_SILENT = 0;  // no device: the song still runs in real time, unheard
constexpr int32_t MUSIC_OUTPUT_DEVICE = 1;  // the system's default audio device (the default)

// Sets the mixing rate (8000 to 192000 Hz, 44100 until set) and starts
// SDL's audio subsystem. The channel count and flags are accepted and
// ignored: the module decides its channels. 1 when an audio driver is
// there, 0 when it is not or the rate is out of range (the rate then stays).
int32_t FSOUND_Init(int32_t mix_rate, int32_t max_channels, int32_t flags);

// Chooses where the next FMUSIC_PlaySong sends its sound: 0 nowhere (silent
// real time), any other value the default device. Returns 1.
int32_t FSOUND_SetOutput(int32_t output);

// Reads a module file. Never null unless memory runs out.
MusicSong* FMUSIC_LoadSong(const char* name);

// The same load with the file's bytes given in memory (copied).
MusicSong* music_load_song_memory(const uint8_t* data, size_t size);

// Why a loaded song plays nothing, in a few words ("not found", "cannot be
// read: Is a directory", "not a module this player can read"), or null when
// it loaded as a module.
const char* music_song_problem(const MusicSong* song);

// Plays the song from its beginning, looping for ever, and stops whatever
// played before. Without a device (none opens, no FSOUND_Init, or output
// 0) it runs silently at the same pace. 1 when it plays, 0 when the song
// has nothing to play.
int32_t FMUSIC_PlaySong(MusicSong* song);

// The order and row being heard. For a song that is not playing: where
// music_render goes on, so an offline caller reads the position at the
// start of the audio it renders next. 0 for a null or empty song.
int32_t FMUSIC_GetOrder(MusicSong* song);
int32_t FMUSIC_GetRow(MusicSong* song);

// Renders the next `frames` stereo frames of a song that is not playing, at
// `rate` Hz, 16-bit interleaved left/right, looping like playback. The
// bytes depend only on the file, the rate and the total frames rendered so
// far, never on how the calls split them. An empty song renders silence.
// 0 (buffer untouched) for a null or playing song, a rate out of range or
// a negative count; otherwise 1.
int32_t music_render(MusicSong* song, int32_t rate, int16_t* interleaved, int32_t frames);

// Stops the song if it plays and releases it.
void music_free_song(MusicSong* song);

// Stops playback, closes the device and SDL's audio subsystem, and sets the
// rate and the output back to their defaults. Songs stay loaded.
void music_close();

// How far the listener has got, in frames since the start of playback,
// given the last block handed to the output: its first frame, its length,
// the output's latency in frames and the frames of time since the hand-over.
// Before the output's buffer has drained into the speaker the result is
// negative. Never beyond what has been handed over, minus the latency.
int64_t music_heard_frame(int64_t block_start, int32_t block_frames, int32_t latency_frames,
                          int64_t elapsed_frames);
