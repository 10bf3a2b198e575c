// The display device's steps, fallbacks and results, over the scripted platform.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "display/display.h"
#include "support/frames.h"
#include "support/scripted_platform.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Runs the display functions against a scripted platform that logs each operation as a string,
// with a refused one marked "refused". A test sets the script's flags, opens the display, usually
// empties the log, makes one call and compares the whole log, so a missing, extra or misplaced
// step fails it. The flags that steer an open have to be set before display_open. Messages queued
// by the test are taken later, when display_present or display_rest_unseen empties the queue. The
// display keeps its state outside the fixture, so loops that open it repeatedly must close it on
// each pass.
constexpr PixelFormat RGB32 = {PIXEL_FORMAT_RGB, 32, 0xFF0000, 0xFF00, 0xFF};
constexpr PixelFormat RGB24 = {PIXEL_FORMAT_RGB, 24, 0xFF0000, 0xFF00, 0xFF};
// Five bits of red, six of green and five of blue, from the top down.
constexpr PixelFormat RGB565 = {PIXEL_FORMAT_RGB, 16, 0xF800, 0x7E0, 0x1F};

// The log of an open in which nothing is refused: the greatest depth and the longer chain are
// tried first and taken. The screen saver is switched off last, so an open that fails earlier has
// not touched it. The fallback test cuts this log by position, five entries before the mode and
// three after the chain, and has to change along with it.
const std::vector<std::string> OpenCalls = {
    "load_library",
    "find_create",
    "create_device",
    "create_window test",
    "set_cooperative_level exclusive",
    "set_display_mode 320x200x32",
    "create_flip_chain 2",
    "get_back_buffer",
    "get_pixel_format",
    "screen_saver off",
};

// Mostly the open's steps undone from the end, with two exceptions: the device is released before
// the window although the window was created after it, and the screen saver comes last both ways.
const std::vector<std::string> CloseCalls = {
    "release_chain",  "restore_display_mode", "set_cooperative_level normal", "release_device",
    "destroy_window", "free_library",         "screen_saver on",
};

// The display's active flag outlives each test, as it outlives a close:
// a test that needs to know it starts from an explicit notice.
class DisplayTest : public ::testing::Test {
protected:
    // Emptying the log drops the open's calls but not the activation notice the open leaves in the
    // queue. Unless that is withheld, the first present afterwards therefore begins with "activate
    // 1".
    void open_and_forget()
    {
        ASSERT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 1) << display_error();
        platform.calls.clear();
    }

    // Runs even when an assertion ended the test early, and before the members are destroyed, so
    // the platform still exists during the close.
    void TearDown() override { display_close(); }

    ScriptedPlatform platform;
    std::vector<Pixel32> frame = varied_frame();
};

TEST_F(DisplayTest, OpensAndClosesInTheStepsOrder)
{
    ASSERT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 1);
    EXPECT_THAT(platform.calls, ElementsAreArray(OpenCalls));

    platform.calls.clear();
    display_close();
    EXPECT_THAT(platform.calls, ElementsAreArray(CloseCalls));
}

// A refused depth or chain is followed by the next one down; the layout the
// mode reports picks the converter, whatever depth was asked for.
struct FallbackCase {
    std::vector<int32_t> refused_depths;
    // The longest chain the platform grants: 1 refuses a chain of 2 and grants one of 1, while 0
    // refuses both.
    uint32_t most_back_buffers;
    PixelFormat reported;
    std::vector<std::string> mode_and_chain_calls;
    // In memory order, lowest byte first. In 5-6-5, 0x123456 becomes red 0x12 >> 3 = 2, green 0x34
    // >> 2 = 13 and blue 0x56 >> 3 = 10, which pack to 0x11AA and are stored as AA 11.
    std::vector<uint8_t> first_pixel_bytes;  // of 0x123456
};

