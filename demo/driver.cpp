#include "demo/driver.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo/assets.h"
#include "demo/frame.h"
#include "demo/memory.h"
#include "demo/tables.h"
#include "demo/texture_stream.h"
#include "display/display.h"
#include "image/jpeg_decoder.h"
#include "platform/kernel.h"
#include "platform/music.h"
#include "platform/worker.h"
#include "quantize/palette.h"

// 0.3f: animation units per millisecond.
static constexpr double TIME_SCALE = static_cast<double>(0.3f);

// The window's title and class name, as designed.
static constexpr const char* WINDOW_TITLE = "test";

// FSOUND_Init's software channels and flags, as designed; the player takes
// the module's own channels.
static constexpr int32_t SOUND_CHANNELS = 32;
static constexpr int32_t SOUND_FLAGS = 0;

// What the set-up allocates is held for the whole run; the end of the
// process reclaims it.
struct DemoDriver {
    RgbaPixel* texture_image;
    uint32_t* palette;
    uint8_t* index_image;
    Image32* logo;
    MusicSong* song;
    bool loaded;  // the logo, the texture and tables, and the song: once per process
};

static DemoDriver Demo;

int32_t demo_time_since(uint32_t start_tick, uint32_t now)
{
    return static_cast<int32_t>(TIME_SCALE * static_cast<uint32_t>(now - start_tick));
}

int32_t demo_next_exit_state(int32_t exit_state, int32_t order)
{
    if (order >= END_ORDER && exit_state == 0)
        exit_state = 1;
    if (exit_state == 1 && order < END_ORDER)
        exit_state = 2;
    return exit_state;
}

// The tables depend on nothing else: they are built on the worker while
// the texture is decoded and quantised here.
static void build_tables()
{
    build_radial_table();
    build_angle_table();
    build_grid_offsets();
}

static int32_t prepare_texture()
{
    // The demo prepares once; tests and benchmarks prepare again and again.
    std::free(Demo.texture_image);
    std::free(Demo.palette);
    std::free(Demo.index_image);
    Demo.palette = nullptr;
    Demo.index_image = nullptr;

    Demo.texture_image = jpeg_decode(TextureStream.data(), TEXTURE_STREAM_SIZE);
    if (!Demo.texture_image)
        return 0;
    const uint32_t* texture = Demo.texture_image;

    Demo.palette = build_palette(texture, 256, 256);
    if (!Demo.palette)
        return 0;
    Demo.index_image = map_to_palette(texture, 256, 256, Demo.palette);
    if (!Demo.index_image)
        return 0;
    Palette = Demo.palette;

    for (int32_t k = 0; k < TEXTURE_SIZE; k++) {
        IndexedTexture[k] = Demo.index_image[k];
        IndexedTexture[TEXTURE_SIZE + k] = Demo.index_image[k];
    }
    return 1;
}

int32_t demo_prepare_texture_and_tables()
{
    worker_offer(build_tables);
    int32_t prepared = prepare_texture();
    worker_finish();
    return prepared;
}

DemoFrameLoop demo_begin_frames(const DemoLoopIo& io)
{
    return {io.tick(), 0, 0};
}

int32_t demo_step_frame(DemoFrameLoop& loop, const DemoLoopIo& io, const Image32* logo)
{
    int32_t order = io.order();
    int32_t row = io.row();
    loop.exit_state = demo_next_exit_state(loop.exit_state, order);

    int32_t demo_time = demo_time_since(loop.start_tick, io.tick());
    if (io.rest_unseen && io.rest_unseen()) {
        loop.result = 1;
    } else {
        render_frame(demo_time, order, row, logo);
        loop.result = io.present(FrameBuffer.data());
    }
    return loop.exit_state != 2 && loop.result != DEMO_PRESENT_STOP;
}

int32_t demo_run_frames(const DemoLoopIo& io, const Image32* logo)
{
    DemoFrameLoop loop = demo_begin_frames(io);
    while (demo_step_frame(loop, io, logo)) {
    }
    return loop.result;
}

static int32_t song_order() { return FMUSIC_GetOrder(Demo.song); }
static int32_t song_row() { return FMUSIC_GetRow(Demo.song); }

const DemoLoopIo DEMO_SHOW_IO = {GetTickCount, song_order, song_row, display_present, display_rest_unseen};

const Image32* demo_logo()
{
    return Demo.logo;
}

// Every line about a file, except that a file which is not there at all
// goes unsaid when the page that fetches the files has told of it.
static void say_file(DemoMissingFiles missing, const char* file, const std::string& problem,
                     const char* consequence)
{
    if (missing == DemoMissingFiles::Said && !assets_found(file))
        return;
    assets_say(file, problem, consequence);
}

// The logo, the texture and its tables, in the set-up's order. 0 when
// memory runs out.
static int32_t load_pictures(DemoMissingFiles missing)
{
    std::string problem;
    std::free(Demo.logo);
    Demo.logo = assets_load_logo(problem);
    say_file(missing, LOGO_FILE, problem, WITHOUT_LOGO);
    say_file(missing, LOGO_FILE, assets_logo_note(Demo.logo), nullptr);
    return demo_prepare_texture_and_tables();
}

int32_t demo_start(DemoMissingFiles missing)
{
    if (!display_open(WINDOW_TITLE, FRAME_WIDTH, FRAME_HEIGHT)) {
        std::fprintf(stderr, "tunnel: cannot open the display: %s\n", display_error());
        return 0;
    }
    if (!Demo.loaded && !load_pictures(missing)) {
        display_close();
        std::fprintf(stderr, "tunnel: out of memory while preparing the texture\n");
        return 0;
    }

    FSOUND_Init(MUSIC_MIX_RATE, SOUND_CHANNELS, SOUND_FLAGS);
    if (!Demo.loaded) {
        std::string problem;
        Demo.song = assets_load_song(problem);
        say_file(missing, SONG_FILE, problem, WITHOUT_SONG);
        say_file(missing, SONG_FILE, assets_song_note(Demo.song), nullptr);
        Demo.loaded = true;
    }
    FSOUND_SetOutput(MUSIC_OUTPUT_DEVICE);
    FMUSIC_PlaySong(Demo.song);
    assets_say_if_unheard();
    return 1;
}

int32_t demo_main()
{
    if (!demo_start(DemoMissingFiles::Say))
        return 1;
    int32_t result = demo_run_frames(DEMO_SHOW_IO, Demo.logo);
    display_close();
    return result;
}
