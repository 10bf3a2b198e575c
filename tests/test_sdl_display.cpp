// The display device on the SDL platform, under SDL's offscreen video
// driver: no screen is needed. Both ways of presenting draw into the
// window's own pixels: the processor's sharp scaling, and SDL's software
// renderer (not a texture standing in for them), which the offscreen
// driver writes out as a BMP file on every present; the tests read the
// presented picture back from there.

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "display/display.h"
#include "support/frames.h"
#include "support/paths.h"
#include "support/screenshot.h"
#include "support/x11.h"
#include "platform/screen.h"

// SDL loads the system's GL driver (Mesa) for each X server, and for a GL
// renderer, and unloads it at the close. What the driver and libdbus
// allocated stays behind, out of our reach, and the leak checker of the
// sanitized build can even crash on what the driver leaves when it scans at
// exit. It asks this first: a run that loaded GL is not checked for leaks.
// The other offscreen tests, each a run of its own, check the same display
// code.
static bool SystemGlLoaded = false;

extern "C" int __lsan_is_turned_off()
{
    return SystemGlLoaded ? 1 : 0;
}

namespace {

namespace fs = std::filesystem;

struct SurfaceDeleter {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

struct Layout {
    const char* name;
    int red_bits;
    int green_bits;
    int blue_bits;
};

class SdlDisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
        setenv("SDL_VIDEO_OFFSCREEN_SAVE_FRAMES", "1", 1);
        unsetenv("TUNNEL_PIXEL_LAYOUT");
    }

    // The frames are written to the working folder: a fresh one per test.
    void SetUp() override
    {
        previous_folder = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "tunnel-sdl-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        frame_folder = pattern;
        fs::current_path(frame_folder);
    }

    void TearDown() override
    {
        display_close();
        video_set_windowed(0);
        unsetenv("TUNNEL_PIXEL_LAYOUT");
        unsetenv("TUNNEL_PRESENT");
        fs::current_path(previous_folder);
        fs::remove_all(frame_folder);
    }

