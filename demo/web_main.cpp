#include <emscripten.h>

#include "demo/driver.h"
#include "display/display.h"
#include "platform/music.h"

// The demo in a web page (page/). The page fetches logo.png and TRALLOX.MOD
// into the working folder before the program starts, then calls in: once
// per show on the click that starts it (a browser plays sound only after a
// gesture), once per animation frame while it runs, and once when it has
// ended. A show ends as the desktop's demo does: by itself when the song
// wraps around, or through Escape or a close request (leaving full
// screen), which close the display and unwind out of web_show_frame where
// the desktop's process would end.

static DemoFrameLoop Loop;

// 1 when the show runs; 0 when the display cannot be opened or memory ran
// out, with the reason on standard error. A file the page could not fetch
// is not there at all, and the page has said why.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t web_start_show()
{
    if (!demo_start(DemoMissingFiles::Said))
        return 0;
    Loop = demo_begin_frames(DEMO_SHOW_IO);
    return 1;
}

// Draws and presents one frame: 1 while the show goes on, 0 after its last.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t web_show_frame()
{
    return demo_step_frame(Loop, DEMO_SHOW_IO, demo_logo());
}

// Stops the music and closes the display (Escape has closed it already).
// The result is the natural end's exit code: the last present result.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t web_end_show()
{
    music_close();
    display_close();
    return Loop.result;
}

// How far the song has been heard, and how far that trails the mixing, in
// milliseconds.
extern "C" EMSCRIPTEN_KEEPALIVE double web_song_heard_ms()
{
    return static_cast<double>(music_progress().heard) * 1000.0 / MUSIC_MIX_RATE;
}

extern "C" EMSCRIPTEN_KEEPALIVE double web_song_lag_ms()
{
    MusicProgress progress = music_progress();
    return static_cast<double>(progress.mixed - progress.heard) * 1000.0 / MUSIC_MIX_RATE;
}

// The position being heard, order in the high 16 bits and row in the low.
// The order is asked first, so that the row comes from the same reading.
extern "C" EMSCRIPTEN_KEEPALIVE uint32_t web_song_position()
{
    int32_t order = DEMO_SHOW_IO.order();
    int32_t row = DEMO_SHOW_IO.row();
    return static_cast<uint32_t>(order) << 16 | static_cast<uint32_t>(row & 0xFFFF);
}
