#pragma once

// The demo's own frame loop with its clock and its sound replaced: picture
// n is drawn at tick n * 1000 / fps milliseconds (rounded down) with the
// song position at the start of its share of the sound, and the sound is
// the song mixed offline, so a capture neither drops nor doubles a frame
// however long each one takes.

#include <cstdint>

#include "capture/scale.h"
#include "common/types.h"
#include "platform/music.h"

constexpr int32_t CAPTURE_MAX_FPS = 240;

// Stereo frames of audio before picture n: floor(n * MUSIC_MIX_RATE / fps).
// Picture n's share is the difference up to picture n + 1, so when fps does
// not divide the rate the remainder is spread over the pictures and nothing
// drifts.
int64_t capture_audio_before(int64_t picture, int32_t fps);

// Picture n's clock: n * 1000 / fps milliseconds, rounded down.
uint32_t capture_picture_tick(int64_t picture, int32_t fps);

// What the song tells about a capture before it starts.
struct CaptureSongScan {
    int64_t length;  // pictures the demo shows until it ends by itself, or -1
    bool audible;    // the sound from picture `first` on is not all silence
};

// How many pictures the demo shows from its start until it ends by itself
// (the song wraps after order END_ORDER), looking at most `limit` pictures
// ahead: -1 when it has not ended by then, or when a signal stopped the
// scan. Renders the song's audio to find out: `song` must be loaded, not
// playing and fresh, and is spent afterwards.
CaptureSongScan capture_scan_song(MusicSong* song, int32_t fps, int64_t first, int64_t limit);

// What picture n of a capture shows: its demo_time, and the song position
// at the start of its share of the sound, as the capture's frame loop
// reads them. Renders the song up to there: `song` as above.
struct CaptureMoment {
    int32_t demo_time;
    int32_t order;
    int32_t row;
};
CaptureMoment capture_moment(MusicSong* song, int64_t picture, int32_t fps);

// Both songs are loaded from the same file, not playing, nothing rendered.
struct CaptureRun {
    MusicSong* song;       // rendered picture by picture for the position each one reads
    MusicSong* sound;      // rendered into the output
    const Image32* logo;   // may be null
    int32_t fps;           // 1 to CAPTURE_MAX_FPS
    int64_t first;         // the demo's picture to begin with
    int64_t count;         // pictures to capture, at least 1, not past the demo's end
    CaptureSize size;      // of the scaled pictures
    void (*progress)(int64_t done);  // after every picture; may be null
};

// Runs the demo's frame loop over pictures first to first + count - 1 into
// the open encoder, scaled, while a second thread hands it their sound: the
// song from picture `first`'s share on, up to the end of the last one's.
// The two streams go out independently, so that a reader of both (ffmpeg)
// can take them in any order without either side waiting for the other.
// Needs the texture and tables set up. 1 when everything went out; 0 when
// the encoder failed (encoder_error says why), which ends both at once, or
// when a signal stopped the capture (interrupt_signal says which; ffmpeg is
// then ended already).
int32_t capture_run(const CaptureRun& run);
