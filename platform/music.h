#pragma once

// The music calls the demo makes, under the names it knows them by, on
// libopenmpt (the module player) and the platform's sound output
// (audio.h), plus the offline path that renders a song without any device.
//
// The demo's order: FSOUND_Init, FMUSIC_LoadSong, FSOUND_SetOutput,
// FMUSIC_PlaySong, then FMUSIC_GetOrder and FMUSIC_GetRow every frame. The
// song loops for ever: after its last order it starts again at order 0.
// The position reported is the one being heard, everything between the
// mixing and the ear taken into account as far as the output can tell (a
// sound server's latency, or the device's buffer), so the picture pulses
// with the sound.
//
// All calls belong to one thread, but for music_render of a song that is
// not playing, which touches that song alone: another thread may render
// one song while this one plays or reads others. The mixing runs on the
// output's thread (or on our own clock thread when no device opens) and
// hands the position over through atomics inside this module.

#include <cstddef>
#include <cstdint>

struct AudioFeed;

// A loaded song. A file that is missing or not a module gives a song that
// plays nothing and whose position stays at order 0, row 0.
struct MusicSong;

// The mixing rate the demo asks FSOUND_Init for, which is also the rate
// until one is set, and the capture's.
constexpr int32_t MUSIC_MIX_RATE = 44100;

// FSOUND_SetOutput's choices.
constexpr int32_t MUSIC_OUTPUT_SILENT = 0;  // no device: the song still runs in real time, unheard
constexpr int32_t MUSIC_OUTPUT_DEVICE = 1;  // the system's default audio device (the default)

// Sets the mixing rate (8000 to 192000 Hz, MUSIC_MIX_RATE until set) and
// brings the system's sound up. The channel count and flags are accepted
// and ignored: the module decides its channels. 1 when there is sound, 0
// when there is none or the rate is out of range (the rate then stays).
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

// What is missing from a song that loaded, in one line ("cut short (60000
// of its 125246 bytes): what is missing plays as silence"), or null when
// nothing is known to be missing. A ProTracker-style module (31 samples, a
// tag such as M.K., 4CHN or 12CH) is measured against the size its header
// announces: cut short, it still loads and plays.
const char* music_song_damage(const MusicSong* song);

// Plays the song from its beginning, looping for ever, and stops whatever
// played before. Without a device (none opens, no FSOUND_Init, or output
// 0) it runs silently at the same pace, and music_output_problem says why.
// 1 when it plays, 0 when the song has nothing to play.
int32_t FMUSIC_PlaySong(MusicSong* song);

// The order and row being heard. FMUSIC_GetOrder reads the position, and
// the FMUSIC_GetRow that follows it for the same song answers from that
// reading, so a frame asking for both gets a position the song really had
// even when a row ends between the two calls. Any other FMUSIC_GetRow reads
// the position itself; playing, rendering or freeing the song in between
// drops the reading. For a song that is not playing: where music_render
// goes on, so an offline caller reads the position at the start of the
// audio it renders next. 0 for a null or empty song.
int32_t FMUSIC_GetOrder(MusicSong* song);
int32_t FMUSIC_GetRow(MusicSong* song);

// Called by the display once it has handed a picture on, which the screen
// shows `pictures_later` pictures' time after (0 where the hand-over is the
// showing). The time from the last FMUSIC_GetOrder, which the picture was
// drawn from, to its showing is how late pictures reach the screen, and the
// time since the picture before is how long each stays there (both
// smoothed over the last few). From then on FMUSIC_GetOrder and
// FMUSIC_GetRow report the position that will be heard halfway through the
// time the picture drawn from it stays on the screen, so that each row's
// colours show while it is heard, not a picture's making later.
void music_picture_shown(int32_t pictures_later);

// Renders the next `frames` stereo frames of a song that is not playing, at
// `rate` Hz, 16-bit interleaved left/right, looping like playback. The
// bytes depend only on the file, the rate and the total frames rendered so
// far, never on how the calls split them. An empty song renders silence.
// 0 (buffer untouched) for a null or playing song, a rate out of range or
// a negative count; otherwise 1.
int32_t music_render(MusicSong* song, int32_t rate, int16_t* interleaved, int32_t frames);

// Stops the song if it plays and releases it.
void music_free_song(MusicSong* song);

// Why the playing song is not heard, in one line ("no audio driver (SDL:
// ...)", "the sound device could not be opened (SDL: ...)", "the sound
// output is switched off"), or null while it plays on a device and while
// no song plays.
const char* music_output_problem();

// Where the playing song is, in frames at its mixing rate: how many have
// been mixed for the output, and the one being heard now, from which
// FMUSIC_GetOrder and FMUSIC_GetRow report (below 0 while the start is on
// its way to the ear). Both 0 while no song plays or before the output's
// first report.
struct MusicProgress {
    int64_t mixed;
    int64_t heard;
};
MusicProgress music_progress();

// Stops playback, closes the output and brings the system's sound down,
// and sets the rate and the output back to their defaults. Songs stay
// loaded.
void music_close();

// The sound output under the music calls, and the clock its reports of
// what is heard are read on: the platform's own (audio.h) unless a test
// stands in for them. Plain functions, so that they stay callable while
// static objects are destroyed at exit.
struct MusicOutput {
    bool (*init)();
    bool (*open)(int32_t rate, const AudioFeed& feed);
    void (*close)();
    void (*quit)();
    const char* (*problem)();
    int64_t (*now_ns)();
};

// Closes the sound as music_close does, then plays on `output` from the
// next FSOUND_Init on (nullptr: the platform's own). Returns the output it
// replaces (nullptr: the platform's own).
const MusicOutput* music_use_output(const MusicOutput* output);
