#pragma once

// The program's entry and its one thread of control: the set-up of every
// asset and table, the music start, and the frame loop with its clock and
// its end condition.

#include <cstdint>

#include "common/types.h"

// The song position from which on the demo can end: once it has been
// reached, the first frame whose order falls below it again is the last.
constexpr int32_t END_ORDER = 10;

// What the frame loop reads and where its frames go. The demo passes the
// millisecond clock, the music library and the display; the capture program
// and the tests pass their own.
struct DemoLoopIo {
    uint32_t (*tick)();                    // milliseconds, modulo 2^32
    int32_t (*order)();                    // the song position being heard
    int32_t (*row)();
    int32_t (*present)(const Pixel32* frame);  // 1 shown or skipped, 0 dropped, or DEMO_PRESENT_STOP
    // Asked before each frame is drawn: 1 when the display has rested
    // because nobody would see the frame, which is then neither drawn nor
    // presented (the pass's result is 1, as present's for a frame skipped
    // while inactive); 0 to draw and present it. Null: every frame is drawn.
    int32_t (*rest_unseen)();
};

// A present result that ends the loop after its frame: the capture program
// stops on it after a set length or a failed write. The display never
// returns it.
constexpr int32_t DEMO_PRESENT_STOP = -1;

// The animation time: 0.3 units per millisecond since start, from the
// unsigned difference of two tick counts, so it survives the counter's wrap.
int32_t demo_time_since(uint32_t start_tick, uint32_t now);

// 0: order END_ORDER not yet reached; 1: reached; 2: fallen back below it.
int32_t demo_next_exit_state(int32_t exit_state, int32_t order);

// Set-up steps after the display: decodes and quantises the embedded
// texture, fills the IndexedTexture and builds every table. 1 on success,
// 0 when memory runs out.
int32_t demo_prepare_texture_and_tables();

// Runs frames until the song wraps around past END_ORDER, or until present
// returns DEMO_PRESENT_STOP; returns the last present result. Draws with the
// logo (may be null) from order 14 on. The song position and the clock are
// read for every frame, drawn or not, so the loop ends with the song, and
// the first frame drawn after a rest is in step with it.
int32_t demo_run_frames(const DemoLoopIo& io, const Image32* logo);

// The same loop one frame at a time, for a caller that must return between
// frames (a browser's animation callback): begin reads the start tick, each
// step draws and presents one frame and returns 0 after the loop's last.
struct DemoFrameLoop {
    uint32_t start_tick;
    int32_t exit_state;
    int32_t result;  // the last present result
};
DemoFrameLoop demo_begin_frames(const DemoLoopIo& io);
int32_t demo_step_frame(DemoFrameLoop& loop, const DemoLoopIo& io, const Image32* logo);

// Who tells a person that the logo or the song is not there at all: the
// demo itself, or the page, which fetches both and has said already why one
// did not come.
enum class DemoMissingFiles { Say, Said };

// The set-up, in the designed order: opens the display; loads the logo,
// decodes the texture and builds the tables; starts the song (FSOUND_Init,
// FMUSIC_LoadSong, FSOUND_SetOutput, FMUSIC_PlaySong). Says on standard
// error, one line each, what is wrong with the display, a file or the
// sound. 1 when the frames can begin; 0 when the display cannot be opened,
// or when memory runs out (the display is closed again). The first start of
// a process that gets that far loads the files and says what is wrong with
// them; a later one (the page's "play again") keeps them and opens the
// display and starts the song again.
int32_t demo_start(DemoMissingFiles missing);

// After demo_start: the loop's clock, song and display, and the logo (may
// be null).
extern const DemoLoopIo DEMO_SHOW_IO;
const Image32* demo_logo();

// The whole demo. 1 when the display cannot be opened or memory runs out
// while the texture is prepared; after the song has wrapped, the last
// display_present result. Escape and a close request end the process from
// inside the display with 0.
int32_t demo_main();