    // The pictures presented since the last call, oldest first, as 0x00RRGGBB.
    std::vector<Surface> presented()
    {
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(frame_folder))
            files.push_back(entry.path());
        // Named SDL_windowID-FRAME.bmp, the frame number zero-padded.
        std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
            std::string sa = a.filename().string(), sb = b.filename().string();
            return sa.substr(sa.rfind('-')) < sb.substr(sb.rfind('-'));
        });
        std::vector<Surface> pictures;
        for (const fs::path& file : files) {
            Surface loaded(SDL_LoadBMP(file.c_str()));
            EXPECT_TRUE(loaded) << SDL_GetError();
            if (loaded)
                pictures.emplace_back(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_XRGB8888, 0));
            fs::remove(file);
        }
        return pictures;
    }

    // Every frame pixel at the centre of its place in the 4:3 rectangle, to
    // the precision of the layout; every other pixel of the rectangle within
    // the range of the frame pixels around it (edges blend); black around it.
    static void expect_frame_shown(const SDL_Surface* picture, const std::vector<Pixel32>& frame, const Layout& layout)
    {
        Screenshot shot = screenshot_of(picture);
        ScreenRect shown = screen_letterbox(shot.width, shot.height);
        auto kept = [&layout](uint32_t p) {
            uint32_t r = (p >> 16 & 0xFF) >> (8 - layout.red_bits);
            uint32_t g = (p >> 8 & 0xFF) >> (8 - layout.green_bits);
            uint32_t b = (p & 0xFF) >> (8 - layout.blue_bits);
            return r << 16 | g << 8 | b;
        };
        int mismatches = 0;
        for (int32_t y = 0; y < FRAME_HEIGHT; y++) {
            int screen_y = shown.y + static_cast<int>((2 * y + 1) * static_cast<int64_t>(shown.height) / (2 * FRAME_HEIGHT));
            for (int32_t x = 0; x < FRAME_WIDTH; x++) {
                int screen_x = shown.x + static_cast<int>((2 * x + 1) * static_cast<int64_t>(shown.width) / (2 * FRAME_WIDTH));
                Pixel32 expected = frame[static_cast<size_t>(y) * FRAME_WIDTH + x];
                uint32_t actual = shot.at(screen_x, screen_y);
                if (kept(actual) != kept(expected) && ++mismatches <= 5)
                    ADD_FAILURE() << "frame pixel " << x << "," << y << " at " << screen_x << "," << screen_y
                                  << ": shown " << std::hex << actual << ", frame " << expected;
            }
        }
        EXPECT_EQ(mismatches, 0);

        auto within_neighbours = [&](int screen_x, int screen_y) {
            int64_t x = (2 * (screen_x - shown.x) + 1) * int64_t{FRAME_WIDTH} / (2 * shown.width);
            int64_t y = (2 * (screen_y - shown.y) + 1) * int64_t{FRAME_HEIGHT} / (2 * shown.height);
            uint32_t actual = kept(shot.at(screen_x, screen_y));
            for (int shift : {0, 8, 16}) {
                uint32_t channel = actual >> shift & 0xFF, low = 0xFF, high = 0;
                for (int64_t fy = std::max<int64_t>(y - 1, 0); fy <= std::min<int64_t>(y + 1, FRAME_HEIGHT - 1); fy++)
                    for (int64_t fx = std::max<int64_t>(x - 1, 0); fx <= std::min<int64_t>(x + 1, FRAME_WIDTH - 1); fx++) {
                        uint32_t c = kept(frame[static_cast<size_t>(fy * FRAME_WIDTH + fx)]) >> shift & 0xFF;
                        low = std::min(low, c);
                        high = std::max(high, c);
                    }
                if (channel + 1 < low || channel > high + 1)
                    return false;
            }
            return true;
        };
        for (int y = shown.y; y < shown.y + shown.height; y++)
            for (int x = shown.x; x < shown.x + shown.width; x++)
                ASSERT_TRUE(within_neighbours(x, y)) << "screen pixel " << x << "," << y << " is " << std::hex << shot.at(x, y);
        expect_black_around(shot, shown);
    }

    static Screenshot screenshot_of(const SDL_Surface* picture)
    {
        Screenshot shot;
        shot.width = picture->w;
        shot.height = picture->h;
        for (int y = 0; y < picture->h; y++)
            for (int x = 0; x < picture->w; x++)
                shot.pixels.push_back(*reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(picture->pixels) +
                                                                         static_cast<ptrdiff_t>(y) * picture->pitch + 4 * x) &
                                      0xFFFFFF);
        return shot;
    }

    static uint32_t window_id()
    {
        uint32_t found = 0;
        for (uint32_t id = 1; id < 256; id++) {
            if (SDL_GetWindowFromID(id))
                found = id;
        }
        return found;
    }

    static void push_window_event(uint8_t event)
    {
        SDL_Event sdl_event = {};
        sdl_event.type = SDL_WINDOWEVENT;
        sdl_event.window.windowID = window_id();
        sdl_event.window.event = event;
        ASSERT_EQ(SDL_PushEvent(&sdl_event), 1) << SDL_GetError();
    }

    static void push_key(SDL_Keycode key)
    {
        SDL_Event sdl_event = {};
        sdl_event.type = SDL_KEYDOWN;
        sdl_event.key.windowID = window_id();
        sdl_event.key.state = SDL_PRESSED;
        sdl_event.key.keysym.sym = key;
        ASSERT_EQ(SDL_PushEvent(&sdl_event), 1) << SDL_GetError();
    }

    fs::path previous_folder;
    fs::path frame_folder;
    std::vector<Pixel32> frame = varied_frame();
};

constexpr Layout Rgb32 = {"rgb32", 8, 8, 8};

void PrintTo(const Layout& layout, std::ostream* out)
{
    *out << layout.name;
}

// The two ways of presenting, as TUNNEL_PRESENT names them.
const auto BothPresenters = ::testing::Values("gpu", "cpu");

class SdlLayoutTest : public SdlDisplayTest,
                      public ::testing::WithParamInterface<std::tuple<Layout, const char*>> {};

TEST_P(SdlLayoutTest, ShowsTheFrameInTheReportedLayout)
{
    auto [layout, presenter] = GetParam();
    setenv("TUNNEL_PIXEL_LAYOUT", layout.name, 1);
    setenv("TUNNEL_PRESENT", presenter, 1);
    ASSERT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 1) << display_error();
    ASSERT_EQ(display_present(frame.data()), 1);
    std::vector<Surface> pictures = presented();
    ASSERT_EQ(pictures.size(), 1u);
    expect_frame_shown(pictures.back().get(), frame, layout);
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, SdlLayoutTest,
                         ::testing::Combine(::testing::Values(Rgb32, Layout{"bgr32", 8, 8, 8}, Layout{"rgb24", 8, 8, 8},
                                                              Layout{"bgr24", 8, 8, 8}, Layout{"rgb565", 5, 6, 5},
                                                              Layout{"bgr565", 5, 6, 5}, Layout{"rgb555", 5, 5, 5},
                                                              Layout{"bgr555", 5, 5, 5}),
                                            BothPresenters),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