TEST_F(DisplayTest, FallsBackToLesserDepthsAndOneBackBuffer)
{
    const std::vector<FallbackCase> cases = {
        {{}, 2, RGB32, {"set_display_mode 320x200x32", "create_flip_chain 2"}, {0x56, 0x34, 0x12, 0x00}},
        {{32},
         2,
         RGB24,
         {"set_display_mode 320x200x32 refused", "set_display_mode 320x200x24", "create_flip_chain 2"},
         {0x56, 0x34, 0x12}},
        {{32, 24},
         1,
         RGB565,
         {"set_display_mode 320x200x32 refused", "set_display_mode 320x200x24 refused", "set_display_mode 320x200x16",
          "create_flip_chain 2 refused", "create_flip_chain 1"},
         {0xAA, 0x11}},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.mode_and_chain_calls.front());
        platform.refused_depths = c.refused_depths;
        platform.most_back_buffers = c.most_back_buffers;
        platform.pixel_format = c.reported;
        platform.calls.clear();
        ASSERT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 1);

        // Skips the five steps up to the cooperative level and drops the last three (back buffer,
        // pixel format, screen saver), which leaves the mode and chain attempts however many there
        // were.
        std::vector<std::string> mode_and_chain(platform.calls.begin() + 5, platform.calls.end() - 3);
        EXPECT_THAT(mode_and_chain, ElementsAreArray(c.mode_and_chain_calls));

        frame[0] = 0x123456;
        ASSERT_EQ(display_present(frame.data()), 1);
        std::vector<uint8_t> first(platform.back_buffer.begin(),
                                   platform.back_buffer.begin() + static_cast<ptrdiff_t>(c.first_pixel_bytes.size()));
        EXPECT_THAT(first, ElementsAreArray(c.first_pixel_bytes));
        display_close();
    }
}

// Each failing step ends the open at once, with 0: what the steps before
// obtained is given back, last first, and the screen saver left alone. The
// next open then starts from nothing, as a page's "play again" does in the
// same process, and a close after the failure has nothing left to release.
struct RefusalCase {
    const char* name;
    std::function<void(ScriptedPlatform&)> script;
    // The entry at which the open gives up; whatever follows must be a release. Where the platform
    // answers but the display rejects the layout, this is a plain "get_pixel_format" without
    // "refused".
    const char* last_call;
    std::vector<std::string> released;
};

// Used for each failure from the cooperative level on. The display mode is restored even when none
// was set yet, because the release does not depend on how far the open got past the window.
const std::vector<std::string> ReleaseDevice = {"restore_display_mode", "set_cooperative_level normal",
                                                "release_device", "destroy_window", "free_library"};

std::vector<std::string> release_chain_and_device()
{
    std::vector<std::string> calls = {"release_chain"};
    calls.insert(calls.end(), ReleaseDevice.begin(), ReleaseDevice.end());
    return calls;
}

// The script back to every operation succeeding.
void lift_refusals(ScriptedPlatform& p)
{
    // Every field that a refusal case changes must be reset here, or the reopening that follows
    // the case fails too. The lock's refusal is absent because no case sets it.
    p.refuse_library = p.refuse_create_entry = p.refuse_device = p.refuse_cooperative_level = false;
    p.refused_depths.clear();
    p.most_back_buffers = 2;
    p.refuse_back_buffer = p.refuse_pixel_format = false;
    p.pixel_format = RGB32;
}

