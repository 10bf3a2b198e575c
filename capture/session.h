#pragma once

// The demo's own frame loop with its clock and its sound replaced: picture
// n is drawn at tick n * 1000 / fps milliseconds (rounded down) and goes
// out with exactly its share of the song, mixed offline, so a capture
// neither drops nor doubles a frame however long each one takes.

#include <cstdint>

#include "capture/scale.h"
#include "common/types.h"
#include "platform/music.h"

constexpr int32_t CAPTURE_MAX_FPS = 240;

// Stereo frames of audio before picture n: floor(n * 44100 / fps). Picture
// n gets the difference up to picture n + 1, so when fps does not divide
// 44,100 the remainder is spread over the pictures and nothing drifts.
int64_t capture_audio_before(int64_t picture, int32_t fps);

// How many pictures the demo shows from its start until it ends by itself
// (the song wraps after order 10), looking at most `limit` pictures ahead;
// -1 when it has not ended by then. Renders the song's audio to find out:
// `song` must be loaded, not playing and fresh, and is spent afterwards.
int64_t capture_demo_length(MusicSong* song, int32_t fps, int64_t limit);

struct CaptureRun {
    MusicSong* song;       // from FMUSIC_LoadSong, not playing, nothing rendered yet
    const Image32* logo;   // may be null
    int32_t fps;           // 1 to CAPTURE_MAX_FPS
    int64_t first;         // the demo's picture to begin with
    int64_t count;         // pictures to capture, at least 1, not past the demo's end
    CaptureSize size;      // of the scaled pictures
    void (*progress)(int64_t done);  // after every picture; may be null
};

// Runs the demo's frame loop over pictures first to first + count - 1 into
// the open encoder: each picture scaled, then its audio. The song position
// each picture reads is the one at the start of its audio. Needs the
// texture and tables set up. 1 when everything went out; 0 when the
// encoder failed (encoder_error says why), which ends the loop at once.
int32_t capture_run(const CaptureRun& run);
