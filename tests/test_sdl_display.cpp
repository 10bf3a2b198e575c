// The display device on the SDL platform, under SDL's offscreen video
// driver: no screen is needed. The software renderer draws into the
// window's own pixels (not into a texture standing in for them), which the
// offscreen driver writes out as a BMP file on every present; the tests read
// the presented picture back from there.

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/display.h"
#include "support/frames.h"
#include "platform/screen.h"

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
        unsetenv("TUNNEL_PIXEL_LAYOUT");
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

    // Every frame pixel at the centre of its scaled place in the 4:3
    // rectangle, to the precision of the layout; black around it.
    static void expect_frame_shown(const SDL_Surface* picture, const std::vector<Pixel32>& frame, const Layout& layout)
    {
        ScreenRect shown = screen_letterbox(picture->w, picture->h);
        auto at = [picture](int x, int y) {
            return *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(picture->pixels) +
                                                      static_cast<ptrdiff_t>(y) * picture->pitch + 4 * x) &
                   0xFFFFFF;
        };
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
                uint32_t actual = at(screen_x, screen_y);
                if (kept(actual) != kept(expected) && ++mismatches <= 5)
                    ADD_FAILURE() << "frame pixel " << x << "," << y << " at " << screen_x << "," << screen_y
                                  << ": shown " << std::hex << actual << ", frame " << expected;
            }
        }
        EXPECT_EQ(mismatches, 0);

        // Every other screen pixel of the rectangle comes from a neighbour
        // of the frame pixel under it, and around the rectangle all is black.
        auto near_frame = [&](int screen_x, int screen_y) {
            int64_t x = (2 * (screen_x - shown.x) + 1) * int64_t{FRAME_WIDTH} / (2 * shown.width);
            int64_t y = (2 * (screen_y - shown.y) + 1) * int64_t{FRAME_HEIGHT} / (2 * shown.height);
            uint32_t actual = kept(at(screen_x, screen_y));
            for (int64_t fy = std::max<int64_t>(y - 1, 0); fy <= std::min<int64_t>(y + 1, FRAME_HEIGHT - 1); fy++) {
                for (int64_t fx = std::max<int64_t>(x - 1, 0); fx <= std::min<int64_t>(x + 1, FRAME_WIDTH - 1); fx++) {
                    if (kept(frame[static_cast<size_t>(fy * FRAME_WIDTH + fx)]) == actual)
                        return true;
                }
            }
            return false;
        };
        for (int y = 0; y < picture->h; y++) {
            for (int x = 0; x < picture->w; x++) {
                bool inside = x >= shown.x && x < shown.x + shown.width && y >= shown.y && y < shown.y + shown.height;
                if (inside) {
                    ASSERT_TRUE(near_frame(x, y)) << "screen pixel " << x << "," << y << " is " << std::hex << at(x, y);
                } else {
                    ASSERT_EQ(at(x, y), 0u) << "bar pixel " << x << "," << y;
                }
            }
        }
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

class SdlLayoutTest : public SdlDisplayTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(SdlLayoutTest, ShowsTheFrameInTheReportedLayout)
{
    setenv("TUNNEL_PIXEL_LAYOUT", GetParam().name, 1);
    ASSERT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 1) << display_error();
    ASSERT_EQ(display_present(frame.data()), 1);
    std::vector<Surface> pictures = presented();
    ASSERT_EQ(pictures.size(), 1u);
    expect_frame_shown(pictures.back().get(), frame, GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, SdlLayoutTest,
                         ::testing::Values(Rgb32, Layout{"bgr32", 8, 8, 8}, Layout{"rgb24", 8, 8, 8},
                                           Layout{"bgr24", 8, 8, 8}, Layout{"rgb565", 5, 6, 5},
                                           Layout{"bgr565", 5, 6, 5}, Layout{"rgb555", 5, 5, 5},
                                           Layout{"bgr555", 5, 5, 5}),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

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

TEST_F(SdlDisplayTest, FailsToOpenWithoutAVideoDriverAndSaysWhy)
{
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    EXPECT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    EXPECT_NE(std::string(display_error()).find("no-such-driver"), std::string::npos) << display_error();
}

TEST_F(SdlDisplayTest, FailsToOpenForAnUnknownLayout)
{
    setenv("TUNNEL_PIXEL_LAYOUT", "rgb48", 1);
    EXPECT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 0);
    EXPECT_NE(std::string(display_error()).find("TUNNEL_PIXEL_LAYOUT"), std::string::npos) << display_error();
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

struct LetterboxCase {
    int32_t output_width;
    int32_t output_height;
    ScreenRect expected;
};

TEST(ScreenLetterbox, FitsTheLargestFourByThreeRectangleInTheMiddle)
{
    const std::vector<LetterboxCase> cases = {
        {1024, 768, {0, 0, 1024, 768}},     // 4:3 fills the screen
        {1920, 1080, {240, 0, 1440, 1080}},  // bars left and right
        {1366, 768, {171, 0, 1024, 768}},    // odd margin: one more pixel on the right
        {1280, 1024, {0, 32, 1280, 960}},    // bars above and below
        {801, 600, {0, 0, 800, 600}},        // a pixel too wide
        {640, 481, {0, 0, 640, 480}},        // a pixel too tall
        {3, 2, {0, 0, 2, 2}},                // never larger than the output
        {0, 0, {0, 0, 0, 0}},                // a window with no area
    };
    for (const LetterboxCase& c : cases) {
        ScreenRect r = screen_letterbox(c.output_width, c.output_height);
        EXPECT_EQ(r.x, c.expected.x) << c.output_width << "x" << c.output_height;
        EXPECT_EQ(r.y, c.expected.y) << c.output_width << "x" << c.output_height;
        EXPECT_EQ(r.width, c.expected.width) << c.output_width << "x" << c.output_height;
        EXPECT_EQ(r.height, c.expected.height) << c.output_width << "x" << c.output_height;
    }
}

}  // namespace