TEST_F(SdlDisplayTest, KeepsTheScreenSaverOffWhileOpen)
{
    ASSERT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 1) << display_error();
    EXPECT_FALSE(SDL_IsScreenSaverEnabled());
    display_close();
    EXPECT_FALSE(SDL_WasInit(SDL_INIT_VIDEO)) << "the video subsystem is held after close";
}

TEST_F(SdlDisplayTest, DrawsOnlyWhileTheWindowIsActive)
{
    ASSERT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 1) << display_error();
    ASSERT_EQ(display_present(frame.data()), 1);
    ASSERT_EQ(presented().size(), 1u);

    push_window_event(SDL_WINDOWEVENT_FOCUS_LOST);
    push_key(SDLK_a);  // swallowed
    EXPECT_EQ(display_present(frame.data()), 1);
    EXPECT_EQ(presented().size(), 0u);

    push_window_event(SDL_WINDOWEVENT_FOCUS_GAINED);
    frame[0] = 0xFFFFFF;
    EXPECT_EQ(display_present(frame.data()), 1);
    std::vector<Surface> pictures = presented();
    ASSERT_EQ(pictures.size(), 1u);
    expect_frame_shown(pictures.back().get(), frame, Rgb32);
}

TEST_F(SdlDisplayTest, RestoresTheBackBufferAfterADeviceReset)
{
    ASSERT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 1) << display_error();
    SDL_Event reset = {};
    reset.type = SDL_RENDER_DEVICE_RESET;
    ASSERT_EQ(SDL_PushEvent(&reset), 1);
    ASSERT_EQ(display_present(frame.data()), 1);
    std::vector<Surface> pictures = presented();
    ASSERT_EQ(pictures.size(), 1u);
    expect_frame_shown(pictures.back().get(), frame, Rgb32);
}

// A window: the largest multiple of 320x240 in four fifths of the screen
// at first (the offscreen driver's screen is 1024x768), then whatever size
// it is given; the picture always fills its 4:3 rectangle with pixels of
// even size. Only a rectangle that is a whole multiple of the frame both
// ways shows pure nearest neighbour.
class SdlPresenterTest : public SdlDisplayTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SdlPresenterTest, AWindowShowsEvenPixelsAtAnySize)
{
    setenv("TUNNEL_PRESENT", GetParam(), 1);
    video_set_windowed(1);
    ASSERT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 1) << display_error();
    ASSERT_EQ(display_present(frame.data()), 1);
    std::vector<Surface> pictures = presented();
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0]->w, 640);
    EXPECT_EQ(pictures[0]->h, 480);

    struct Size {
        int width, height;
    };
    for (Size size : {Size{1920, 1080}, Size{1280, 960}, Size{800, 600}, Size{1600, 1200}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        SDL_SetWindowSize(SDL_GetWindowFromID(window_id()), size.width, size.height);
        ScreenRect shown = screen_letterbox(size.width, size.height);
        bool whole_multiple = shown.width % FRAME_WIDTH == 0 && shown.height % FRAME_HEIGHT == 0;
        for (bool columns : {true, false}) {
            std::vector<Pixel32> stripes = columns ? column_stripes() : row_stripes();
            ASSERT_EQ(display_present(stripes.data()), 1);
            pictures = presented();
            ASSERT_EQ(pictures.size(), 1u);
            Screenshot shot = screenshot_of(pictures[0].get());
            ASSERT_EQ(shot.width, size.width);
            ASSERT_EQ(shot.height, size.height);
            expect_even_stripes(shot, shown, columns);
            expect_black_around(shot, shown);
            if (whole_multiple)
                expect_nearest_neighbour(shot, shown, stripes);
        }
        if (whole_multiple) {
            ASSERT_EQ(display_present(frame.data()), 1);
            pictures = presented();
            ASSERT_EQ(pictures.size(), 1u);
            expect_nearest_neighbour(screenshot_of(pictures[0].get()), shown, frame);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothPresenters, SdlPresenterTest, BothPresenters,
                         [](const auto& info) { return std::string(info.param); });

// Left to choose, the display presents by the processor wherever the
// renderer SDL gives draws in software: its own software renderer, or
// OpenGL on a software rasteriser (here Mesa's llvmpipe through EGL). The
// processor paints the black bars only when the window's pixels are new:
// when the window was made or changed size, or the window system lost what
// it showed; every other present sends only the picture's rectangle.
TEST_F(SdlDisplayTest, ASoftwareRendererLeavesThePictureToTheProcessor)
{
    for (const char* driver : {"software", "opengl", "opengles2"}) {
        SCOPED_TRACE(driver);
        setenv("SDL_RENDER_DRIVER", driver, 1);
        SystemGlLoaded = true;
        video_set_windowed(1);
        ASSERT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 1) << display_error();
        SDL_Window* window = SDL_GetWindowFromID(window_id());
        SDL_SetWindowSize(window, 1000, 600);
        ASSERT_EQ(display_present(frame.data()), 1);
        ScreenRect shown = screen_letterbox(1000, 600);
        ASSERT_GT(shown.x, 1);
        auto mark_the_bar = [&] {
            SDL_Surface* pixels = SDL_GetWindowSurface(window);
            ASSERT_NE(pixels, nullptr);
            *static_cast<uint32_t*>(pixels->pixels) = 0xFFFFFF;
        };
        mark_the_bar();
        ASSERT_EQ(display_present(frame.data()), 1);
        presented();
        EXPECT_EQ(*static_cast<uint32_t*>(SDL_GetWindowSurface(window)->pixels), 0xFFFFFFu)
            << "the bars painted again";

        push_window_event(SDL_WINDOWEVENT_EXPOSED);
        ASSERT_EQ(display_present(frame.data()), 1);
        std::vector<Surface> pictures = presented();
        ASSERT_EQ(pictures.size(), 1u);
        expect_frame_shown(pictures[0].get(), frame, Rgb32);

        mark_the_bar();
        SDL_SetWindowSize(window, 1000, 640);
        ASSERT_EQ(display_present(frame.data()), 1);
        pictures = presented();
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0]->h, 640);
        expect_frame_shown(pictures[0].get(), frame, Rgb32);
        display_close();
    }
    setenv("SDL_RENDER_DRIVER", "software", 1);
}