TEST_F(DisplayTest, EveryRefusalFailsTheOpenGivesBackWhatItHadAndLetsTheNextOpenStartAfresh)
{
    const std::vector<RefusalCase> cases = {
        {"library", [](ScriptedPlatform& p) { p.refuse_library = true; }, "load_library refused",
         {"destroy_window none"}},
        {"entry", [](ScriptedPlatform& p) { p.refuse_create_entry = true; }, "find_create refused",
         {"destroy_window none", "free_library"}},
        {"device", [](ScriptedPlatform& p) { p.refuse_device = true; }, "create_device refused",
         {"destroy_window none", "free_library"}},
        {"cooperative level", [](ScriptedPlatform& p) { p.refuse_cooperative_level = true; },
         "set_cooperative_level exclusive refused", ReleaseDevice},
        {"every depth", [](ScriptedPlatform& p) { p.refused_depths = {32, 24, 16}; },
         "set_display_mode 320x200x16 refused", ReleaseDevice},
        {"every chain", [](ScriptedPlatform& p) { p.most_back_buffers = 0; }, "create_flip_chain 1 refused",
         ReleaseDevice},
        {"back buffer", [](ScriptedPlatform& p) { p.refuse_back_buffer = true; }, "get_back_buffer refused",
         release_chain_and_device()},
        {"pixel format", [](ScriptedPlatform& p) { p.refuse_pixel_format = true; }, "get_pixel_format refused",
         release_chain_and_device()},
        {"not RGB", [](ScriptedPlatform& p) { p.pixel_format.flags = 0; }, "get_pixel_format",
         release_chain_and_device()},
        {"15 bits", [](ScriptedPlatform& p) { p.pixel_format = {PIXEL_FORMAT_RGB, 15, 0x7C00, 0x3E0, 0x1F}; },
         "get_pixel_format", release_chain_and_device()},
        {"16 bits 4-4-4", [](ScriptedPlatform& p) { p.pixel_format = {PIXEL_FORMAT_RGB, 16, 0xF00, 0xF0, 0xF}; },
         "get_pixel_format", release_chain_and_device()},
        {"32 bits, odd masks",
         [](ScriptedPlatform& p) { p.pixel_format = {PIXEL_FORMAT_RGB, 32, 0xFF000000, 0xFF0000, 0xFF00}; },
         "get_pixel_format", release_chain_and_device()},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.script(platform);
        platform.calls.clear();
        EXPECT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 0);
        EXPECT_STRNE(display_error(), "");
        auto refusal = std::find(platform.calls.begin(), platform.calls.end(), c.last_call);
        // Has to stop the test here: without the entry there is no position after it from which to
        // read the releases.
        ASSERT_NE(refusal, platform.calls.end());
        EXPECT_THAT(std::vector<std::string>(refusal + 1, platform.calls.end()), ElementsAreArray(c.released));
        EXPECT_THAT(platform.calls, Not(Contains(StartsWith("screen_saver"))));

        // Nothing of the failed open is left: not the window, of which the
        // platform allows one at a time.
        lift_refusals(platform);
        platform.calls.clear();
        ASSERT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 1) << display_error();
        // Comparing with the full list shows that the library, device and window are all obtained
        // anew, none being taken as left over from the failed open.
        EXPECT_THAT(platform.calls, ElementsAreArray(OpenCalls));
        display_close();
    }

    platform.refuse_pixel_format = true;
    ASSERT_EQ(display_open("test", FRAME_WIDTH, FRAME_HEIGHT), 0);
    platform.calls.clear();
    display_close();
    // A close after a failed open still asks for the window's destruction and switches the screen
    // saver on, but repeats no other release.
    EXPECT_THAT(platform.calls, ElementsAre("destroy_window none", "screen_saver on"));
}

