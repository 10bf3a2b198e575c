#include <gtest/gtest.h>

#include <vector>

#include <zlib.h>

#include "demo/driver.h"
#include "demo/frame.h"
#include "demo/memory.h"

namespace {

// A scripted song position, clock and display for the frame loop.
struct Script {
    std::vector<int32_t> orders;
    std::vector<int32_t> results;  // present results, the last one repeating
    std::vector<bool> unseen;      // the passes whose frame nobody would see; none when empty
    uint32_t start_tick = 0;
    uint32_t ms_per_frame = 16;

    size_t passes = 0;  // of the loop, frames drawn or not
    size_t frames = 0;  // presented
    size_t tick_reads = 0;
    std::vector<uint32_t> frame_checksums;
};

Script script;

uint32_t frame_checksum()
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(FrameBuffer.data()), FRAME_PIXELS * 4));
}

uint32_t scripted_tick()
{
    // The first read is the start; each frame reads once more.
    return script.start_tick + static_cast<uint32_t>(script.tick_reads++) * script.ms_per_frame;
}

int32_t scripted_order() { return script.orders.at(script.passes); }
int32_t scripted_row() { return static_cast<int32_t>(script.passes % 64); }

int32_t scripted_present(const Pixel32* frame)
{
    EXPECT_EQ(frame, FrameBuffer.data());
    script.frame_checksums.push_back(frame_checksum());
    size_t i = std::min(script.frames++, script.results.size() - 1);
    script.passes++;
    return script.results[i];
}

int32_t scripted_rest_unseen()
{
    if (script.passes >= script.unseen.size() || !script.unseen[script.passes])
        return 0;
    script.passes++;
    return 1;
}

constexpr DemoLoopIo scripted_io = { scripted_tick, scripted_order, scripted_row, scripted_present, scripted_rest_unseen };


class Driver : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(demo_prepare_texture_and_tables(), 1); }
    void SetUp() override { script = Script {}; }
};

TEST_F(Driver, EndsOnTheFirstFrameBelowTenAfterTenWasReached)
{
    struct Case {
        std::vector<int32_t> orders;
        std::vector<int32_t> results;
        size_t frames;
        int32_t result;
    };
    const Case cases[] = {
        { { 0, 5, 10, 12, 9, 0 }, { 1 }, 5, 1 },
        { { 9, 10, 10, 3, 0 }, { 1, 1, 1, 0 }, 4, 0 },      // the last frame's lock failed
        { { 0, 10, 0, 10, 0 }, { 1, 0, 1 }, 3, 1 },         // an earlier dropped frame does not count
        { { 14, 15, 23, 0, 1 }, { 1 }, 4, 1 },
    };
    for (const Case& c : cases) {
        script = Script {};
        script.orders = c.orders;
        script.results = c.results;
        EXPECT_EQ(demo_run_frames(scripted_io, nullptr), c.result);
        EXPECT_EQ(script.frames, c.frames);
    }
}

TEST_F(Driver, SongThatNeverReachesTenKeepsRunning)
{
    for (int lap = 0; lap < 30; lap++)
        for (int32_t order = 0; order < 10; order++)
            script.orders.push_back(order);
    script.orders.insert(script.orders.end(), { 10, 0 });
    script.results = { 1 };
    demo_run_frames(scripted_io, nullptr);
    EXPECT_EQ(script.frames, 302u);
}

TEST_F(Driver, TimeIsThreeTenthsPerMillisecondWithoutLosingFractions)
{
    struct Case {
        uint32_t start, now;
        int32_t time;
    };
    const Case cases[] = {
        { 0, 3, 0 },
        { 0, 16, 4 },
        { 0, 1000, 300 },              // 62.5 frames of 16 ms: no fraction is dropped on the way
        { 1000, 61000, 18000 },
        { 0xFFFFFFF0u, 0x10, 9 },      // across the counter's wrap
        { 0, 0xFFFFFFFFu, 1288490239 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(demo_time_since(c.start, c.now), c.time) << c.start << " -> " << c.now;
}

TEST_F(Driver, FramesAreDrawnAtTheTimeOfTheirTick)
{
    script.orders = { 0, 3, 10, 2 };
    script.results = { 1 };
    script.start_tick = 0xFFFFF000u;
    script.ms_per_frame = 700;
    demo_run_frames(scripted_io, nullptr);
    ASSERT_EQ(script.frame_checksums.size(), 4u);
    for (uint32_t n = 0; n < 4; n++) {
        int32_t time = demo_time_since(script.start_tick, script.start_tick + (n + 1) * 700);
        render_frame(time, script.orders[n], static_cast<int32_t>(n), nullptr);
        EXPECT_EQ(script.frame_checksums[n], frame_checksum()) << "frame " << n;
    }
}

// While the display would show nothing, no frame is drawn, but every pass
// reads the song and the clock: the loop ends with the song, also on a pass
// nobody sees, and the first frame shown again is the one of its moment.
TEST_F(Driver, FramesNobodyWouldSeeAreNotDrawnAndTheSongIsFollowed)
{
    struct Case {
        std::vector<bool> unseen;
        std::vector<size_t> drawn;  // the passes presented
    };
    const Case cases[] = {
        { { false, true, true, true, false, false }, { 0, 4, 5 } },
        { { true, false, false, true, true, true }, { 1, 2 } },  // unseen from before the song's end to it
    };
    for (const Case& c : cases) {
        script = Script {};
        script.orders = { 0, 3, 10, 12, 11, 2, 0 };
        script.results = { 1 };
        script.unseen = c.unseen;
        script.ms_per_frame = 40;
        EXPECT_EQ(demo_run_frames(scripted_io, nullptr), 1);
        EXPECT_EQ(script.passes, 6u);
        ASSERT_EQ(script.frame_checksums.size(), c.drawn.size());
        for (size_t k = 0; k < c.drawn.size(); k++) {
            size_t pass = c.drawn[k];
            int32_t time = demo_time_since(0, static_cast<uint32_t>(pass + 1) * 40);
            render_frame(time, script.orders[pass], static_cast<int32_t>(pass), nullptr);
            EXPECT_EQ(script.frame_checksums[k], frame_checksum()) << "pass " << pass;
        }
    }
}

TEST_F(Driver, IndexedTextureHoldsTwoEqualCopies)
{
    for (int32_t k = 0; k < TEXTURE_SIZE; k++)
        ASSERT_EQ(IndexedTexture[TEXTURE_SIZE + k], IndexedTexture[k]) << k;
    EXPECT_NE(Palette, nullptr);
}

}  // namespace