// Full screen the demo rests while another program has the keyboard; in a
// window it plays on beside them, and rests only while it cannot be seen.
TEST_F(SdlDisplayTest, AWindowPlaysOnWithoutTheKeyboardFocus)
{
    video_set_windowed(1);
    ASSERT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 1) << display_error();
    push_window_event(SDL_WINDOWEVENT_FOCUS_LOST);
    EXPECT_EQ(display_present(frame.data()), 1);
    EXPECT_EQ(presented().size(), 1u);

    push_window_event(SDL_WINDOWEVENT_MINIMIZED);
    EXPECT_EQ(display_present(frame.data()), 1);
    EXPECT_EQ(presented().size(), 0u);
    push_window_event(SDL_WINDOWEVENT_RESTORED);
    EXPECT_EQ(display_present(frame.data()), 1);
    EXPECT_EQ(presented().size(), 1u);
}

// The offscreen driver has no vsync: the flips are paced to the screen's
// rate (60 Hz when it reports none) instead of running as fast as they can.
// The bound is a least time, which a busy machine only lengthens.
TEST_F(SdlDisplayTest, FlipsWithoutVsyncArePacedToTheRefreshRate)
{
    // In a small window, without writing every picture out, a flip takes a
    // fraction of a period.
    unsetenv("SDL_VIDEO_OFFSCREEN_SAVE_FRAMES");
    video_set_windowed(1);
    ASSERT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 1) << display_error();
    constexpr int flips = 13;
    ASSERT_EQ(display_present(frame.data()), 1);
    auto start = std::chrono::steady_clock::now();
    for (int i = 1; i < flips; i++)
        ASSERT_EQ(display_present(frame.data()), 1);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    setenv("SDL_VIDEO_OFFSCREEN_SAVE_FRAMES", "1", 1);
    EXPECT_GE(seconds, (flips - 1) / 60.0 * 0.9) << "12 flips in " << seconds << " s";
}

TEST_F(SdlDisplayTest, FailsToOpenWithoutAVideoDriverAndSaysWhy)
{
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    EXPECT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    EXPECT_NE(std::string(display_error()).find("no-such-driver"), std::string::npos) << display_error();
}

// With no screen to reach and no driver named, the display fails to open,
// and the reason says what to do.
TEST_F(SdlDisplayTest, FailsToOpenWithNoScreenToReach)
{
    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("DISPLAY");
    EXPECT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 0);
    std::string no_server = display_error();
    display_close();
    setenv("DISPLAY", ":999", 1);
    EXPECT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 0);
    std::string unreachable = display_error();

    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (display.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", display.c_str(), 1);
    EXPECT_NE(no_server.find("neither DISPLAY nor WAYLAND_DISPLAY is set"), std::string::npos) << no_server;
    EXPECT_NE(unreachable.find("cannot be reached"), std::string::npos) << unreachable;
}