TEST_F(DisplayTest, PresentsAfterThePumpAndPlacesEachRowAtThePitch)
{
    platform.pixel_format = RGB24;
    // Makes the pitch 320 * 3 + 7 = 967 bytes, so row 1 starts at byte 967 and not 960. A copy
    // that ignored the pitch would put every row after the first in the wrong place.
    platform.extra_pitch = 7;
    open_and_forget();

    ASSERT_EQ(display_present(frame.data()), 1);
    // The notice is handled before the surface is touched, so the frame that finds it in the queue
    // is already drawn. Restoring comes before locking.
    EXPECT_THAT(platform.calls, ElementsAre("activate 1", "restore_surface", "lock", "unlock", "flip", "sleep 0"));

    const size_t row_bytes = FRAME_WIDTH * 3;
    ASSERT_EQ(platform.pitch, static_cast<int32_t>(row_bytes) + 7);
    for (int32_t y = 0; y < FRAME_HEIGHT; y++) {
        const uint8_t* row = platform.back_buffer.data() + static_cast<size_t>(y) * platform.pitch;
        for (int32_t x = 0; x < FRAME_WIDTH; x++) {
            Pixel32 p = frame[static_cast<size_t>(y) * FRAME_WIDTH + x];
            // Blue lies at the lowest address, then green, then red: 0x123456 is stored as 56 34
            // 12.
            ASSERT_EQ(row[3 * x + 0], p & 0xFF) << x << "," << y;
            ASSERT_EQ(row[3 * x + 1], (p >> 8) & 0xFF) << x << "," << y;
            ASSERT_EQ(row[3 * x + 2], (p >> 16) & 0xFF) << x << "," << y;
        }
        // The scripted buffer holds 0xEE where nothing has been written, so the seven bytes after
        // each row's 960 must still hold it.
        for (size_t gap = row_bytes; gap < row_bytes + 7; gap++)
            ASSERT_EQ(row[gap], 0xEE) << "gap byte " << gap << " of row " << y;
    }
}

TEST_F(DisplayTest, AFailedLockDropsTheFrameWithNoUnlockFlipOrSleep)
{
    platform.refuse_lock = true;
    open_and_forget();

    EXPECT_EQ(display_present(frame.data()), 0);
    EXPECT_THAT(platform.calls, ElementsAre("activate 1", "restore_surface", "lock refused"));
    EXPECT_TRUE(std::all_of(platform.back_buffer.begin(), platform.back_buffer.end(), [](uint8_t b) { return b == 0xEE; }));
}

TEST_F(DisplayTest, WhileInactiveEmptiesTheQueueDrawsNothingAndSleeps)
{
    // Keeps the open from queuing its own notice, so the inactive one queued below is the first to
    // be taken.
    platform.withhold_activation = true;
    open_and_forget();
    platform.queue_message(MESSAGE_ACTIVATE_APP, 0);
    platform.queue_message(MESSAGE_KEY_DOWN, 'A');
    platform.queue_message(MESSAGE_SET_CURSOR);
    platform.queue_message(0x0F);

    EXPECT_EQ(display_present(frame.data()), 1);
    // Taking a message logs one entry and the window procedure's reaction, if it has one, logs the
    // next: the cursor message gives "set_cursor" and then "hide_cursor". The call returns 1
    // although nothing is drawn, as being inactive is not a failure.
    EXPECT_THAT(platform.calls, ElementsAre("activate 0", "key 65", "set_cursor", "hide_cursor", "message 15",
                                            "default_window_proc 15", "sleep 1"));
    EXPECT_THAT(platform.queue, IsEmpty());
    EXPECT_TRUE(std::all_of(platform.back_buffer.begin(), platform.back_buffer.end(), [](uint8_t b) { return b == 0xEE; }));

    // The next notice brings the drawing back.
    platform.calls.clear();
    platform.queue_message(MESSAGE_ACTIVATE_APP, 1);
    EXPECT_EQ(display_present(frame.data()), 1);
    EXPECT_THAT(platform.calls, ElementsAre("activate 1", "restore_surface", "lock", "unlock", "flip", "sleep 0"));
}

