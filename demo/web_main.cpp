#include <emscripten.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "demo/assets.h"
#include "demo/driver.h"
#include "display/display.h"
#include "platform/kernel.h"
#include "platform/music.h"

// The demo in a web page. The page fetches logo.png and TRALLOX.MOD into
// the working folder before the program starts, then calls in: once per
// show on the click that starts it (a browser plays sound only after a
// gesture), once per animation frame while it runs, and once when it has
// ended. A show ends as the desktop's demo does: by itself when the song
// wraps around, or through Escape or a close request (leaving full
// screen), which close the display and unwind out of web_show_frame where
// the desktop's process would end.

// The mixing rate the design asks the music library for.
constexpr int32_t MIX_RATE = 44100;

struct WebShow {
    bool prepared;  // the logo, the texture and the tables: once per page
    const Image32* logo;
    MusicSong* song;
    DemoFrameLoop loop;
};

static WebShow Show;

static int32_t song_order() { return FMUSIC_GetOrder(Show.song); }
static int32_t song_row() { return FMUSIC_GetRow(Show.song); }

static const DemoLoopIo ShowIo = {GetTickCount, song_order, song_row, display_present};

// A file the page could not fetch is not there at all, and the page has
// said why; one that came but cannot be used is told here, as the desktop
// tells it.
static void say(const char* file, const std::string& problem, const char* consequence)
{
    std::error_code error;
    if (std::filesystem::exists(file, error))
        assets_say(file, problem, consequence);
}

static bool prepare()
{
    std::string problem;
    Show.logo = assets_load_logo(problem);
    say(LOGO_FILE, problem, WITHOUT_LOGO);
    say(LOGO_FILE, assets_logo_note(Show.logo), nullptr);
    if (!demo_prepare_texture_and_tables()) {
        std::fprintf(stderr, "tunnel: out of memory while preparing the texture\n");
        return false;
    }
    return true;
}

// 1 when the show runs; 0 when the display cannot be opened or memory ran
// out, with the reason on standard error.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t web_start_show()
{
    if (!display_open("test", FRAME_WIDTH, FRAME_HEIGHT)) {
        std::fprintf(stderr, "tunnel: cannot open the display: %s\n", display_error());
        return 0;
    }
    if (!Show.prepared) {
        if (!prepare()) {
            display_close();
            return 0;
        }
        Show.prepared = true;
    }
    FSOUND_Init(MIX_RATE, 32, 0);
    if (!Show.song) {
        std::string problem;
        Show.song = assets_load_song(problem);
        say(SONG_FILE, problem, WITHOUT_SONG);
    }
    FSOUND_SetOutput(1);
    FMUSIC_PlaySong(Show.song);
    assets_say_if_unheard();
    Show.loop = demo_begin_frames(ShowIo);
    return 1;
}

// Draws and presents one frame: 1 while the show goes on, 0 after its last.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t web_show_frame()
{
    return demo_step_frame(Show.loop, ShowIo, Show.logo);
}

// Stops the music and closes the display (Escape has closed it already).
// The result is the natural end's exit code: the last present result.
extern "C" EMSCRIPTEN_KEEPALIVE int32_t web_end_show()
{
    music_close();
    display_close();
    return Show.loop.result;
}

// How far the song has been heard, and how far that trails the mixing, in
// milliseconds.
extern "C" EMSCRIPTEN_KEEPALIVE double web_song_heard_ms()
{
    return static_cast<double>(music_progress().heard) * 1000.0 / MIX_RATE;
}

extern "C" EMSCRIPTEN_KEEPALIVE double web_song_lag_ms()
{
    MusicProgress progress = music_progress();
    return static_cast<double>(progress.mixed - progress.heard) * 1000.0 / MIX_RATE;
}

// The position being heard, order in the high 16 bits and row in the low.
extern "C" EMSCRIPTEN_KEEPALIVE uint32_t web_song_position()
{
    return static_cast<uint32_t>(song_order()) << 16 | static_cast<uint32_t>(song_row() & 0xFFFF);
}