TEST_F(SdlDisplayTest, FailsToOpenForAnUnknownLayoutOrWayToPresent)
{
    for (const char* variable : {"TUNNEL_PIXEL_LAYOUT", "TUNNEL_PRESENT"}) {
        setenv(variable, "rgb48", 1);
        EXPECT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 0);
        EXPECT_NE(std::string(display_error()).find(variable), std::string::npos) << display_error();
        display_close();
        unsetenv(variable);
    }
}

// Escape and the two ways a window is asked to close end the process with 0.
TEST_F(SdlDisplayTest, EscapeAndCloseRequestsEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::pair<const char*, std::function<void()>>> requests = {
        {"escape", [] { push_key(SDLK_ESCAPE); }},
        {"quit", [] {
             SDL_Event quit = {};
             quit.type = SDL_QUIT;
             SDL_PushEvent(&quit);
         }},
        {"window close", [] { push_window_event(SDL_WINDOWEVENT_CLOSE); }},
    };
    for (const auto& [name, request] : requests) {
        SCOPED_TRACE(name);
        ASSERT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 1) << display_error();
        EXPECT_EXIT(
            {
                request();
                display_present(frame.data());
                std::fprintf(stderr, "display_present returned\n");
                std::_Exit(3);
            },
            ::testing::ExitedWithCode(0), "");
        display_close();
    }
}

// On a real X server (Xvfb, no window manager) at the screen sizes people
// have: full screen and in a window, presented by the graphics card's way
// (here Mesa's software GL) and by the processor, the stripes show evenly,
// read back from the screen itself.
class SdlOnXTest : public ::testing::TestWithParam<std::tuple<bool, const char*>> {
protected:
    void SetUp() override
    {
        if (!x_programs_installed())
            GTEST_SKIP() << "Xvfb is not installed";
        setenv("SDL_VIDEODRIVER", "x11", 1);
        unsetenv("SDL_RENDER_DRIVER");
        unsetenv("SDL_VIDEO_OFFSCREEN_SAVE_FRAMES");
        unsetenv("TUNNEL_PIXEL_LAYOUT");
        unsetenv("TUNNEL_PRESENT");
    }

    void TearDown() override
    {
        display_close();
        video_set_windowed(0);
        unsetenv("TUNNEL_PRESENT");
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("SDL_VIDEO_OFFSCREEN_SAVE_FRAMES", "1", 1);
    }
};

TEST_P(SdlOnXTest, ShowsEvenPixels)
{
    auto [windowed, presenter] = GetParam();
    setenv("TUNNEL_PRESENT", presenter, 1);
    struct Size {
        int width, height;
    };
    for (Size screen : {Size{1920, 1080}, Size{1280, 960}, Size{800, 600}}) {
        std::string name = std::to_string(screen.width) + "x" + std::to_string(screen.height);
        SCOPED_TRACE(name);
        XServer server = x_start(screen.width, screen.height);
        ASSERT_NE(server.display, "") << "Xvfb did not start";
        setenv("DISPLAY", server.display.c_str(), 1);
        video_set_windowed(windowed ? 1 : 0);
        SystemGlLoaded = true;
        ASSERT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 1) << display_error();

        ScreenRect shown = picture_place(screen.width, screen.height, windowed);
        for (bool columns : {true, false}) {
            std::vector<Pixel32> stripes = columns ? column_stripes() : row_stripes();
            // The centres of frame pixels (1, 0) and (0, 1): white and black
            // for columns, black and white for rows, never both black.
            auto centre = [&](const Screenshot& shot, int x, int y) {
                return shot.at(shown.x + (2 * x + 1) * shown.width / (2 * FRAME_WIDTH),
                               shown.y + (2 * y + 1) * shown.height / (2 * FRAME_HEIGHT));
            };
            uint32_t white = 0xFFFFFF;
            Screenshot shot = x_wait_for_picture(server.display, 60, [&](const Screenshot& shot) {
                return centre(shot, 1, 0) == (columns ? white : 0) && centre(shot, 0, 1) == (columns ? 0 : white);
            }, [&] {
                for (int i = 0; i < 3; i++)
                    display_present(stripes.data());
            });
            save_png(shot, binary_path(std::string("shot-stripes-") + (windowed ? "window-" : "full-") + presenter + "-" +
                                       name + ".png"));
            expect_even_stripes(shot, shown, columns);
            expect_black_around(shot, shown);
        }
        display_close();
        x_stop(server);
    }
}

INSTANTIATE_TEST_SUITE_P(FullScreenAndWindow, SdlOnXTest, ::testing::Combine(::testing::Bool(), BothPresenters),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Window_" : "FullScreen_") +
                                    std::get<1>(info.param);
                         });

}  // namespace