// Asked before a frame is drawn: while inactive it rests;
// once a notice in the queue makes the application active, it leaves the
// surfaces alone and says a frame would be shown.
TEST_F(DisplayTest, RestUnseenEmptiesTheQueueAndRestsOnlyWhileInactive)
{
    platform.withhold_activation = true;
    open_and_forget();
    platform.queue_message(MESSAGE_ACTIVATE_APP, 0);
    platform.queue_message(MESSAGE_KEY_DOWN, 'A');
    EXPECT_EQ(display_rest_unseen(), 1);
    // Rests for 10 where an inactive present sleeps for 1; the result 1 tells the caller that the
    // frame need not be drawn.
    EXPECT_THAT(platform.calls, ElementsAre("activate 0", "key 65", "sleep 10"));
    EXPECT_THAT(platform.queue, IsEmpty());

    platform.calls.clear();
    platform.queue_message(MESSAGE_ACTIVATE_APP, 1);
    EXPECT_EQ(display_rest_unseen(), 0);
    EXPECT_THAT(platform.calls, ElementsAre("activate 1"));
}

struct WindowProcCase {
    uint32_t message;
    uintptr_t wparam;
    // 0x5EED is what the scripted default procedure returns, so it shows that its answer is handed
    // back unchanged.
    intptr_t result;
    // Calling the procedure directly bypasses the queue, so no entry for taking the message
    // appears, only what the procedure itself does.
    std::vector<std::string> calls;
};

TEST_F(DisplayTest, WindowProcedureHandlesItsMessagesAndPassesOnTheRest)
{
    open_and_forget();
    const std::vector<WindowProcCase> cases = {
        {MESSAGE_KEY_DOWN, 'A', 0, {}},
        {MESSAGE_KEY_DOWN, 0x11A, 0, {}},  // low byte 26: not Escape
        {MESSAGE_KEY_DOWN, KEY_OTHER, 0, {}},
        {MESSAGE_SET_CURSOR, 0, 0, {"hide_cursor"}},
        {MESSAGE_ACTIVATE_APP, 1, 0, {}},
        {0x0F, 0, 0x5EED, {"default_window_proc 15"}},
        {0x101, 27, 0x5EED, {"default_window_proc 257"}},  // a key going up is not a key press
    };
    for (const WindowProcCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "message " << c.message << ", wparam " << c.wparam);
        platform.calls.clear();
        EXPECT_EQ(display_window_proc(nullptr, c.message, c.wparam, 0), c.result);
        EXPECT_THAT(platform.calls, ElementsAreArray(c.calls));
    }
}

// Escape (by the low 8 bits of the key) and a close request close the
// display and end the process with 0 from inside display_present.
TEST_F(DisplayTest, EscapeAndCloseEndTheProcessWithTheDisplayClosed)
{
    // Written as one string because the child's log is read from its standard error and matched as
    // a pattern.
    const std::string close_calls =
        "release_chain; restore_display_mode; set_cooperative_level normal; release_device; "
        "destroy_window; free_library; screen_saver on;";
    const std::vector<std::pair<uint32_t, uintptr_t>> messages = {
        {MESSAGE_KEY_DOWN, KEY_ESCAPE},
        {MESSAGE_KEY_DOWN, 0x100 | KEY_ESCAPE},
        {MESSAGE_CLOSE, 0},
    };
    for (auto [message, wparam] : messages) {
        SCOPED_TRACE(::testing::Message() << "message " << message << ", wparam " << wparam);
        platform.queue.clear();  // what the child took is still here
        open_and_forget();
        platform.queue_message(message, wparam);
        // The log keeps the whole key value, although only its low byte decides: 0x100 | 27 is
        // logged as "key 283" and still counts as Escape.
        const std::string taken = message == MESSAGE_CLOSE ? "close" : "key " + std::to_string(wparam);
        // The present runs in a child process, since it ends the process it is in. The child's log
        // starts with "activate 1" because the open's notice was queued ahead of the message.
        EXPECT_EXIT(display_present(frame.data()), ::testing::ExitedWithCode(0),
                    "exit 0: activate 1; " + taken + "; " + close_calls + "\n");
        // The child closed only its own copy; here the display is still open and must be closed
        // before the next pass opens it.
        display_close();
    }
}

}  // namespace
